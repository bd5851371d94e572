// The AI chat's rules: choosing the job whose maps the engine rebuilds,
// following that preparation, and converting texts in both directions 250 ms
// after the typing stops, keeping only the reply to the text still typed.
import type { JobSnapshot, RestoreJobOpened, TextConversion, TextMark } from '../api/types';
import { jobError } from './restore.svelte';
import { SnapshotState } from './snapshot.svelte';

export type Direction = 'to_ai' | 'from_ai';
export const DIRECTIONS: readonly Direction[] = ['to_ai', 'from_ai'];
export type MarkKind = 'value' | 'real' | 'computed' | 'ambiguous';
/** The legend's order. */
export const MARK_KINDS: readonly MarkKind[] = ['value', 'real', 'computed', 'ambiguous'];

export const CONVERT_DELAY_MS = 250;
export const PREPARE_POLL_MS = 400;
export const COPIED_MS = 1600;

export interface Segment {
  text: string;
  kind: string | null;
}

/** The converted text cut at its marks. Positions count UTF-16 code units,
 *  as the page's strings do, so slicing by them marks the right characters
 *  after an emoji; empty plain stretches are left out. A mark that overlaps
 *  the one before it or runs past the end is clamped rather than trusted. */
export function segments(text: string, marks: readonly TextMark[]): Segment[] {
  const out: Segment[] = [];
  let at = 0;
  for (const mark of marks) {
    const start = Math.max(at, Math.min(mark.start, text.length));
    const end = Math.max(start, Math.min(mark.end, text.length));
    if (start > at) out.push({ text: text.slice(at, start), kind: null });
    if (end > start) out.push({ text: text.slice(start, end), kind: mark.kind });
    at = end;
  }
  if (at < text.length) out.push({ text: text.slice(at), kind: null });
  return out;
}

/** The legend's lines: the kinds whose count is not 0, in the legend's order. */
export function legend(counts: TextConversion['counts'] | undefined): { kind: MarkKind; count: number }[] {
  return MARK_KINDS.map((kind) => ({ kind, count: counts?.[kind] ?? 0 })).filter((line) => line.count > 0);
}

/** What the conversion left as written for the user to check, in the order
 *  met, each text once: in an answer the fakes that stand for several real
 *  values, in a question the real values without a single fake. */
export function leftPoints(direction: Direction, conversion: TextConversion | null, limit = 8): string[] {
  if (!conversion) return [];
  const kind = direction === 'from_ai' ? 'ambiguous' : 'real';
  const out: string[] = [];
  for (const seg of segments(conversion.text, conversion.marks)) {
    if (seg.kind === kind && !out.includes(seg.text)) out.push(seg.text);
    if (out.length >= limit) break;
  }
  return out;
}

export type ConvertRoute = (direction: Direction, text: string) => Promise<TextConversion>;

export interface ConverterState {
  input: Record<Direction, string>;
  result: Record<Direction, TextConversion | null>;
}

/** The two-way converter: one text, result and timer per direction. */
const noTexts = (): ConverterState => ({ input: { to_ai: '', from_ai: '' }, result: { to_ai: null, from_ai: null } });

export class Converter extends SnapshotState<ConverterState> {
  private readonly timers: Record<Direction, ReturnType<typeof setTimeout> | null> = { to_ai: null, from_ai: null };

  constructor(
    private readonly route: ConvertRoute,
    private readonly onerror: (error: unknown) => void,
    private readonly delayMs = CONVERT_DELAY_MS,
  ) {
    super(noTexts());
  }

  private put(direction: Direction, input: string | undefined, result: TextConversion | null | undefined): void {
    this.state = {
      input: input === undefined ? this.state.input : { ...this.state.input, [direction]: input },
      result: result === undefined ? this.state.result : { ...this.state.result, [direction]: result },
    };
  }

