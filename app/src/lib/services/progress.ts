// The job progress view's rules: a bar that moves smoothly between the
// engine's polled percentages, never claims completion before the job's state
// says done, and fills to 100 before a result replaces it. Pure; the view
// owns the 100 ms timer and hands the clock in.
import type { Translate } from '../i18n';
import type { JobSnapshot } from '../api/types';

/** While running the bar never passes this: only the job's state says done. */
export const RUNNING_CEILING = 99.5;
export const CREEP = 0.003;
export const CATCH_UP = 0.25;
export const MIN_STEP = 0.15;
export const TICK_MS = 100;
export const STALL_MS = 1200;
/** Estimates shorter than this read as noise; the plain percentage shows. */
export const SHORTEST_ESTIMATE_S = 3;
export const FILL_PAUSE_MS = 200;
const MAX_FILL_TICKS = 100;

/** The next displayed value. */
export function step(displayed: number, target: number, done: boolean): number {
  const ceiling = done ? 100 : Math.min(target, RUNNING_CEILING);
  if (displayed < ceiling) return Math.min(ceiling, displayed + Math.max((ceiling - displayed) * CATCH_UP, MIN_STEP));
  if (done || target <= 0) return displayed;
  return displayed + (RUNNING_CEILING - displayed) * CREEP;
}

/** Ticks the bar needs to go from a value to 100 once done (at most 100). */
export function fillTicks(from: number): number {
  let value = from;
  let ticks = 0;
  while (value < 100 && ticks < MAX_FILL_TICKS) {
    value = step(value, 100, true);
    ticks++;
  }
  return ticks;
}

/** How long an owner still waits, at `now`, so the bar reaches 100 before
 *  the result shows: the fill from the last polled percent plus a short
 *  pause, less what already passed since the final snapshot arrived. */
export function fillWaitMs(lastPercent: number, finalAt: number, now: number): number {
  const wait = fillTicks(lastPercent) * TICK_MS + FILL_PAUSE_MS - (now - finalAt);
  return wait > 0 ? wait : 0;
}

export interface TickState {
  displayed: number;
  /** The snapshot id last seen; a new job restarts the bar. */
  id: string | null;
  target: number;
  targetAt: number;
  stalled: boolean;
}

export const initialTick = (now: number): TickState => ({ displayed: 0, id: null, target: 0, targetAt: now, stalled: false });

export function tick(state: TickState, job: JobSnapshot | null, saving: boolean, now: number): TickState {
  let { displayed, id, target, targetAt } = state;
  const jobId = job?.id ?? null;
  if (jobId !== id) {
    id = jobId;
    displayed = 0;
  }
  const done = saving || job?.state === 'done';
  const next = done ? 100 : (job?.percent ?? 0);
  if (next !== target) {
    target = next;
    targetAt = now;
  }
  const stalled = !done && target > 0 && now - targetAt > STALL_MS;
  return { displayed: step(displayed, target, done), id, target, targetAt, stalled };
}

/** "12 s", "5 min", "1 h 05 min". */
export function durationText(t: Translate, seconds: number): string {
  if (seconds < 60) return t('app.dur_s', { n: Math.max(0, Math.round(seconds)) });
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return t('app.dur_min', { n: minutes });
  return t('app.dur_h', { h: Math.floor(minutes / 60), m: String(minutes % 60).padStart(2, '0') });
}

export interface StepDef {
  key: string;
  phases: readonly string[];
}

export const EXPORT_STEPS: readonly StepDef[] = [
  { key: 'collect', phases: ['collect'] },
  { key: 'scan', phases: ['scan'] },
  { key: 'rewrite', phases: ['rewrite'] },
  { key: 'finish', phases: ['validate', 'commit'] },
];

export type StepState = 'done' | 'now' | 'todo';

export interface StepLine {
  key: string;
  state: StepState;
  seconds: number | null;
}

export function stepLines(defs: readonly StepDef[], job: JobSnapshot | null): StepLine[] {
  return defs.map((def) => {
    const entries = (job?.steps ?? []).filter((s) => def.phases.includes(s.phase));
    let state: StepState = 'todo';
    if (entries.length && entries.every((e) => e.state === 'done')) state = 'done';
    else if (entries.some((e) => e.state === 'now' || e.state === 'done')) state = 'now';
    const timed = entries.filter((e) => typeof e.seconds === 'number');
    const seconds = timed.length ? timed.reduce((sum, e) => sum + (e.seconds as number), 0) : null;
    return { key: def.key, state, seconds };
  });
}

export interface ProgressView {
  waiting: boolean;
  width: number;
  almost: boolean;
  phase: string;
  right: string;
  cells: string;
}

/** What the view shows for a snapshot at a displayed value. */
export function progressView(
  t: Translate,
  job: JobSnapshot | null,
  displayed: number,
  stalled: boolean,
  saving: boolean,
  phasePrefix: string,
): ProgressView {
  const p = Math.floor(displayed);
  const waiting = !saving && !job?.phase && (job?.percent ?? 0) === 0;
  const almost = saving || p >= 90 || stalled;
  let phase: string;
  if (saving) phase = t(`${phasePrefix}commit`);
  else if (job?.phase) phase = t(`${phasePrefix}${job.phase}`);
  else phase = t('phase.start');
  let right = '';
  if (saving) right = '';
  else if (waiting) right = job?.elapsed_s ? durationText(t, job.elapsed_s) : '';
  else if (p >= 90) right = t('app.almost_done');
  else if (!stalled && typeof job?.eta_s === 'number' && job.eta_s >= SHORTEST_ESTIMATE_S) {
    right = t('app.progress_eta', { percent: p, time: durationText(t, job.eta_s) });
  } else right = `${p}%`;
  const cells = job?.cells ? t('app.progress_cells', { done: job.cells.done, total: job.cells.total }) : '\u00a0';
  return { waiting, width: displayed, almost, phase, right, cells };
}
