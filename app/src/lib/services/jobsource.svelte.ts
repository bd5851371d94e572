// The job source picker's rules: which saved job opens first, which rows the
// list shows, the accent-blind search, and loading a job, a job folder chosen
// elsewhere, or a Key and originals chosen by hand into the engine's restore
// workspace. The picker never clears that workspace itself: its owner does so
// before mounting it.
import type { Translate } from '../i18n';
import type { JobRecord, RestoreJobOpened, WorkspaceInfo } from '../api/types';
import { SnapshotState } from './snapshot.svelte';

/** Rows the collapsed list shows. */
export const RECENT_ROWS = 3;

/** The file input's accept lists of the hand-chosen view. */
export const KEY_ACCEPT = '.morvakey';
export const ORIGINALS_ACCEPT = '.xlsx,.xlsm,.xls,.csv,.tsv,.txt';

/** A text as the search compares it: canonical decomposition without the
 *  combining marks U+0300–U+036F, lower case, so "CITTA" finds "Città". */
export function foldForSearch(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

/** Whether a job's name or one of its originals' names holds the search
 *  text; a blank search holds every job. */
export function jobMatches(job: JobRecord, search: string): boolean {
  const needle = foldForSearch(search.trim());
  if (!needle) return true;
  return [job.name, ...(job.originals ?? [])].some((name) => foldForSearch(name).includes(needle));
}

/** The rows of the list: the first three collapsed, every matching job expanded. */
export function shownJobs(jobs: readonly JobRecord[], expanded: boolean, search: string): JobRecord[] {
  if (!expanded) return jobs.slice(0, RECENT_ROWS);
  return jobs.filter((job) => jobMatches(job, search));
}

/** The jobs beyond the collapsed rows. */
export function hiddenJobs(jobs: readonly JobRecord[]): number {
  return Math.max(0, jobs.length - RECENT_ROWS);
}

/** The job the picker opens by itself: the first with a Key (the engine
 *  lists the most recently used or created first). */
export function firstJobWithKey(jobs: readonly JobRecord[]): JobRecord | undefined {
  return jobs.find((job) => job.key !== null && job.key !== undefined && job.key !== '');
}

export function hasKey(job: JobRecord): boolean {
  return job.key !== null && job.key !== undefined && job.key !== '';
}

/** A row's small line: when it was last used (or made), its first original,
 *  and whether it lacks a Key. Timestamps are ISO texts and compare as text. */
export function jobLine(job: JobRecord, t: Translate, date: (iso: string) => string): string {
  const used = typeof job.used === 'string' && job.used !== '' && job.used > job.created;
  const parts = [used ? t('js.used', { date: date(job.used) }) : t('js.created', { date: date(job.created) })];
  if (job.originals?.length) parts.push(job.originals[0]);
  if (!hasKey(job)) parts.push(t('js.no_key'));
  return parts.join(' · ');
}

export interface Pick {
  name: string | null;
  busy: boolean;
  error: string | null;
}

export interface JobSourceState {
  jobs: JobRecord[] | null;
  folder: string;
  mode: 'jobs' | 'manual';
  selected: string | null;
  otherName: string | null;
  opening: boolean;
  error: string | null;
  expanded: boolean;
  search: string;
  picks: { key: Pick; original: Pick };
  ready: boolean;
  label: string;
}

export interface JobSourceRoutes {
  jobs(): Promise<{ jobs: JobRecord[] }>;
  workspace(): Promise<WorkspaceInfo>;
  restoreFromJob(job: { id: string; path?: string | null }): Promise<RestoreJobOpened>;
  chooseFolder(prompt: string): Promise<{ folder: string | null }>;
  restoreKey(file: Blob): Promise<void>;
  restoreUpload(role: 'original', file: File, add: boolean): Promise<void>;
}

export interface JobSourceOptions {
  routes: JobSourceRoutes;
  describeError: (error: unknown) => string;
  /** Texts the picker needs in the language in use when it needs them. */
  text: (key: 'js.choose_prompt' | 'js.not_job') => string;
  onjob: (path: string | null, reply?: RestoreJobOpened) => void;
}

const emptyPick = (): Pick => ({ name: null, busy: false, error: null });

/** One mounted picker: its state and the actions on it. */
export class JobSource extends SnapshotState<JobSourceState> {
  constructor(private readonly options: JobSourceOptions) {
    super({
      jobs: null,
      folder: '',
      mode: 'jobs',
      selected: null,
      otherName: null,
      opening: false,
      error: null,
      expanded: false,
      search: '',
      picks: { key: emptyPick(), original: emptyPick() },
      ready: false,
      label: '',
    });
  }

  /** Loads the list and opens the most recent job with a Key, or shows the
   *  hand-chosen view when there is none or the list cannot be read. */
  async start(): Promise<void> {
    let list: JobRecord[];
    try {
      const [reply, workspace] = await Promise.all([this.options.routes.jobs(), this.options.routes.workspace()]);
      list = reply.jobs ?? [];
      this.patch({ jobs: list, folder: workspace.display });
    } catch (error) {
      this.patch({ jobs: [], error: this.options.describeError(error) });
      this.showManual();
      return;
    }
    const first = firstJobWithKey(list);
    if (first) await this.openJob(first.id);
    else this.showManual();
  }

  /** Opens a listed job by id, or a job folder chosen elsewhere by path. */
  async openJob(id: string, folder?: string): Promise<void> {
    const byPath = folder !== undefined;
    this.patch({ selected: byPath ? `path:${folder}` : id, opening: true, ready: false, error: null });
    try {
      const reply = await this.options.routes.restoreFromJob(byPath ? { id: '', path: folder } : { id });
      if (byPath) this.patch({ otherName: reply.job.name });
      else this.patch({ otherName: null });
      this.patch({ label: reply.job.name, mode: 'jobs' });
      this.options.onjob(reply.path, reply);
      this.patch({ ready: true });
    } catch (error) {
      this.patch({ error: byPath ? this.options.text('js.not_job') : this.options.describeError(error), selected: null });
    } finally {
      this.patch({ opening: false });
    }
  }

  /** A job saved in another folder: ask for the folder, then open it. */
  async chooseElsewhere(): Promise<void> {
    let folder: string | null;
    try {
      folder = (await this.options.routes.chooseFolder(this.options.text('js.choose_prompt'))).folder;
    } catch (error) {
      this.patch({ error: this.options.describeError(error) });
      return;
    }
    if (!folder) return;
    await this.openJob('', folder);
  }

  expand(on: boolean): void {
    this.patch({ expanded: on, search: on ? this.state.search : '' });
  }

  setSearch(search: string): void {
    this.patch({ search });
  }

  showManual(): void {
    this.patch({ mode: 'manual', selected: null });
    this.options.onjob(null);
    this.settleReady();
  }

  /** "Back to the jobs" only switches the view. */
  showJobs(): void {
    this.patch({ mode: 'jobs' });
  }

  private setPick(which: 'key' | 'original', patch: Partial<Pick>): void {
    this.patch({ picks: { ...this.state.picks, [which]: { ...this.state.picks[which], ...patch } } });
  }

  /** `ready` is true exactly when both items are named and neither uploads. */
  private settleReady(): void {
    const { key, original } = this.state.picks;
    const ready = key.name !== null && original.name !== null && !key.busy && !original.busy;
    this.patch(ready ? { ready, label: original.name ?? '' } : { ready });
  }

  /** Files chosen for one item: the Key (first file only) or the originals,
   *  sent one after the other; the first replaces the engine's originals,
   *  the others are added after it. */
  async choose(which: 'key' | 'original', files: readonly File[]): Promise<void> {
    if (!files.length) return;
    const name = which === 'key' ? files[0].name : files.map((f) => f.name).join(', ');
    this.setPick(which, { name, busy: true, error: null });
    this.patch({ ready: false });
    try {
      if (which === 'key') await this.options.routes.restoreKey(files[0]);
      else for (const [i, file] of files.entries()) await this.options.routes.restoreUpload('original', file, i > 0);
      this.setPick(which, { busy: false });
    } catch (error) {
      this.setPick(which, { name: null, busy: false, error: this.options.describeError(error) });
    }
    this.settleReady();
  }
}
