// The restore dialog's rules: its stages, the files chosen for a run, one
// restore job per file with polling and filing into the job, and the texts
// its done view builds from a restore result.
import type { MessageKey, Translate } from '../i18n';
import { ApiError } from '../api/client';
import { columnLetters } from '../bench';
import type { JobSnapshot, RestoreCandidate, RestoreJobOpened, SavedCopy } from '../api/types';
import { SnapshotState } from './snapshot.svelte';

export const RESTORE_POLL_MS = 500;
/** Issues listed in the done view; the rest are counted. */
export const SHOWN_ISSUES = 8;
/** The derived file a browser may upload (a legacy .xls cannot be restored). */
export const DERIVED_ACCEPT = '.xlsx,.xlsm,.csv,.tsv,.txt';

export interface RestoreIssue {
  sheet: string;
  col: number;
  kind: 'ambiguous' | 'partial' | string;
  count: number;
  cells: string[];
}

export interface RestoreResult {
  ok: boolean;
  cells: number;
  inside: number;
  ambiguous: number;
  formulas: number;
  unverified: number;
  issues: RestoreIssue[];
  /** Added later: results of older engines lack them. */
  restored?: number;
  not_restored?: number;
  unencodable?: number;
}

export type Candidate = Omit<RestoreCandidate, 'where'> & { where: RestoreCandidate['where'] | 'chosen' };

export interface RunEntry {
  name: string;
  result?: RestoreResult;
  error?: string;
}

export type RestoreStage = 'pick' | 'running' | 'done' | 'cancelled' | 'failed';

export interface RestoreState {
  stage: RestoreStage;
  pickerShown: boolean;
  ready: boolean;
  jobFolder: string | null;
  fromAi: { name: string; path: string } | null;
  candidates: Candidate[];
  chosen: string[];
  derived: { name: string | null; busy: boolean; error: string | null };
  needPassword: boolean;
  password: string;
  job: JobSnapshot | null;
  saving: boolean;
  result: RestoreResult | null;
  saved: SavedCopy | null;
  results: RunEntry[];
  position: { n: number; total: number; name: string } | null;
  error: string | null;
}

/** The name a restored file gets: "_restored" before the last dot and the
 *  extension in lower case; a name without dot, or whose only dot leads it,
 *  stays as it is. */
export function restoredName(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return name;
  return `${name.slice(0, dot)}_restored${name.slice(dot).toLowerCase()}`;
}

/** A path's last component, split on either separator. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1];
}

/** The values a result restored. */
export function restoredCount(result: RestoreResult): number {
  return (result.cells ?? 0) + (result.inside ?? 0);
}

/** Whether every fake the restore met was turned back into its original:
 *  nothing ambiguous, nothing left. A result without the newer counts is
 *  judged by its ambiguous values. */
export function restoredAll(result: RestoreResult): boolean {
  return result.ok !== false && !(result.ambiguous > 0) && !((result.not_restored ?? 0) > 0);
}

/** The counts of a restore that did not give everything back, for the line
 *  above its points to check; null when it did. */
export function shortfall(result: RestoreResult, t: Translate): string | null {
  if (restoredAll(result)) return null;
  return t('rs.shortfall', {
    restored: restoredCount(result),
    ambiguous: result.ambiguous ?? 0,
    left: result.not_restored ?? 0,
  });
}

/** Points to check of one result: its issues, plus one for unverified
 *  correspondences, plus one for a shortfall no issue names. */
export function pointsToCheck(result: RestoreResult): number {
  const issues = result.issues?.length ?? 0;
  return issues + (result.unverified ? 1 : 0) + (issues === 0 && !restoredAll(result) ? 1 : 0);
}

const ISSUE_TEXT: Record<string, MessageKey> = {
  ambiguous: 'rs.issue_ambiguous',
  unencodable: 'rs.issue_unencodable',
};

export interface IssueLine {
  place: string;
  text: string;
  refs: string;
}

/** One issue as the "Points to check" box writes it. */
export function issueLine(issue: RestoreIssue, t: Translate): IssueLine {
  const col = columnLetters(issue.col);
  const place = issue.sheet ? t('rs.where_sheet', { sheet: issue.sheet, col }) : t('rs.where', { col });
  const text = t(ISSUE_TEXT[issue.kind] ?? 'rs.issue_partial', { count: issue.count });
  const cells = issue.cells ?? [];
  let refs = '';
  if (cells.length) refs = `(${cells.join(', ')}${issue.count > cells.length ? ', …' : ''})`;
  return { place, text, refs };
}

