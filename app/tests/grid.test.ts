import { describe, expect, it } from 'vitest';
import { PageCache, PAGE_ROWS, type PageReply } from '../src/lib/grid/pages';
import {
  contentWidth,
  displayedColumns,
  displayedRows,
  labelWidth,
  layoutWidth,
  pointsHeight,
  rowHeaderWidth,
  RowTops,
} from '../src/lib/grid/sizes';
import { loadZoom, saveZoom, snapZoom, WheelZoom, zoomStep } from '../src/lib/grid/zoom';

/** A page source whose replies the test releases one by one. */
function source() {
  const asked: number[] = [];
  const pending = new Map<number, { ok: (r: PageReply) => void; fail: (e: unknown) => void }>();
  let peak = 0;
  const fetch = (page: number) =>
    new Promise<PageReply>((ok, fail) => {
      asked.push(page);
      pending.set(page, { ok, fail });
      peak = Math.max(peak, pending.size);
    });
  const settle = async (page: number, error?: unknown) => {
    const p = pending.get(page)!;
    pending.delete(page);
    if (error) p.fail(error);
    else p.ok({ rows: [[`r${page * PAGE_ROWS + 1}`, 'x']] });
    await Promise.resolve();
    await Promise.resolve();
  };
  return { asked, pending, fetch, settle, peak: () => peak };
}

describe('page cache', () => {
  it('keeps two requests in flight, queues the rest, and drops the queue when the view moves', async () => {
    const s = source();
    const errors: unknown[] = [];
    const cache = new PageCache({ fetch: s.fetch, onpage: () => {}, onerror: (e) => errors.push(e) });
    cache.want(1, 1000); // pages 0..4
    expect(s.asked).toEqual([0, 1]);
    await s.settle(0);
    expect(s.asked).toEqual([0, 1, 2]);
    cache.want(20001, 20200); // page 100 only: the queued 3 and 4 are dropped
    await s.settle(1);
    await s.settle(2);
    expect(s.asked).toEqual([0, 1, 2, 100]);
    expect(s.peak()).toBe(2);
    expect(cache.text(1, 1)).toBe('r1');
    expect(cache.text(1, 5)).toBe('');
    expect(cache.text(2, 1)).toBe('');
    expect(cache.text(20001, 1)).toBeNull();
    expect(errors).toEqual([]);
  });

  it('caches nothing for a failed page and asks again when the rendered rows change', async () => {
    const s = source();
    const errors: unknown[] = [];
    const cache = new PageCache({ fetch: s.fetch, onpage: () => {}, onerror: (e) => errors.push(e) });
    cache.want(1, 30);
    await s.settle(0, new Error('down'));
    expect(errors).toHaveLength(1);
    expect(cache.text(1, 1)).toBeNull();
    cache.want(1, 31);
    expect(s.asked).toEqual([0, 0]);
  });

  it('ignores replies after it is destroyed', async () => {
    const s = source();
    const seen: number[] = [];
    const cache = new PageCache({ fetch: s.fetch, onpage: (p) => seen.push(p), onerror: () => {} });
    cache.want(1, 30);
    cache.destroy();
    await s.settle(0);
    expect(seen).toEqual([]);
    expect(cache.text(1, 1)).toBeNull();
  });

  it('stays bounded over a long scroll and keeps the pages in view', async () => {
    const s = source();
    const cache = new PageCache({ fetch: s.fetch, onpage: () => {}, onerror: () => {}, keep: 3 });
    for (let page = 0; page < 50; page++) {
      cache.want(page * PAGE_ROWS + 1, page * PAGE_ROWS + 40);
      await s.settle(page);
      expect(cache.cachedPages).toBeLessThanOrEqual(4);
      expect(cache.text(page * PAGE_ROWS + 1, 1)).toBe(`r${page * PAGE_ROWS + 1}`);
    }
    expect(cache.has(0)).toBe(false);
    expect(cache.has(48)).toBe(true);
  });
});

