import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translator } from '../src/lib/i18n';
import {
  findStatus,
  FindSearch,
  firstHitFrom,
  mergeHits,
} from '../src/lib/services/find.svelte';
import type { FindAnswer, FindHit, FindQuery } from '../src/lib/api/types';
import { createFromSelection } from '../src/lib/zones/model';

const hit = (sheet: string, row: number, col: number): FindHit => ({ sheet, row, col });

describe('merging hits', () => {
  it.each([
    { what: 'rows 2, 3, 4 and 7 of column B', hits: [hit('s1', 2, 2), hit('s1', 7, 2), hit('s1', 3, 2), hit('s1', 4, 2)], want: ['s1 B2:B4', 's1 B7'] },
    {
      what: 'sheet ids in text order',
      hits: [hit('s2', 1, 1), hit('s10', 1, 1), hit('s1', 2, 1)],
      want: ['s1 A2', 's10 A1', 's2 A1'],
    },
    { what: 'a repeated hit', hits: [hit('s1', 2, 1), hit('s1', 2, 1), hit('s1', 3, 1)], want: ['s1 A2:A3'] },
    { what: 'neighbouring columns stay apart', hits: [hit('s1', 1, 1), hit('s1', 1, 2)], want: ['s1 A1', 's1 B1'] },
  ])('$what', ({ hits, want }) => {
    const letters = (c: number) => String.fromCharCode(64 + c);
    const shown = mergeHits(hits).map((r) =>
      r.row1 === r.row2 ? `${r.sheet} ${letters(r.col1)}${r.row1}` : `${r.sheet} ${letters(r.col1)}${r.row1}:${letters(r.col2)}${r.row2}`,
    );
    expect(shown).toEqual(want);
  });
});

it('adds hits on two sheets to the zones as one zone with rectangles on both', () => {
  const inv = {
    fid: 'f', name: 'n', format: 'xlsx',
    sheets: ['s1', 's2'].map((id) => ({ id, name: id, state: 'visible', rows: 9, cols: 9, header_row: 1 })),
  };
  const selection = mergeHits([hit('s2', 4, 1), hit('s1', 2, 3), hit('s1', 3, 3)]);
  const res = createFromSelection([], selection, inv);
  expect(res.zones).toHaveLength(1);
  expect(res.zones[0].rects.map((r) => `${r.sheet}:${r.row1}-${r.row2}`)).toEqual(['s1:2-3', 's2:4-4']);
  expect(createFromSelection(res.zones, mergeHits([hit('s2', 4, 1)]), inv).open).toBe(res.zones[0].id);
});

describe('first hit from the cursor', () => {
  const hits = [hit('a', 1, 1), hit('a', 5, 3), hit('b', 2, 2), hit('c', 9, 9)];
  const order = ['a', 'b', 'c'];
  it.each([
    { sheet: 'a', row: 5, col: 3, want: 1 },
    { sheet: 'a', row: 5, col: 4, want: 2 },
    { sheet: 'b', row: 1, col: 1, want: 2 },
    { sheet: 'c', row: 9, col: 10, want: 0 },
    { sheet: 'x', row: 1, col: 1, want: 0 },
  ])('$sheet row $row col $col → $want', ({ sheet, row, col, want }) => {
    expect(firstHitFrom(hits, { sheetId: sheet, cursor: { row, col }, sheetOrder: order })).toBe(want);
  });
  it('gives −1 without hits', () => {
    expect(firstHitFrom([], { sheetId: 'a', cursor: { row: 1, col: 1 }, sheetOrder: order })).toBe(-1);
  });
});