export interface RestoreRoutes {
  forgetRestore(): Promise<void>;
  restoreUpload(role: 'derived', file: File, add: boolean): Promise<void>;
  restoreByPath(path: string): Promise<unknown>;
  startRestore(password?: string): Promise<JobSnapshot>;
  restoreJob(id: string): Promise<JobSnapshot>;
  cancelRestore(id: string): Promise<unknown>;
  saveRestored(): Promise<SavedCopy>;
  restoreOutput(): Promise<{ blob: Blob; name: string }>;
  reveal(request: { path: string; what: string }): Promise<unknown>;
}

export interface RestoreOptions {
  routes: RestoreRoutes;
  describeError: (error: unknown) => string;
  /** The text of a job that ended without an error of its own. */
  noFileText: () => string;
  /** Answers false when the user cancelled the save; a failed write throws. */
  saveBlob: (blob: Blob, name: string) => Promise<boolean>;
  sleep?: (ms: number) => Promise<void>;
  /** How long the progress view needs to fill its bar after the job is done,
   *  from the last running percent and the time the end was noted. */
  fillWait?: (lastPercent: number, doneAt: number) => number;
  now?: () => number;
}

const PASSWORD_CODES = new Set(['E_FILE_ENCRYPTED', 'E_BAD_PASSWORD']);

function code(error: unknown): string {
  return typeof (error as { code?: unknown })?.code === 'string' ? (error as { code: string }).code : '';
}

const fresh = (): RestoreState => ({
  stage: 'pick',
  pickerShown: false,
  ready: false,
  jobFolder: null,
  fromAi: null,
  candidates: [],
  chosen: [],
  derived: { name: null, busy: false, error: null },
  needPassword: false,
  password: '',
  job: null,
  saving: false,
  result: null,
  saved: null,
  results: [],
  position: null,
  error: null,
});

/** What a run ends as when it stops early. */
type Stop = { stage: 'pick' | 'failed' | 'cancelled'; error?: string | null; password?: boolean };

/** The restore dialog's session: lives as long as the main window; each
 *  opening starts afresh. */
export class RestoreSession extends SnapshotState<RestoreState> {
  private alive = true;
  private opening = 0;
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(private readonly options: RestoreOptions) {
    super(fresh());
    this.sleep = options.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  }

  /** The dialog is shown: everything reset, the workspace cleared, then the picker. */
  async open(): Promise<void> {
    const mine = ++this.opening;
    this.state = fresh();
    await this.options.routes.forgetRestore().catch(() => {});
    if (mine === this.opening) this.patch({ pickerShown: true });
  }

  close(): void {
    this.opening++;
    this.patch({ pickerShown: false });
  }

  /** The owner is destroyed: a run stops before its next step. */
  destroy(): void {
    this.alive = false;
  }

  setReady(ready: boolean): void {
    if (ready !== this.state.ready) this.patch({ ready });
  }

  setPassword(password: string): void {
    this.patch({ password });
  }

  /** The picker opened a job (or switched to hand-chosen files: null). */
  onjob(path: string | null, reply?: RestoreJobOpened): void {
    const candidates: Candidate[] = path && reply ? [...(reply.candidates ?? [])] : [];
    this.patch({
      jobFolder: path,
      fromAi: (path && reply?.from_ai) || null,
      candidates,
      chosen: candidates.length === 1 ? [candidates[0].path] : [],
    });
  }

  /** Ticking appends the path (moved to the end when present); unticking removes it. */
  tick(path: string, on: boolean): void {
    const rest = this.state.chosen.filter((p) => p !== path);
    this.patch({ chosen: on ? [...rest, path] : rest });
  }

  /** A file chosen with the shell's dialog: listed (once) and ticked. */
  addPath(path: string): void {
    if (!this.state.candidates.some((c) => c.path === path)) {
      this.patch({ candidates: [...this.state.candidates, { name: baseName(path), path, where: 'chosen', modified: '' }] });
    }
    this.tick(path, true);
  }

  /** A derived file chosen in a browser: uploaded at once, replacing any ticks. */
  async upload(file: File): Promise<void> {
    this.patch({ chosen: [], derived: { name: file.name, busy: true, error: null }, error: null });
    try {
      await this.options.routes.restoreUpload('derived', file, false);
      this.patch({ derived: { name: file.name, busy: false, error: null } });
    } catch (error) {
      this.patch({ derived: { name: null, busy: false, error: this.options.describeError(error) } });
    }
  }

  /** Whether the Restore button may run. */
  canRun(): boolean {
    const s = this.state;
    const derivedReady = s.derived.name !== null && !s.derived.busy;
    return s.ready && (s.chosen.length > 0 || derivedReady) && (!s.needPassword || s.password !== '');
  }

