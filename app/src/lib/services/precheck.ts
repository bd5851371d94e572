// The pre-export check of the open files while the Check panel is open: each
// file's check and samples 350 ms after its plan last changed, the
// linked-files check 400 ms after the set of plans last changed. Answers that
// arrive for a plan that has moved on are dropped. A failed request leaves its
// file (or the linked-files check) pending with the error's text, so the
// panel never reads a failure as "no issues"; `retry` asks again.
import type { Api } from '../api/api';
import type { CheckReply } from '../zones/checks';
import type { Zone } from '../zones/model';
import { wirePlan, type CrossResult, type SamplePair } from './summary';

export const CHECK_DELAY_MS = 350;
export const CROSS_DELAY_MS = 400;

export interface CheckedFile {
  fid: string;
  zones: readonly Zone[];
}

export interface FileCheckState {
  /** The plan key the last request was sent for. */
  planKey: string | null;
  check: CheckReply | null;
  samples: Record<string, SamplePair[]> | null;
  sheetProposals: Record<string, string>;
  error: string | null;
}

interface Entry extends FileCheckState {
  waitingKey: string | null;
  timer: ReturnType<typeof setTimeout> | null;
}

export interface PreCheckDeps {
  api: Pick<Api, 'check' | 'samples' | 'crossCheck'>;
  errorText: (error: unknown) => string;
  /** Called after every change of what the panel reads. */
  onchange?: () => void;
}

export const planKey = (zones: readonly Zone[], lang: string): string => JSON.stringify([wirePlan(zones), lang]);

function linkedList(files: readonly CheckedFile[]) {
  return files.map((f) => {
    const plan = wirePlan(f.zones);
    return { fid: f.fid, columns: plan.columns, ranges: plan.ranges };
  });
}

export class PreCheck {
  private readonly entries = new Map<string, Entry>();
  private crossAsked: string | null = null;
  private crossFinished: string | null = null;
  private crossResult: CrossResult | null = null;
  private crossTimer: ReturnType<typeof setTimeout> | null = null;
  private crossFailure: string | null = null;
  private lang = 'en';

  constructor(private readonly deps: PreCheckDeps) {}

  private entry(fid: string): Entry {
    let e = this.entries.get(fid);
    if (!e) {
      e = { planKey: null, check: null, samples: null, sheetProposals: {}, error: null, waitingKey: null, timer: null };
      this.entries.set(fid, e);
    }
    return e;
  }

  private changed(): void {
    this.deps.onchange?.();
  }

  /** What the panel reads of one file. */
  state(fid: string): FileCheckState {
    const e = this.entries.get(fid);
    return e
      ? { planKey: e.planKey, check: e.check, samples: e.samples, sheetProposals: e.sheetProposals, error: e.error }
      : { planKey: null, check: null, samples: null, sheetProposals: {}, error: null };
  }

  /** A file is fresh without zones, or with an answer for its plan as it is now. */
  fresh(file: CheckedFile): boolean {
    if (file.zones.length === 0) return true;
    const e = this.entries.get(file.fid);
    return !!e && e.check !== null && e.planKey === planKey(file.zones, this.lang);
  }

  linkedCurrent(files: readonly CheckedFile[]): boolean {
    return files.length < 2 || this.crossFinished === JSON.stringify(linkedList(files));
  }

  /** The linked-files result, only while it is current. */
  cross(files: readonly CheckedFile[]): CrossResult | null {
    if (files.length < 2) return {};
    return this.linkedCurrent(files) ? this.crossResult : null;
  }

  crossError(): string | null {
    return this.crossFailure;
  }

