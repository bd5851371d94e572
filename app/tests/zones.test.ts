import { describe, expect, it } from 'vitest';
import type { Inventory, SheetInfo } from '../src/lib/api/types';
import {
  a1,
  addListedColumns,
  applyProfile,
  pivotDisplayList,
  reopenedZones,
  cellCount,
  chooseHeaderRow,
  columnLetters,
  completePivotColumns,
  createFromSelection,
  displayName,
  makeZone,
  nextTint,
  parseA1,
  pivotZoned,
  removeSelection,
  subtract,
  toggleColumn,
  totalCellCount,
  updateZone,
  wholeColumns,
  zoneAt,
  zonePlan,
  zonesFromSuggestions,
  type CellRect,
  type PivotMap,
  type Zone,
} from '../src/lib/zones/model';

const sheet = (id: string, extra: Partial<SheetInfo> = {}): SheetInfo => ({
  id,
  name: `Sheet ${id}`,
  state: 'visible',
  rows: 100,
  cols: 10,
  header_row: 1,
  ...extra,
});
const inventory = (...sheets: SheetInfo[]): Inventory => ({ fid: 'f1', name: 'book.xlsx', format: 'xlsx', sheets });
const rect = (sheet: string, row1: number, col1: number, row2 = row1, col2 = col1): CellRect => ({ sheet, row1, row2, col1, col2 });

describe('subtracting rectangles', () => {
  const s1 = sheet('s1');
  it.each([
    {
      what: 'the middle cell of a whole column leaves two plain ranges',
      a: wholeColumns('s1', 3, 3, s1),
      b: rect('s1', 5, 3),
      want: [rect('s1', 2, 3, 4, 3), rect('s1', 6, 3, 100, 3)],
    },
    {
      what: 'the top rows of a whole column leave the rest plain',
      a: wholeColumns('s1', 3, 3, s1),
      b: rect('s1', 1, 1, 3, 10),
      want: [rect('s1', 4, 3, 100, 3)],
    },
    {
      what: 'some columns over all rows leave the others whole',
      a: wholeColumns('s1', 2, 5, s1),
      b: rect('s1', 1, 3, 200, 4),
      want: [
        { ...rect('s1', 2, 2, 100, 2), whole: 'column' },
        { ...rect('s1', 2, 5, 100, 5), whole: 'column' },
      ],
    },
    {
      what: 'a whole row keeps the mark on its full-width pieces only',
      a: { ...rect('s1', 2, 1, 6, 10), whole: 'row' },
      b: rect('s1', 4, 4),
      want: [
        { ...rect('s1', 2, 1, 3, 10), whole: 'row' },
        { ...rect('s1', 5, 1, 6, 10), whole: 'row' },
        rect('s1', 4, 1, 4, 3),
        rect('s1', 4, 5, 4, 10),
      ],
    },
    { what: 'a rectangle on another sheet leaves a copy', a: rect('s1', 1, 1, 5, 5), b: rect('s2', 1, 1, 5, 5), want: [rect('s1', 1, 1, 5, 5)] },
    { what: 'a covering rectangle leaves nothing', a: rect('s1', 2, 2, 3, 3), b: rect('s1', 1, 1, 9, 9), want: [] },
  ])('$what', ({ a, b, want }) => {
    const got = subtract(a as CellRect, b);
    expect(got).toEqual(want);
    if (got.length === 1) expect(got[0]).not.toBe(a);
  });

  it('the plan sends the pieces of a cut whole column as two ranges', () => {
    const z = makeZone([wholeColumns('s1', 3, 3, s1)], []);
    const cut = { ...z, rects: z.rects.flatMap((r) => subtract(r, rect('s1', 5, 3))) };
    const plan = zonePlan([cut]);
    expect(plan.columns).toEqual([]);
    expect(plan.ranges.map((r) => [r.row1, r.row2])).toEqual([[2, 4], [6, 100]]);
  });
});

describe('cell counts', () => {
  it.each([
    { what: 'nothing', rects: [], want: 0 },
    { what: 'one rectangle', rects: [rect('s1', 1, 1, 3, 4)], want: 12 },
    { what: 'A1:B2 with B2:C3', rects: [rect('s1', 1, 1, 2, 2), rect('s1', 2, 2, 3, 3)], want: 7 },
    { what: 'the same rectangle twice', rects: [rect('s1', 1, 1, 2, 2), rect('s1', 1, 1, 2, 2)], want: 4 },
    { what: 'two sheets', rects: [rect('s1', 1, 1, 2, 2), rect('s2', 1, 1, 2, 2)], want: 8 },
    { what: 'touching columns', rects: [rect('s1', 1, 1, 1, 2), rect('s1', 1, 3, 1, 4)], want: 4 },
    { what: 'one inside another', rects: [rect('s1', 1, 1, 10, 10), rect('s1', 3, 3, 4, 4)], want: 100 },
  ])('$what gives $want', ({ rects, want }) => {
    expect(cellCount(rects)).toBe(want);
  });

  it('counts overlapping zones once over all zones', () => {
    const zones = [makeZone([rect('s1', 1, 1, 2, 2)], []), makeZone([rect('s1', 2, 2, 3, 3)], [])];
    expect(totalCellCount(zones)).toBe(7);
  });
});