  /** Runs one restore job per chosen path (or one for the uploaded file). */
  async run(): Promise<void> {
    const s = this.state;
    const entries: { name: string; path: string | null }[] = s.chosen.length
      ? s.chosen.map((path) => ({ name: baseName(path), path }))
      : [{ name: s.derived.name ?? '', path: null }];
    const password = s.needPassword ? s.password : undefined;
    const rowShownBefore = s.needPassword;
    this.patch({ error: null, password: '', results: [] });
    const results: RunEntry[] = [];
    const total = entries.length;
    const stop = (end: Stop) => {
      this.patch({
        stage: end.stage,
        error: end.error ?? null,
        ...(end.password ? { needPassword: true } : {}),
        ...(end.stage === 'pick' ? { pickerShown: true, ready: false } : {}),
      });
    };
    for (const [index, entry] of entries.entries()) {
      if (!this.alive) return;
      this.patch({ position: { n: index + 1, total, name: entry.name }, job: null, saving: false, stage: 'running', pickerShown: false });
      const outcome = await this.runOne(entry, password, total, rowShownBefore);
      if ('stage' in outcome) {
        stop(outcome);
        return;
      }
      results.push(outcome);
      this.patch({ results: [...results] });
    }
    this.patch({ stage: 'done' });
  }

  /** One entry: a recorded entry, or how the run stops. */
  private async runOne(
    entry: { name: string; path: string | null },
    password: string | undefined,
    total: number,
    rowShownBefore: boolean,
  ): Promise<RunEntry | Stop> {
    const routes = this.options.routes;
    const refused = (error: unknown): RunEntry | Stop => {
      const text = this.options.describeError(error);
      return total === 1 ? { stage: 'pick', error: text } : { name: entry.name, error: text };
    };
    if (entry.path !== null) {
      try {
        await routes.restoreByPath(entry.path);
      } catch (error) {
        return refused(error);
      }
    }
    let job: JobSnapshot;
    try {
      job = await routes.startRestore(password);
    } catch (error) {
      if (PASSWORD_CODES.has(code(error))) {
        return { stage: 'pick', password: true, error: rowShownBefore ? this.options.describeError(error) : null };
      }
      return refused(error);
    }
    this.patch({ job });
    let lastPercent = job.percent ?? 0;
    while (job.state === 'running') {
      if (!this.alive) return { stage: 'failed' };
      lastPercent = job.percent ?? lastPercent;
      await this.sleep(RESTORE_POLL_MS);
      if (!this.alive) return { stage: 'failed' };
      try {
        job = await routes.restoreJob(job.id);
      } catch (error) {
        return { stage: 'failed', error: this.options.describeError(error) };
      }
      this.patch({ job });
    }
    if (job.state === 'done' && job.result) {
      const doneAt = (this.options.now ?? Date.now)();
      const result = job.result as RestoreResult;
      this.patch({ result, saving: true, saved: null });
      let saved: SavedCopy | null = null;
      try {
        saved = await routes.saveRestored();
      } catch {
        saved = null;
      }
      this.patch({ saved });
      const wait = this.options.fillWait?.(lastPercent, doneAt) ?? 0;
      if (wait > 0) await this.sleep(wait);
      return { name: entry.name, result };
    }
    if (job.state === 'cancelled') return { stage: 'cancelled' };
    const jobCode = job.error?.code ?? '';
    if (jobCode.startsWith('E_KEY_')) return { stage: 'pick', error: this.options.describeError(jobError(job)) };
    const text = job.error ? this.options.describeError(jobError(job)) : this.options.noFileText();
    return total === 1 ? { stage: 'failed', error: text } : { name: entry.name, error: text };
  }

  cancel(): void {
    const job = this.state.job;
    if (job) this.options.routes.cancelRestore(job.id).catch(() => {});
  }

  /** Back to the pick view with a fresh picker. */
  tryAgain(): void {
    // The pick view mounts a new picker, which starts afresh.
    this.patch({ stage: 'pick', pickerShown: true, ready: false, error: null });
  }

  /** Saves the last restored file elsewhere and waits for the save; answers
   *  whether the dialog should close. It stays open, with the copy still
   *  there to save, when the save was cancelled or failed (the error shows),
   *  and when the file is also kept in its job. */
  async saveCopy(): Promise<boolean> {
    this.patch({ error: null });
    try {
      const { blob, name } = await this.options.routes.restoreOutput();
      const written = await this.options.saveBlob(blob, name);
      return written !== false && this.state.saved === null;
    } catch (error) {
      this.patch({ error: this.options.describeError(error) });
      return false;
    }
  }

  async reveal(): Promise<void> {
    const { saved, jobFolder } = this.state;
    if (!saved || !jobFolder) return;
    try {
      await this.options.routes.reveal({ path: jobFolder, what: `restored:${saved.name}` });
    } catch (error) {
      this.patch({ error: this.options.describeError(error) });
    }
  }
}

/** A job's error in the form the error-to-text rule reads. */
export function jobError(job: JobSnapshot): ApiError {
  return new ApiError(0, job.error?.code ?? 'E_INTERNAL', job.error?.params ?? {});
}
