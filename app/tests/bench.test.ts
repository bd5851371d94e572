import { describe, expect, it } from 'vitest';
import type { Inventory, JobSnapshot, SheetInfo } from '../src/lib/api/types';
import {
  cellSelected,
  columnLetters,
  followJob,
  keyToColumn,
  orderRange,
  rangeLabel,
  sheetsWithTab,
  suggestedKeys,
  withPage,
} from '../src/lib/bench';

const sheet = (id: string, kind: string, extra: Partial<SheetInfo> = {}): SheetInfo => ({
  id,
  name: id.toUpperCase(),
  state: 'visible',
  kind,
  rows: 10,
  cols: 3,
  header_row: 1,
  ...extra,
});

describe('sheets with a tab', () => {
  const sheets = [sheet('s1', 'chartsheet'), sheet('s2', 'worksheet'), sheet('s3', 'worksheet')];
  it.each([
    { format: 'xlsx', want: ['s2', 's3'] },
    { format: 'xlsm', want: ['s1', 's2', 's3'] },
    { format: 'csv', want: ['s1', 's2', 's3'] },
  ])('$format', ({ format, want }) => {
    expect(sheetsWithTab({ fid: 'f', name: 'n', format, sheets }).map((s) => s.id)).toEqual(want);
  });
});

describe('selection', () => {
  const inv: Inventory = {
    fid: 'f',
    name: 'n',
    format: 'xlsx',
    sheets: [
      sheet('s1', 'worksheet', { columns: [{ col: 1, suggested: true }, { col: 2, suggested: false }] }),
      sheet('a:b', 'worksheet', { columns: [{ col: 3, suggested: true }] }),
    ],
  };

  it('starts with every suggested column of every sheet', () => {
    expect([...suggestedKeys(inv)]).toEqual(['s1:1', 'a:b:3']);
  });

  it('splits a key at its last colon', () => {
    expect(keyToColumn('a:b:3')).toEqual({ sheet: 'a:b', col: 3 });
  });

  it.each([
    { n: 1, want: 'A' },
    { n: 26, want: 'Z' },
    { n: 27, want: 'AA' },
    { n: 52, want: 'AZ' },
    { n: 703, want: 'AAA' },
  ])('column $n is $want', ({ n, want }) => {
    expect(columnLetters(n)).toBe(want);
  });

  it('puts the corners of a dragged range in order', () => {
    const r = orderRange('s1', { row: 10, col: 4 }, { row: 3, col: 2 });
    expect(r).toEqual({ sheet: 's1', row1: 3, col1: 2, row2: 10, col2: 4 });
    expect(rangeLabel('Data', r)).toBe('Data!B3:D10');
    expect(rangeLabel('Data', orderRange('s1', { row: 5, col: 1 }, { row: 5, col: 1 }))).toBe('Data!A5');
  });

  const s1 = inv.sheets[0];
  it.each([
    { name: 'ticked column below the header', row: 2, col: 1, want: true },
    { name: 'ticked column on the header row', row: 1, col: 1, want: false },
    { name: 'column not ticked', row: 5, col: 2, want: false },
    { name: 'inside a range', row: 4, col: 3, want: true },
    { name: 'range of another sheet', row: 8, col: 3, want: false },
    { name: 'inside the drag', row: 9, col: 2, want: true },
  ])('$name', ({ row, col, want }) => {
    const ranges = [
      { sheet: 's1', row1: 3, col1: 3, row2: 4, col2: 3 },
      { sheet: 'a:b', row1: 8, col1: 3, row2: 8, col2: 3 },
    ];
    const drag = { sheet: 's1', row1: 9, col1: 2, row2: 9, col2: 2 };
    expect(cellSelected(s1, row, col, new Set(['s1:1']), ranges, drag)).toBe(want);
  });

  it('a sheet without header row selects from row 1', () => {
    expect(cellSelected({ ...s1, header_row: null }, 1, 1, new Set(['s1:1']), [], null)).toBe(true);
  });
});

describe('pages of rows', () => {
  const rows = (from: number, n: number) => Array.from({ length: n }, (_, i) => [`r${from + i}`]);
  it('loads 200, then 400, then the last 50 of 450', () => {
    let loaded = withPage([], rows(0, 200), 0, 450);
    loaded = withPage(loaded, rows(200, 200), 200, 450);
    expect(loaded.length).toBe(400);
    loaded = withPage(loaded, rows(400, 200), 400, 450);
    expect(loaded.length).toBe(450);
    expect(loaded.at(-1)).toEqual(['r449']);
  });
  it('the first page replaces what was loaded', () => {
    expect(withPage(rows(0, 5), rows(100, 2), 0, 10)).toEqual(rows(100, 2));
  });
});

describe('following a job', () => {
  it('polls every 500 ms until the job ends', async () => {
    const states: JobSnapshot['state'][] = ['running', 'running', 'done'];
    const snap = (state: JobSnapshot['state']): JobSnapshot => ({ id: 'j', state, phase: null, percent: 0, elapsed_s: 0, eta_s: null });
    const slept: number[] = [];
    const seen: string[] = [];
    const last = await followJob(
      { job: async () => snap(states.shift()!) },
      snap('running'),
      (s) => seen.push(s.state),
      async (ms) => void slept.push(ms),
    );
    expect(last.state).toBe('done');
    expect(seen).toEqual(['running', 'running', 'running', 'done']);
    expect(slept).toEqual([500, 500, 500]);
  });
});