describe('zoom', () => {
  it.each([
    [1.3, 1.25], ['1.3', 1.25], [1.05, 1], ['abc', 1], [0, 1], [-1, 1], ['', 1], [null, 1], [Infinity, 1],
    [0.1, 0.5], [9, 2], [0.7, 0.67], [1.375, 1.25], [0.85, 0.8],
  ])('%s snaps to %s', (value, want) => {
    expect(snapZoom(value)).toBe(want);
  });

  it.each([
    [1, 1, 1.1], [2, 1, 2], [1.25, -1, 1.1], [0.5, -1, 0.5], [1.3, 1, 1.5], [1.3, -1, 1.25],
  ] as [number, 1 | -1, number][])('from %s a step of %s gives %s', (from, dir, want) => {
    expect(zoomStep(from, dir)).toBe(want);
  });

  it('reads and writes the stored factor, and falls back to 1 when storage fails', () => {
    const items = new Map<string, string>();
    const storage = {
      getItem: (k: string) => items.get(k) ?? null,
      setItem: (k: string, v: string) => void items.set(k, v),
    } as unknown as Storage;
    saveZoom(() => storage, 1.75);
    expect(items.get('pavilune.zoom')).toBe('1.75');
    expect(loadZoom(() => storage)).toBe(1.75);
    const broken = () => {
      throw new Error('denied');
    };
    expect(loadZoom(broken)).toBe(1);
    expect(() => saveZoom(broken, 2)).not.toThrow();
  });

  it('takes one step per 60 units of wheel movement', () => {
    const w = new WheelZoom();
    expect([w.feed(-30), w.feed(-30), w.feed(50), w.feed(20), w.feed(-10)]).toEqual([0, 1, 0, -1, 0]);
  });
});

describe('sizes', () => {
  it.each([
    { points: 15, def: 15, want: null },
    { points: 30, def: 15, want: 48 },
    { points: 6, def: 15, want: 18 },
    { points: 15.4, def: null, want: null },
    { points: 15, def: 20, want: 28 },
  ])('$points pt on a $def pt sheet → $want', ({ points, def, want }) => {
    expect(pointsHeight(points, def)).toBe(want);
  });

  it('sizes columns from labels, the file and content within their bounds', () => {
    expect(labelWidth('x'.repeat(40))).toBe(260);
    expect(labelWidth('')).toBe(72);
    expect(layoutWidth(0, false)).toBe(14);
    expect(layoutWidth(10, true)).toBe(14);
    expect(layoutWidth(10, false)).toBe(82);
    expect(layoutWidth(500, false)).toBe(900);
    expect(contentWidth(40, 72)).toBe(300);
    expect(contentWidth(2, 120)).toBe(120);
  });

  it.each([
    { rows: 0, cols: 0, shownRows: 1, shownCols: 1, header: 44 },
    { rows: 1048576, cols: 400, shownRows: 1048576, shownCols: 300, header: 78 },
  ])('a sheet of $rows × $cols', ({ rows, cols, shownRows, shownCols, header }) => {
    expect(displayedRows(rows)).toBe(shownRows);
    expect(displayedColumns(cols)).toBe(shownCols);
    expect(rowHeaderWidth(rows)).toBe(header);
  });

  it('finds rows by height over a few tall rows', () => {
    const tops = new RowTops(1000000, new Map([[3, 48], [10, 100], [7, 28]]));
    expect([tops.top(1), tops.top(3), tops.top(4), tops.top(11)]).toEqual([0, 56, 104, 10 * 28 + 20 + 72]);
    expect(tops.height(10)).toBe(100);
    expect(tops.height(7)).toBe(28);
    for (const row of [1, 3, 4, 10, 11, 999999, 1000000]) {
      expect(tops.rowAt(tops.top(row))).toBe(row);
      expect(tops.rowAt(tops.top(row) + tops.height(row) - 1)).toBe(row);
    }
    expect(tops.rowAt(-5)).toBe(1);
    expect(tops.rowAt(tops.total + 100)).toBe(1000000);
  });
});
