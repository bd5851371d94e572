// The grid's page cache: rows arrive in pages of 200, at most two requests in
// flight, the rest queued; a change of the rendered rows drops the queue, so
// pages that scrolled away before their turn are never fetched. Unlike a cache
// that only grows, this one keeps a bounded number of pages and evicts those
// farthest from the view: a sheet of a million rows scrolled end to end would
// otherwise hold every row in memory.

export const PAGE_ROWS = 200;
export const MAX_IN_FLIGHT = 2;
/** Pages kept besides those in view (40 pages = 8,000 rows around the view). */
export const KEPT_PAGES = 40;

export interface PageReply {
  rows: string[][];
  heights?: Record<string, number>;
  layout?: unknown;
}

export interface PageCacheOptions {
  fetch: (page: number) => Promise<PageReply>;
  onpage: (page: number, reply: PageReply) => void;
  onerror: (error: unknown) => void;
  maxInFlight?: number;
  keep?: number;
}

export const pageOf = (row: number): number => Math.floor((row - 1) / PAGE_ROWS);

export class PageCache {
  private readonly pages = new Map<number, string[][]>();
  private readonly fetching = new Set<number>();
  private queue: number[] = [];
  private inFlight = 0;
  private view: [number, number] = [0, -1];
  private dead = false;

  constructor(private readonly options: PageCacheOptions) {}

  /** The rendered rows changed: ask for every page they touch. */
  want(firstRow: number, lastRow: number): void {
    if (this.dead) return;
    this.queue = [];
    const first = pageOf(Math.max(firstRow, 1));
    const last = pageOf(Math.max(lastRow, firstRow, 1));
    this.view = [first, last];
    for (let p = first; p <= last; p++) this.ask(p);
  }

  private ask(page: number): void {
    if (this.pages.has(page) || this.fetching.has(page)) return;
    if (this.inFlight >= (this.options.maxInFlight ?? MAX_IN_FLIGHT)) {
      if (!this.queue.includes(page)) this.queue.push(page);
      return;
    }
    this.fetching.add(page);
    this.inFlight++;
    this.options.fetch(page).then(
      (reply) => {
        this.settle(page);
        if (this.dead) return;
        this.pages.set(page, reply.rows ?? []);
        this.evict();
        this.options.onpage(page, reply);
        this.next();
      },
      (error) => {
        this.settle(page);
        if (this.dead) return;
        this.options.onerror(error);
        this.next();
      },
    );
  }

  private settle(page: number): void {
    this.fetching.delete(page);
    this.inFlight--;
  }

  private next(): void {
    const page = this.queue.shift();
    if (page !== undefined) this.ask(page);
  }

  private evict(): void {
    const [first, last] = this.view;
    const limit = (this.options.keep ?? KEPT_PAGES) + (last - first + 1);
    if (this.pages.size <= limit) return;
    const distance = (p: number) => (p < first ? first - p : p > last ? p - last : 0);
    const far = [...this.pages.keys()].filter((p) => distance(p) > 0).sort((a, b) => distance(b) - distance(a));
    for (const p of far) {
      if (this.pages.size <= limit) break;
      this.pages.delete(p);
    }
  }

  /** The text of a cell; null while its page is missing (the cell shows a loading bar). */
  text(row: number, col: number): string | null {
    const rows = this.pages.get(pageOf(row));
    if (!rows) return null;
    return rows[(row - 1) % PAGE_ROWS]?.[col - 1] ?? '';
  }

  has(page: number): boolean {
    return this.pages.has(page);
  }

  /** Every cached text of a column, for fitting its width. */
  *columnTexts(col: number): Generator<string> {
    for (const rows of this.pages.values()) for (const r of rows) if (r[col - 1]) yield r[col - 1];
  }

  get cachedPages(): number {
    return this.pages.size;
  }

  get requestsInFlight(): number {
    return this.inFlight;
  }

  /** The grid went away: late replies are ignored and the cache is dropped. */
  destroy(): void {
    this.dead = true;
    this.queue = [];
    this.pages.clear();
  }
}
