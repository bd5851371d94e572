// The find bar's rules: searching through the engine with a debounce, dropping
// replies that a newer search has overtaken, stepping through the hits, and
// turning hits into a selection.
import type { Translate } from '../i18n';
import { formatNumber } from '../i18n';
import type { FindAnswer, FindHit, FindQuery } from '../api/types';
import type { CellRect, Cell } from '../zones/model';
import { SnapshotState } from './snapshot.svelte';

export type FindRoute = (query: FindQuery) => Promise<FindAnswer>;

export type Scope = 'all' | 'sheet';

export interface FindState {
  query: string;
  matchCase: boolean;
  wholeWord: boolean;
  wholeCell: boolean;
  scope: Scope;
  hits: FindHit[];
  total: number;
  truncated: boolean;
  index: number;
  searching: boolean;
  error: string;
}

export const FIND_DEBOUNCE_MS = 300;

/** Where the search starts from: the shown sheet, the cursor and the sheet bar's order. */
export interface FindPlace {
  sheetId: string;
  cursor: Cell;
  sheetOrder: readonly string[];
}

/** The first hit at or after the cursor in reading order; the first hit when none (the search wraps); −1 without hits. */
export function firstHitFrom(hits: readonly FindHit[], place: FindPlace): number {
  if (!hits.length) return -1;
  const here = place.sheetOrder.indexOf(place.sheetId);
  const at = hits.findIndex((h) => {
    if (h.sheet === place.sheetId) {
      return h.row > place.cursor.row || (h.row === place.cursor.row && h.col >= place.cursor.col);
    }
    return place.sheetOrder.indexOf(h.sheet) > here;
  });
  return at < 0 ? 0 : at;
}

/** Hits merged into one-column rectangles: by sheet id (text order), then column, then row. */
export function mergeHits(hits: readonly FindHit[]): CellRect[] {
  const sorted = [...hits].sort((a, b) =>
    a.sheet < b.sheet ? -1 : a.sheet > b.sheet ? 1 : a.col - b.col || a.row - b.row,
  );
  const out: CellRect[] = [];
  for (const h of sorted) {
    const last = out[out.length - 1];
    if (last && last.sheet === h.sheet && last.col1 === h.col) {
      if (h.row === last.row2 + 1) {
        last.row2 = h.row;
        continue;
      }
      if (h.row <= last.row2) continue;
    }
    out.push({ sheet: h.sheet, row1: h.row, row2: h.row, col1: h.col, col2: h.col });
  }
  return out;
}

/** The status line of the bar, the first text that applies. */
export function findStatus(
  s: FindState,
  t: Translate,
  language: string,
  shownSheet: string,
  sheetName: (id: string) => string,
): string {
  if (s.error) return s.error;
  if (s.searching) return t('find.searching');
  if (s.query.trim() && s.total === 0) return t('find.none');
  if (s.total > 0) {
    let text = t('find.position', { n: formatNumber(s.index + 1, language), total: formatNumber(s.total, language) });
    if (s.truncated) text += ' ' + t('find.capped', { max: formatNumber(s.hits.length, language) });
    const hit = s.hits[s.index];
    if (hit && hit.sheet !== shownSheet) text += ' · ' + sheetName(hit.sheet);
    return text;
  }
  return '';
}

export interface FindOptions {
  route: FindRoute;
  place: () => FindPlace;
  onshow: (hit: FindHit) => void;
  describeError: (error: unknown) => string;
  delayMs?: number;
}

/** One find bar's search: its state and the actions on it. */
export class FindSearch extends SnapshotState<FindState> {
  private request = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly options: FindOptions) {
    super({
      query: '',
      matchCase: false,
      wholeWord: false,
      wholeCell: false,
      scope: 'all',
      hits: [],
      total: 0,
      truncated: false,
      index: -1,
      searching: false,
      error: '',
    });
  }

  /** Typing: the search runs when the typing pauses. */
  type(query: string): void {
    this.patch({ query });
    this.cancelTimer();
    // Clearing the query asks nothing of the engine, so it need not wait.
    if (!query.trim()) {
      void this.search();
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.search();
    }, this.options.delayMs ?? FIND_DEBOUNCE_MS);
  }

  /** A flag or the scope changed: the search runs at once. */
  setOptions(patch: Partial<Pick<FindState, 'matchCase' | 'wholeWord' | 'wholeCell' | 'scope'>>): void {
    this.patch(patch);
    this.cancelTimer();
    void this.search();
  }

  /** Return in the query field: search when a search runs or nothing was found, else step. */
  enter(backwards: boolean): void {
    this.cancelTimer();
    if (this.state.searching || this.state.hits.length === 0) void this.search();
    else if (backwards) this.prev();
    else this.next();
  }

  next(): void {
    this.step(1);
  }

  prev(): void {
    this.step(-1);
  }

  private step(delta: number): void {
    const n = this.state.hits.length;
    if (!n) return;
    const index = (this.state.index + delta + n) % n;
    this.patch({ index });
    this.options.onshow(this.state.hits[index]);
  }

  cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  async search(): Promise<void> {
    const mine = ++this.request;
    const s = this.state;
    if (!s.query.trim()) {
      this.patch({ hits: [], total: 0, truncated: false, index: -1, searching: false });
      return;
    }
    this.patch({ searching: true, error: '' });
    const place = this.options.place();
    const query: FindQuery = {
      text: s.query,
      match_case: s.matchCase,
      whole_word: s.wholeWord,
      whole_cell: s.wholeCell,
      ...(s.scope === 'sheet' ? { sheets: [place.sheetId] } : {}),
    };
    try {
      const reply = await this.options.route(query);
      if (mine !== this.request || 'cancelled' in reply) return;
      const hits = reply.hits ?? [];
      const index = firstHitFrom(hits, this.options.place());
      this.patch({ hits, total: reply.total ?? 0, truncated: reply.truncated ?? false, index });
      if (index >= 0) this.options.onshow(hits[index]);
    } catch (error) {
      if (mine !== this.request) return;
      this.patch({ error: this.options.describeError(error) });
    } finally {
      if (mine === this.request) this.patch({ searching: false });
    }
  }
}