describe('references', () => {
  it.each([
    [1, 'A'], [26, 'Z'], [27, 'AA'], [702, 'ZZ'], [703, 'AAA'], [16384, 'XFD'], [0, ''], [-3, ''],
  ])('column %i is "%s"', (col, letters) => {
    expect(columnLetters(col)).toBe(letters);
    if (letters) expect(parseA1(`${letters}1`)).toEqual({ row: 1, col });
  });

  it.each([
    ['XFD1048576', { row: 1048576, col: 16384 }],
    ['B7', { row: 7, col: 2 }],
    ['a1', null],
    ['ABCD1', null],
    ['A12345678', null],
    ['A', null],
    ['1', null],
    [' A1', null],
    ['A1:B2', null],
  ])('"%s" parses to %j', (text, want) => {
    expect(parseA1(text)).toEqual(want);
  });

  it.each([
    [{ ...rect('s', 1, 3, 9, 3), whole: 'column' }, 'C'],
    [{ ...rect('s', 1, 3, 9, 6), whole: 'column' }, 'C:F'],
    [{ ...rect('s', 5, 1, 5, 9), whole: 'row' }, '5'],
    [{ ...rect('s', 5, 1, 9, 9), whole: 'row' }, '5:9'],
    [rect('s', 1, 1), 'A1'],
    [rect('s', 1, 1, 9, 3), 'A1:C9'],
  ] as [CellRect, string][])('%j is %s', (r, want) => {
    expect(a1(r)).toBe(want);
  });
});

describe('zones', () => {
  it('gives the lowest free tint, then cycles by count once all six are used', () => {
    let zones: Zone[] = [];
    const tints: number[] = [];
    for (let i = 0; i < 8; i++) {
      const z = makeZone([rect('s1', i + 1, 1)], zones);
      tints.push(z.tint);
      zones = [...zones, z];
    }
    expect(tints).toEqual([0, 1, 2, 3, 4, 5, 0, 1]);
    expect(nextTint(zones.filter((z) => z.tint !== 2))).toBe(2);
  });

  it('makes unique ids of the documented shape', () => {
    const a = makeZone([rect('s1', 1, 1)], []);
    const b = makeZone([rect('s1', 1, 1)], []);
    expect(a.id).toMatch(/^zone-[0-9a-z]+-\d+$/);
    expect(a.id).not.toBe(b.id);
    expect(a).toMatchObject({ name: '', suggested: false, text: 'auto', lang: 'auto', exact: false });
  });

  it.each([
    { what: 'trimmed name', name: '  Clients ', rects: [rect('s1', 1, 1)], want: 'Clients' },
    { what: 'a label once', name: '', rects: 'labels', want: 'Name' },
    { what: 'references of plain ranges', name: ' ', rects: [rect('s1', 1, 1, 5, 2), rect('s1', 7, 4)], want: 'A1:B5, D7' },
  ])('display name: $what', ({ name, rects, want }) => {
    const s1 = sheet('s1', { columns: [{ col: 2, label: ' Name ' }, { col: 3, label: 'Name' }, { col: 4, label: '' }] });
    const inv = inventory(s1);
    const rs = rects === 'labels' ? [wholeColumns('s1', 2, 4, s1)] : (rects as CellRect[]);
    expect(displayName({ ...makeZone(rs, []), name }, inv)).toBe(want);
  });

  it('gives a cell to the first zone that holds it', () => {
    const a = makeZone([rect('s1', 1, 1, 5, 5)], []);
    const b = makeZone([rect('s1', 3, 3, 9, 9)], [a]);
    expect(zoneAt([a, b], 's1', 4, 4)?.id).toBe(a.id);
    expect(zoneAt([a, b], 's1', 8, 8)?.id).toBe(b.id);
    expect(zoneAt([a, b], 's2', 4, 4)).toBeUndefined();
  });

  it('starts a file with one suggested zone per suggested column, and adding a selection clears the mark', () => {
    const inv = inventory(sheet('s1', { columns: [{ col: 1, suggested: true }, { col: 2 }, { col: 3, suggested: true }] }), sheet('s2', { columns: [{ col: 5, suggested: true }] }));
    const zones = zonesFromSuggestions([], inv);
    expect(zones.map((z) => [z.rects[0].sheet, z.rects[0].col1, z.suggested, z.tint])).toEqual([
      ['s1', 1, true, 0],
      ['s1', 3, true, 1],
      ['s2', 5, true, 2],
    ]);
    const { zones: after } = updateZone(zones, zones[1].id, { kind: 'add_selection', selection: [rect('s1', 4, 4)] });
    expect(after[1].suggested).toBe(false);
    expect(after[1].rects).toHaveLength(2);
    expect(zonesFromSuggestions(after, inv)).toEqual([]);
  });
});