describe('find search', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(answer: (q: FindQuery, n: number) => Promise<FindAnswer>) {
    const sent: FindQuery[] = [];
    const shown: FindHit[] = [];
    const search = new FindSearch({
      route: (q) => {
        sent.push(q);
        return answer(q, sent.length);
      },
      place: () => ({ sheetId: 's1', cursor: { row: 1, col: 1 }, sheetOrder: ['s1', 's2'] }),
      onshow: (h) => shown.push(h),
      describeError: () => 'failed',
    });
    return { search, sent, shown };
  }

  it('sends one request 300 ms after the last key', async () => {
    const { search, sent } = setup(async () => ({ hits: [], total: 0, truncated: false }));
    search.type('a');
    await vi.advanceTimersByTimeAsync(200);
    search.type('ab');
    await vi.advanceTimersByTimeAsync(200);
    search.type('abc');
    await vi.advanceTimersByTimeAsync(299);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([{ text: 'abc', match_case: false, whole_word: false, whole_cell: false }]);
  });

  it('drops a reply that a newer search overtook, and a cancelled one', async () => {
    const replies: ((r: FindAnswer) => void)[] = [];
    const { search, shown } = setup(() => new Promise((resolve) => replies.push(resolve)));
    search.type('x');
    await vi.advanceTimersByTimeAsync(300);
    search.setOptions({ scope: 'sheet', matchCase: true });
    const second = search.state;
    expect(second.searching).toBe(true);
    replies[1]({ hits: [hit('s1', 4, 1)], total: 1, truncated: false });
    replies[0]({ cancelled: true });
    await vi.runAllTimersAsync();
    expect(search.state).toMatchObject({ hits: [hit('s1', 4, 1)], index: 0, searching: false });
    expect(shown).toEqual([hit('s1', 4, 1)]);
  });

  it('ignores an older reply that lands after the newer one', async () => {
    const replies: ((r: FindAnswer) => void)[] = [];
    const { search, sent } = setup(() => new Promise((resolve) => replies.push(resolve)));
    search.type('x');
    await vi.advanceTimersByTimeAsync(300);
    search.setOptions({ wholeWord: true });
    replies[1]({ hits: [hit('s2', 1, 1)], total: 1, truncated: false });
    await vi.runAllTimersAsync();
    replies[0]({ hits: [hit('s1', 9, 9), hit('s1', 9, 10)], total: 2, truncated: false });
    await vi.runAllTimersAsync();
    expect(search.state.hits).toEqual([hit('s2', 1, 1)]);
    expect(sent[1]).toMatchObject({ whole_word: true });
  });

  it('clears the hits at once, without a request, for a blank query', async () => {
    const { search, sent } = setup(async () => ({ hits: [hit('s1', 2, 2)], total: 1, truncated: false }));
    search.type('x');
    await vi.advanceTimersByTimeAsync(300);
    search.type('   ');
    expect(search.state).toMatchObject({ hits: [], total: 0, index: -1, searching: false });
    await vi.runAllTimersAsync();
    expect(sent).toHaveLength(1);
    expect(search.state).toMatchObject({ hits: [], total: 0, index: -1, searching: false });
  });

  it('keeps the previous hits and shows the error when a search fails', async () => {
    let fail = false;
    const { search } = setup(async () => {
      if (fail) throw new Error('down');
      return { hits: [hit('s1', 2, 2)], total: 1, truncated: false };
    });
    search.type('x');
    await vi.advanceTimersByTimeAsync(300);
    fail = true;
    search.setOptions({ wholeCell: true });
    await vi.runAllTimersAsync();
    expect(search.state).toMatchObject({ hits: [hit('s1', 2, 2)], error: 'failed', searching: false });
  });

  it('cycles through the held hits only, wrapping at both ends, and Return steps once there are hits', async () => {
    const held = Array.from({ length: 10000 }, (_, i) => hit(i < 5000 ? 's1' : 's2', (i % 5000) + 2, 1));
    const { search, shown, sent } = setup(async () => ({ hits: held, total: 12345, truncated: true }));
    search.type('a');
    await vi.advanceTimersByTimeAsync(300);
    expect(search.state.index).toBe(0);
    search.prev();
    expect(search.state.index).toBe(9999);
    search.enter(false);
    expect(search.state.index).toBe(0);
    search.enter(true);
    expect(search.state.index).toBe(9999);
    expect(shown.at(-1)).toEqual(held[9999]);
    expect(sent).toHaveLength(1);

    const t = translator('en');
    const status = findStatus(search.state, t, 'en', 's1', (id) => (id === 's2' ? 'Orders' : 'Clients'));
    expect(status).toBe('10,000 of 12,345 (first 10,000 shown) · Orders');
    search.next();
    const german = findStatus(search.state, translator('de'), 'de', 's1', () => '');
    expect(german.startsWith('1 von 12.345 (')).toBe(true);
    expect(german).toContain('10.000');
  });
});

describe('find status', () => {
  const base = { query: 'x', matchCase: false, wholeWord: false, wholeCell: false, scope: 'all' as const, hits: [], total: 0, truncated: false, index: -1, searching: false, error: '' };
  const t = translator('en');
  it.each([
    { state: { error: 'Broken', searching: true }, want: 'Broken' },
    { state: { searching: true }, want: 'Searching…' },
    { state: {}, want: 'No results' },
    { state: { query: '  ' }, want: '' },
    { state: { hits: [hit('s1', 1, 1)], total: 1, index: 0 }, want: '1 of 1' },
  ])('$want', ({ state, want }) => {
    expect(findStatus({ ...base, ...state }, t, 'en', 's1', () => 'Other')).toBe(want);
  });
});
