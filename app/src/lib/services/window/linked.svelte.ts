// The linked-files check: with two files or more open, which columns of each
// file hold values that also appear in another file's zones. It is asked
// 400 ms after the zone plans last changed, and an answer counts only for the
// plans it was asked for; a failure leaves it pending with its reason.
import type { Api } from '../../api/api';
import type { CrossColumn } from '../../api/types';
import { zonePlan } from '../../zones/model';
import type { Tabs } from './tabs.svelte';
import { planTargets } from './targets';

export const LINKED_DELAY_MS = 400;

type LinkedColumns = Record<string, CrossColumn[]>;

interface LinkedState {
  result: LinkedColumns | null;
  /** The plans last asked about. */
  asked: string;
  /** The plans the result answers. */
  finished: string;
  /** Why the last check failed; it stays pending meanwhile. */
  error?: string | null;
}

const nothing = (): LinkedState => ({ result: null, asked: '', finished: '' });

export interface LinkedDeps {
  api: Pick<Api, 'crossCheck'>;
  tabs: Tabs;
  errorText: (error: unknown) => string;
}

export class LinkedFiles {
  private state = $state.raw<LinkedState>(nothing());
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: LinkedDeps) {}

  get result(): LinkedColumns | null {
    return this.state.result;
  }
  get error(): string | null {
    return this.state.error ?? null;
  }

  /** The zone plans of every open file, as one key. */
  get key(): string {
    return JSON.stringify(this.deps.tabs.docs.map((d) => ({ fid: d.inv.fid, ...zonePlan(d.zones) })));
  }

  /** Whether the result answers the plans as they are now (always with one file). */
  get current(): boolean {
    return this.deps.tabs.docs.length < 2 || this.state.finished === this.key;
  }

  /** The columns of one file found in another file's zones, while current. */
  columnsOf(fid: string): { sheet: string; col: number }[] {
    return this.current ? (this.state.result?.[fid] ?? []) : [];
  }

  sync(): void {
    const docs = this.deps.tabs.docs;
    if (docs.length < 2) {
      this.afterClose();
      return;
    }
    const key = this.key;
    if (key === this.state.asked) return;
    this.state = { ...this.state, result: null, asked: key };
    this.stop();
    const files = docs.map((d) => ({ fid: d.inv.fid, ...planTargets(d.zones) }));
    this.timer = setTimeout(() => {
      this.timer = null;
      this.deps.api.crossCheck(files).then(
        (answer) => {
          if (this.state.asked !== key) return;
          const result: LinkedColumns = {};
          for (const f of answer.files ?? []) result[f.fid] = f.columns;
          this.state = { result, asked: key, finished: key };
        },
        (error: unknown) => {
          // A failure leaves the check pending with its reason, never "nothing linked".
          if (this.state.asked === key) this.state = { result: null, asked: key, finished: '', error: this.deps.errorText(error) };
        },
      );
    }, LINKED_DELAY_MS);
  }

  /** "Try again": a failed check is asked afresh by the next sync. */
  retry(): void {
    if (this.state.error) this.state = nothing();
  }

  /** A file closed: fewer than two files leave nothing to link. */
  afterClose(): void {
    if (this.deps.tabs.docs.length < 2) this.state = nothing();
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  reset(): void {
    this.stop();
    this.state = nothing();
  }
}