describe('edits', () => {
  const s1 = sheet('s1');
  const inv = inventory(s1);

  it('opens the zone that already covers the selection instead of making one', () => {
    const z = makeZone([rect('s1', 1, 1, 10, 3)], []);
    const res = createFromSelection([z], [rect('s1', 2, 2), rect('s1', 5, 1, 6, 3)], inv);
    expect(res.zones).toEqual([z]);
    expect(res.open).toBe(z.id);
    expect(res.clearSelection).toBe(true);
  });

  it('appends a new zone from an uncovered selection and makes it active', () => {
    const z = makeZone([rect('s1', 1, 1)], []);
    const res = createFromSelection([z], [rect('s1', 5, 5, 2, 2)], inv);
    expect(res.zones).toHaveLength(2);
    expect(res.zones[1].rects).toEqual([rect('s1', 2, 2, 5, 5)]);
    expect(res.active).toBe(res.zones[1].id);
    expect(createFromSelection([z], [], inv)).toMatchObject({ zones: [z], clearSelection: false });
  });

  it('keeps the same list object when an edit changes nothing, so no undo step is recorded', () => {
    const z = makeZone([rect('s1', 1, 1, 10, 3)], []);
    const list = [z];
    expect(createFromSelection(list, [], inv).zones).toBe(list);
    expect(createFromSelection(list, [rect('s1', 2, 2)], inv).zones).toBe(list);
    expect(removeSelection(list, [rect('s1', 20, 20)], inv).zones).toBe(list);
    expect(removeSelection(list, [rect('s1', 2, 2)], inv).zones).not.toBe(list);
  });

  it('toggling a partly zoned column removes its data cells, and a zone left empty disappears', () => {
    const part = makeZone([rect('s1', 3, 2, 10, 2)], []);
    const other = makeZone([rect('s1', 1, 5)], [part]);
    const res = toggleColumn([part, other], 's1', 2, inv);
    expect(res.zones).toEqual([other]);
    const headerOnly = makeZone([rect('s1', 1, 2)], []);
    const made = toggleColumn([headerOnly], 's1', 2, inv);
    expect(made.zones).toHaveLength(2);
    expect(made.active).toBe(made.zones[1].id);
  });

  it('plans a column of two zones once under the first, and a range of two zones twice', () => {
    const a = { ...makeZone([wholeColumns('s1', 2, 3, s1), rect('s1', 1, 8)], []), text: 'pattern' as const, exact: true };
    const b = { ...makeZone([wholeColumns('s1', 3, 4, s1), rect('s1', 1, 8)], [a]), lang: 'de' as const };
    const plan = zonePlan([a, b]);
    expect(plan.columns).toEqual([
      { sheet: 's1', col: 2, zone: a.id, text: 'pattern', exact: true },
      { sheet: 's1', col: 3, zone: a.id, text: 'pattern', exact: true },
      { sheet: 's1', col: 4, zone: b.id, lang: 'de' },
    ]);
    expect(plan.ranges.map((r) => r.zone)).toEqual([a.id, b.id]);
    expect(Object.keys(plan.ranges[0])).toEqual(['sheet', 'row1', 'col1', 'row2', 'col2', 'zone', 'text', 'exact']);
  });
});