  /** Brings the checks in line with the open files; nothing is asked while
   *  the panel is closed, and waiting requests are dropped then. */
  update(files: readonly CheckedFile[], lang: string, panelOpen: boolean): void {
    this.lang = lang;
    const open = new Set(files.map((f) => f.fid));
    for (const [fid, e] of this.entries) {
      if (!open.has(fid)) {
        if (e.timer) clearTimeout(e.timer);
        this.entries.delete(fid);
      }
    }
    if (!panelOpen) {
      for (const e of this.entries.values()) {
        if (e.timer) clearTimeout(e.timer);
        e.timer = null;
        e.waitingKey = null;
      }
      if (this.crossTimer) clearTimeout(this.crossTimer);
      this.crossTimer = null;
      // The linked check is asked again when the panel opens.
      if (this.crossFinished !== this.crossAsked) this.crossAsked = null;
      if (files.length < 2) this.clearCross();
      return;
    }
    for (const file of files) {
      if (file.zones.length === 0) continue;
      const key = planKey(file.zones, lang);
      const e = this.entry(file.fid);
      if (key === e.planKey || key === e.waitingKey) continue;
      e.waitingKey = key;
      if (e.timer) clearTimeout(e.timer);
      const zones = file.zones;
      e.timer = setTimeout(() => this.send(file.fid, key, zones, lang), CHECK_DELAY_MS);
    }
    if (files.length < 2) {
      this.clearCross();
      return;
    }
    const list = linkedList(files);
    const key = JSON.stringify(list);
    if (key === this.crossAsked) return;
    this.crossAsked = key;
    this.crossResult = null;
    this.crossFailure = null;
    if (this.crossTimer) clearTimeout(this.crossTimer);
    this.crossTimer = setTimeout(() => this.sendCross(key, list), CROSS_DELAY_MS);
    this.changed();
  }

  /** Asks again for a file whose check failed, and for a failed linked check. */
  retry(files: readonly CheckedFile[]): void {
    for (const file of files) {
      const e = this.entries.get(file.fid);
      if (e?.error && file.zones.length) this.send(file.fid, planKey(file.zones, this.lang), file.zones, this.lang);
    }
    if (this.crossFailure && files.length >= 2) {
      const list = linkedList(files);
      const key = JSON.stringify(list);
      this.crossAsked = key;
      this.crossFailure = null;
      this.sendCross(key, list);
    }
  }

  private clearCross(): void {
    if (this.crossTimer) clearTimeout(this.crossTimer);
    this.crossTimer = null;
    this.crossAsked = null;
    this.crossFinished = null;
    this.crossResult = null;
    this.crossFailure = null;
  }

  private send(fid: string, key: string, zones: readonly Zone[], lang: string): void {
    const e = this.entry(fid);
    if (e.timer) clearTimeout(e.timer);
    e.timer = null;
    e.waitingKey = null;
    e.planKey = key;
    e.check = null;
    e.samples = null;
    e.error = null;
    this.changed();
    const plan = wirePlan(zones);
    Promise.all([
      this.deps.api.check(fid, plan.columns, plan.ranges),
      this.deps.api.samples(fid, plan.columns, plan.ranges, lang),
    ]).then(
      ([check, samples]) => {
        const now = this.entries.get(fid);
        if (!now || now.planKey !== key) return;
        now.check = (check ?? {}) as CheckReply;
        now.samples = (samples?.zones ?? {}) as Record<string, SamplePair[]>;
        now.sheetProposals = (samples?.sheets ?? {}) as Record<string, string>;
        this.changed();
      },
      (error: unknown) => {
        const now = this.entries.get(fid);
        if (!now || now.planKey !== key) return;
        // No answer is not "no issues": the file stays pending.
        now.error = this.deps.errorText(error);
        this.changed();
      },
    );
  }

  private sendCross(key: string, list: ReturnType<typeof linkedList>): void {
    this.crossTimer = null;
    this.deps.api.crossCheck(list).then(
      (answer) => {
        if (this.crossAsked !== key) return;
        const result: CrossResult = {};
        for (const f of answer?.files ?? []) result[f.fid] = (f.columns ?? []) as CrossResult[string];
        this.crossResult = result;
        this.crossFinished = key;
        this.changed();
      },
      (error: unknown) => {
        if (this.crossAsked !== key) return;
        this.crossFailure = this.deps.errorText(error);
        this.changed();
      },
    );
  }

  /** Stops every timer (the main window is going away). */
  dispose(): void {
    for (const e of this.entries.values()) if (e.timer) clearTimeout(e.timer);
    this.entries.clear();
    this.clearCross();
  }
}