  /** An input event: the text is kept and the direction converts once the
   *  typing has paused. */
  type(direction: Direction, text: string): void {
    this.put(direction, text, undefined);
    this.stopTimer(direction);
    this.timers[direction] = setTimeout(() => {
      this.timers[direction] = null;
      void this.convert(direction);
    }, this.delayMs);
  }

  /** Converts one direction's current text now. */
  async convert(direction: Direction): Promise<void> {
    const text = this.state.input[direction];
    if (!text.trim()) {
      this.put(direction, undefined, null);
      return;
    }
    try {
      const reply = await this.route(direction, text);
      // A reply for a text the user has changed since is dropped.
      if (this.state.input[direction] === text) this.put(direction, undefined, reply);
    } catch (error) {
      this.onerror(error);
    }
  }

  convertBoth(): Promise<void[]> {
    return Promise.all(DIRECTIONS.map((d) => this.convert(d)));
  }

  /** Inputs and results cleared, pending conversions dropped. */
  clear(): void {
    for (const d of DIRECTIONS) this.stopTimer(d);
    this.state = noTexts();
  }

  private stopTimer(direction: Direction): void {
    const timer = this.timers[direction];
    if (timer !== null) clearTimeout(timer);
    this.timers[direction] = null;
  }
}

export type QaStage = 'source' | 'preparing' | 'ready';

export interface QaState {
  stage: QaStage;
  pickerShown: boolean;
  pickerReady: boolean;
  label: string;
  jobFolder: string | null;
  prep: JobSnapshot | null;
  error: string | null;
  needPassword: boolean;
  password: string;
  tab: Direction;
  /** The dialog was opened with a job: a failed preparation does not bring the picker back. */
  givenJob: boolean;
}

export interface QaRoutes {
  forgetRestore(): Promise<void>;
  textCached(path: string): Promise<{ ready: boolean }>;
  restoreFromJob(job: { id: string; path?: string | null }): Promise<RestoreJobOpened>;
  prepareText(password?: string): Promise<JobSnapshot>;
  textJob(id: string): Promise<JobSnapshot>;
  convertText: ConvertRoute;
}

export interface QaOptions {
  routes: QaRoutes;
  describeError: (error: unknown) => string;
  sleep?: (ms: number) => Promise<void>;
  delayMs?: number;
}

/** A saved job to start from, as saving an export answers it. */
export interface GivenJob {
  job: { name: string };
  path: string;
}

const PASSWORD_CODES = new Set(['E_FILE_ENCRYPTED', 'E_BAD_PASSWORD']);

/** The tab last shown, for the page's life: the window may mount the dialog
 *  anew for each opening, and the tab is kept across openings. */
let lastTab: Direction = 'to_ai';

/** The AI chat's session; lives as long as the main window and keeps the
 *  selected tab between openings. */
export class QaSession extends SnapshotState<QaState> {
  private alive = true;
  private opening = 0;
  private readonly sleep: (ms: number) => Promise<void>;
  readonly converter: Converter;

  constructor(private readonly options: QaOptions) {
    super({
      stage: 'source',
      pickerShown: false,
      pickerReady: false,
      label: '',
      jobFolder: null,
      prep: null,
      error: null,
      needPassword: false,
      password: '',
      tab: lastTab,
      givenJob: false,
    });
    this.sleep = options.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.converter = new Converter(options.routes.convertText, (error) => this.patch({ error: options.describeError(error) }), options.delayMs);
  }

  destroy(): void {
    this.alive = false;
    this.converter.clear();
  }

  /** The dialog is shown, with a saved job to start from or without. */
  async open(job: GivenJob | null = null): Promise<void> {
    const mine = ++this.opening;
    this.converter.clear();
    this.patch({
      stage: job ? 'preparing' : 'source',
      pickerShown: false,
      pickerReady: false,
      jobFolder: null,
      prep: null,
      error: null,
      needPassword: false,
      password: '',
      givenJob: job !== null,
    });
    await this.options.routes.forgetRestore().catch(() => {});
    if (mine !== this.opening) return;
    if (job) await this.openGiven(job, mine);
    else this.patch({ pickerShown: true });
  }