describe('lists from outside', () => {
  const s1 = sheet('s1');
  const inv = inventory(s1);

  it('applies a profile as new zones with fresh ids and tints, skipping zones without rectangles', () => {
    const res = applyProfile([
      { name: ' Clients ', text: 'pattern', lang: 'fr', exact: true, rects: [rect('s1', 3, 2, 1, 1)] },
      { name: 'Empty', rects: [] },
      { rects: [rect('s1', 5, 5)] },
    ]);
    expect(res.clearSelection).toBe(true);
    expect(res.zones.map((z) => [z.name, z.tint, z.text, z.lang, z.exact])).toEqual([
      ['Clients', 0, 'pattern', 'fr', true],
      ['', 1, 'auto', 'auto', false],
    ]);
    expect(res.zones[0].rects).toEqual([rect('s1', 1, 1, 3, 2)]);
  });

  it('adds listed columns of known sheets without a coverage test', () => {
    const z = makeZone([wholeColumns('s1', 2, 2, s1)], []);
    const out = addListedColumns([z], [{ sheet: 's1', col: 2 }, { sheet: 'gone', col: 1 }, { sheet: 's1', col: 4 }], inv);
    expect(out.map((x) => x.rects[0].col1)).toEqual([2, 2, 4]);
    expect(out.map((x) => x.tint)).toEqual([0, 1, 2]);
  });

  it('takes over saved zones only when every rectangle names a sheet of the file', () => {
    const keep = makeZone([rect('s1', 1, 1)], []);
    const drop = makeZone([rect('s1', 1, 1), rect('s7', 1, 1)], []);
    expect(reopenedZones([keep, drop, { rects: 'x' }, null], inv)).toEqual([keep]);
    expect(reopenedZones('not a list', inv)).toEqual([]);
  });
});

describe('pivot columns', () => {
  const pv = sheet('p1', { rows: 20, cols: 6, header_row: 0 });
  const src = sheet('s1');
  const inv = inventory(pv, src);
  const map: PivotMap = {
    sheet: 'p1',
    hidden: 2,
    head_row: 3,
    first_col: 1,
    columns: [{ label: 'Client', sheet: 's1', col: 4, real1: 1, real2: 1 }],
  };

  it('is partly zoned with only its sheet columns, and completing it adds the source column alone', () => {
    const z = makeZone([wholeColumns('p1', 1, 1, pv)], []);
    expect(pivotZoned([z], map, map.columns[0], inv)).toBe('part');
    const done = completePivotColumns([z], [map], inv);
    expect(done).toHaveLength(2);
    expect(done[1].rects).toEqual([wholeColumns('s1', 4, 4, src)]);
    expect(pivotZoned(done, map, map.columns[0], inv)).toBe('full');
  });

  it('shows a zone touching a pivot column over the view rows below the head', () => {
    const z = makeZone([wholeColumns('s1', 4, 4, src), rect('p1', 1, 1, 20, 1)], []);
    const other = makeZone([rect('p1', 2, 3)], [z]);
    const shown = pivotDisplayList([z, other], { map, rows: 500 }, inv);
    expect(shown[0].rects).toEqual([wholeColumns('s1', 4, 4, src), rect('p1', 4, 1, 500, 1)]);
    expect(shown[1].rects).toEqual([rect('p1', 2, 3)]);
  });
});

describe('the header row the user chooses', () => {
  const inv = inventory(sheet('s1'), sheet('s2'));

  it.each([
    { what: 'none: the first row is data', row: 0, first: 1, header_row: 'none' },
    { what: 'a lower row', row: 3, first: 4, header_row: 3 },
  ])('$what', ({ row, first, header_row }) => {
    const zones = [
      makeZone([wholeColumns('s1', 2, 3, inv.sheets[0]), rect('s1', 1, 5), wholeColumns('s2', 1, 1, inv.sheets[1])], []),
    ];
    const chosen = chooseHeaderRow(zones, inv, 's1', row);
    expect(chosen.inv.sheets[0]).toMatchObject({ header_row: row, header_chosen: true });
    expect(chosen.inv.sheets[1]).toBe(inv.sheets[1]);
    const [columns, range, other] = chosen.zones[0].rects;
    expect([columns.row1, columns.row2, columns.header]).toEqual([first, 100, row]);
    expect(range).toEqual(rect('s1', 1, 5));
    expect(other.header).toBeUndefined();
    const plan = zonePlan(chosen.zones);
    expect(plan.columns.map((c) => [c.sheet, c.col, c.header_row])).toEqual([
      ['s1', 2, header_row],
      ['s1', 3, header_row],
      ['s2', 1, undefined],
    ]);
    // A column drawn afterwards starts below the chosen row and carries it.
    expect(wholeColumns('s1', 7, 7, chosen.inv.sheets[0])).toMatchObject({ row1: first, header: row });
  });

  it('the guess sends no header row', () => {
    const plan = zonePlan([makeZone([wholeColumns('s1', 2, 2, inv.sheets[0])], [])]);
    expect(plan.columns).toHaveLength(1);
    expect(plan.columns[0]).not.toHaveProperty('header_row');
  });
});
