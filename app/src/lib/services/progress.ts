// The job progress view's rules: a bar that moves smoothly between the
// engine's polled percentages, never claims completion before the job's state
// says done, and is full the moment it is done, so the result shows as soon
// as the job ends. The time left is smoothed: the engine's estimates swing
// with the speed of each part of the file. Pure; the view owns the 100 ms
// timer and hands the clock in.
import { translateDynamic, type Translate } from '../i18n';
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
export const FILL_PAUSE_MS = 150;
/** How much of the gap to a new estimate the shown time left takes. */
export const ETA_WEIGHT = 0.25;
const MAX_FILL_TICKS = 100;

/** The next displayed value. */
export function step(displayed: number, target: number, done: boolean): number {
  if (done) return 100;
  const ceiling = Math.min(target, RUNNING_CEILING);
  if (displayed < ceiling) return Math.min(ceiling, displayed + Math.max((ceiling - displayed) * CATCH_UP, MIN_STEP));
  if (target <= 0) return displayed;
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
  /** The smoothed time left in seconds, counting down between estimates;
   *  null until the engine gives one. */
  eta: number | null;
  /** The engine's last estimate, so each new one is taken in once. */
  etaGiven: number | null;
}

export const initialTick = (now: number): TickState => ({
  displayed: 0,
  id: null,
  target: 0,
  targetAt: now,
  stalled: false,
  eta: null,
  etaGiven: null,
});

/** The time left shown after `seconds` passed: the last one counted down,
 *  moved a share of the way towards a new estimate of the engine. */
export function smoothEta(shown: number | null, given: number | null, fresh: boolean, seconds: number): number | null {
  if (given === null) return null;
  if (shown === null) return given;
  const counted = Math.max(0, shown - seconds);
  return fresh ? counted + (given - counted) * ETA_WEIGHT : counted;
}

export function tick(state: TickState, job: JobSnapshot | null, saving: boolean, now: number, last = now): TickState {
  let { displayed, id, target, targetAt, eta, etaGiven } = state;
  const jobId = job?.id ?? null;
  if (jobId !== id) {
    id = jobId;
    displayed = 0;
    eta = null;
    etaGiven = null;
  }
  const given = typeof job?.eta_s === 'number' ? job.eta_s : null;
  eta = smoothEta(eta, given, given !== etaGiven, Math.max(0, now - last) / 1000);
  etaGiven = given;
  const done = saving || job?.state === 'done';
  const next = done ? 100 : (job?.percent ?? 0);
  if (next !== target) {
    target = next;
    targetAt = now;
  }
  const stalled = !done && target > 0 && now - targetAt > STALL_MS;
  return { displayed: step(displayed, target, done), id, target, targetAt, stalled, eta, etaGiven };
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
  eta: number | null | undefined = job?.eta_s,
): ProgressView {
  const p = Math.floor(displayed);
  const waiting = !saving && !job?.phase && (job?.percent ?? 0) === 0;
  const almost = saving || p >= 90 || stalled;
  let phase: string;
  if (saving) phase = translateDynamic(t, `${phasePrefix}commit`);
  else if (job?.phase) phase = translateDynamic(t, `${phasePrefix}${job.phase}`);
  else phase = t('phase.start');
  let right = '';
  if (saving) right = '';
  else if (waiting) right = job?.elapsed_s ? durationText(t, job.elapsed_s) : '';
  else if (p >= 90) right = t('app.almost_done');
  else if (!stalled && typeof eta === 'number' && eta >= SHORTEST_ESTIMATE_S) {
    right = t('app.progress_eta', { percent: p, time: durationText(t, eta) });
  } else right = `${p}%`;
  // Before the first cell is counted the phase line alone says what runs: a
  // "0 of 1,200,006 cells" would read as stuck.
  const cells = job?.cells?.done ? t('app.progress_cells', { done: job.cells.done, total: job.cells.total }) : '\u00a0';
  return { waiting, width: displayed, almost, phase, right, cells };
}