  close(): void {
    this.opening++;
    this.patch({ pickerShown: false });
    this.converter.clear();
  }

  private async openGiven(job: GivenJob, mine: number): Promise<void> {
    this.patch({ label: job.job.name, jobFolder: job.path });
    try {
      const cached = await this.options.routes.textCached(job.path);
      if (mine !== this.opening) return;
      if (cached.ready) {
        this.patch({ stage: 'ready' });
        return;
      }
      await this.options.routes.restoreFromJob({ id: '', path: job.path });
      if (mine !== this.opening) return;
    } catch (error) {
      if (mine !== this.opening) return;
      this.patch({ error: this.options.describeError(error), stage: 'source', pickerShown: true });
      return;
    }
    this.patch({ pickerReady: true });
    await this.prepare();
  }

  /** The picker opened a job (a path) or switched to hand-chosen files (null). */
  onjob(path: string | null): void {
    this.patch({ jobFolder: path });
  }

  setPickerReady(ready: boolean): void {
    if (ready !== this.state.pickerReady) this.patch({ pickerReady: ready });
  }

  setLabel(label: string): void {
    if (label !== this.state.label) this.patch({ label });
  }

  setPassword(password: string): void {
    this.patch({ password });
  }

  setTab(tab: Direction): void {
    lastTab = tab;
    this.patch({ tab });
  }

  /** The source view's Continue: the kept maps of the same job when the
   *  engine still has them, else a new preparation. */
  async continue(): Promise<void> {
    const { jobFolder, needPassword } = this.state;
    if (jobFolder && !needPassword) {
      try {
        if ((await this.options.routes.textCached(jobFolder)).ready) {
          this.patch({ stage: 'ready' });
          return;
        }
      } catch {
        // Asking whether the maps are kept is only a shortcut.
      }
    }
    await this.prepare();
  }

  /** Starts the preparation and follows it to its end. */
  async prepare(): Promise<void> {
    const password = this.state.needPassword ? this.state.password : undefined;
    this.patch({ error: null, password: '' });
    let job: JobSnapshot;
    try {
      job = await this.options.routes.prepareText(password);
    } catch (error) {
      const asksPassword = PASSWORD_CODES.has((error as { code?: string })?.code ?? '');
      if (asksPassword) {
        const shownBefore = this.state.needPassword;
        this.patch({ stage: 'source', needPassword: true, error: shownBefore ? this.options.describeError(error) : null });
      } else {
        this.patch({
          stage: 'source',
          error: this.options.describeError(error),
          ...(this.state.givenJob ? { pickerShown: true } : {}),
        });
      }
      return;
    }
    this.patch({ stage: 'preparing', prep: job });
    while (job.state === 'running' && this.alive) {
      await this.sleep(PREPARE_POLL_MS);
      if (!this.alive) return;
      try {
        job = await this.options.routes.textJob(job.id);
      } catch (error) {
        this.patch({ stage: 'source', pickerReady: false, error: this.options.describeError(error) });
        return;
      }
      this.patch({ prep: job });
    }
    if (job.state === 'done') {
      this.patch({ stage: 'ready', needPassword: false });
      await this.converter.convertBoth();
      return;
    }
    this.patch({
      stage: 'source',
      pickerReady: false,
      error: job.error ? this.options.describeError(jobError(job)) : null,
    });
  }

  /** Back to choosing a job with a fresh picker; the typed texts stay. */
  async changeJob(): Promise<void> {
    const mine = ++this.opening;
    this.patch({ stage: 'source', jobFolder: null, pickerReady: false, pickerShown: false, givenJob: false });
    await this.options.routes.forgetRestore().catch(() => {});
    if (mine === this.opening) this.patch({ pickerShown: true });
  }
}
