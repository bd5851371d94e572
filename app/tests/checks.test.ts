import { describe, expect, it } from 'vitest';
import type { Inventory, SheetInfo } from '../src/lib/api/types';
import {
  allResidualsHarmless,
  checkPoints,
  cleanableResiduals,
  cleanupChosen,
  refusedWithout,
  isSettled,
  openPointCount,
  type CheckInputs,
  type Residual,
} from '../src/lib/zones/checks';
import { makeZone, uncoveredSuggested, updateZone, wholeColumns, zonesFromSuggestions, type PivotMap, type Zone } from '../src/lib/zones/model';

const sheet = (id: string, extra: Partial<SheetInfo> = {}): SheetInfo => ({
  id, name: id, state: 'visible', rows: 50, cols: 8, header_row: 1, ...extra,
});
const inv = (format = 'xlsx', ...sheets: SheetInfo[]): Inventory => ({ fid: 'f', name: 'n', format, sheets: sheets.length ? sheets : [sheet('s1'), sheet('s2')] });
const someZone = () => [makeZone([{ sheet: 's1', row1: 1, row2: 1, col1: 1, col2: 1 }], [])];

const inputs = (over: Partial<CheckInputs> = {}): CheckInputs => ({
  zones: someZone(),
  inventory: inv(),
  pivots: [],
  check: null,
  samples: null,
  uncovered: [],
  unvisited: [],
  cross: [],
  severalFiles: false,
  ...over,
});

describe('check points', () => {
  it.each([
    { several: false, want: [] },
    { several: true, want: [{ key: 'no_zones', kind: 'no_zones', fix: true }] },
  ])('a file without zones, several files open: $several', ({ several, want }) => {
    const points = checkPoints(inputs({ zones: [], severalFiles: several, unvisited: ['s1'] }));
    expect(points).toEqual(want);
    expect(openPointCount(points, { no_zones: true }, {})).toBe(want.length);
  });

  it('orders kinds in the fixed order and keeps order within a kind', () => {
    const residuals: Residual[] = [
      { code: 'connections', count: 1 },
      { code: 'vba_code', count: 1 },
      { code: 'images', count: 2 },
      { code: 'embedded_objects', count: 1 },
      { code: 'data_model', count: 1 },
      { code: 'literal_constant_formula', count: 1, mentions: 1 },
      { code: 'odd_thing', count: 1, mentions: 2 },
    ];
    const points = checkPoints(
      inputs({
        check: {
          findings: [
            { kind: 'match', sheet: 's2', col: 1 },
            { kind: 'lookup', sheet: 's1', col: 3 },
            { kind: 'inside', sheet: 's2', col: 2 },
            { kind: 'lookup', sheet: 's1', col: 1 },
          ],
          residuals,
        },
        samples: { sheets: ['s2', 's1'] },
        uncovered: [{ sheet: sheet('s1'), column: { col: 4 } }, { sheet: sheet('s2'), column: { col: 7 } }],
        unvisited: ['s2'],
        cross: [{ sheet: 's1', col: 2 }],
      }),
    );
    expect(points.map((p) => [p.key, p.fix])).toEqual([
      ['inside:s2:2', true],
      ['lookup:s1:3', true],
      ['lookup:s1:1', true],
      ['cross:s1.2', true],
      ['columns:s1.4,s2.7', false],
      ['unvisited:s2', false],
      ['literal', true],
      ['residual:odd_thing', true],
      ['data_model', true],
      ['match:s2:1', false],
      ['sheets:s1,s2', false],
      ['images', false],
      ['vba', false],
      ['embedded', false],
      ['connections', false],
    ]);
  });

  it.each([
    { what: 'always', r: { code: 'images', count: 1, always: true } },
    { what: 'a hidden sheet', r: { code: 'hidden_sheet', count: 3, mentions: 3 } },
    { what: 'hidden rows', r: { code: 'hidden_rows_columns', count: 3, mentions: 3 } },
    { what: 'outside the zones', r: { code: 'sensitive_outside_zones', count: 3, mentions: 3 } },
    { what: 'a count of 0', r: { code: 'images', count: 0 } },
    { what: 'a literal without mentions', r: { code: 'literal_constant_formula', count: 2 } },
    { what: 'an unknown cleanable code', r: { code: 'comments', count: 2, cleanable: true, mentions: 5 } },
    { what: 'an unknown code without mentions', r: { code: 'comments', count: 2 } },
  ])('a residual gives no point: $what', ({ r }) => {
    expect(checkPoints(inputs({ check: { residuals: [r as Residual] } }))).toEqual([]);
  });

  it('leaves out the sheets point for a CSV file', () => {
    expect(checkPoints(inputs({ inventory: inv('csv', sheet('s1')), samples: { sheets: ['s1'] } }))).toEqual([]);
  });

  it('lists partly zoned pivot columns by sheet, first column and source column', () => {
    const pv = sheet('p1', { header_row: 0 });
    const book = inv('xlsx', pv, sheet('s1'));
    const map: PivotMap = {
      sheet: 'p1', hidden: 1, head_row: 2, first_col: 1,
      columns: [
        { label: 'A', sheet: 's1', col: 5, real1: 2, real2: 3 },
        { label: 'B', sheet: 's1', col: 6, real1: 4, real2: 4 },
      ],
    };
    const zones = [makeZone([wholeColumns('s1', 5, 5, book.sheets[1])], [])];
    const points = checkPoints(inputs({ zones, inventory: book, pivots: [map] }));
    expect(points.map((p) => p.key)).toEqual(['pivot:p1.2.5']);
  });

  it('reopens a confirmed "columns" point when a further suggested column is uncovered', () => {
    const book = inv('xlsx', sheet('s1', { columns: [{ col: 1, suggested: true }, { col: 2, suggested: true }, { col: 3, suggested: true }] }));
    let zones: readonly Zone[] = zonesFromSuggestions([], book);
    zones = updateZone(zones, zones[0].id, { kind: 'delete' }).zones;
    const before = checkPoints(inputs({ zones, inventory: book, uncovered: uncoveredSuggested(zones, book) }));
    const confirmations = { [before[0].key]: true };
    expect(before[0].key).toBe('columns:s1.1');
    expect(openPointCount(before, confirmations, {})).toBe(0);

    zones = updateZone(zones, zones[0].id, { kind: 'delete' }).zones;
    const after = checkPoints(inputs({ zones, inventory: book, uncovered: uncoveredSuggested(zones, book) }));
    expect(after[0].key).toBe('columns:s1.1,s1.2');
    expect(openPointCount(after, confirmations, {})).toBe(1);
  });

  it('settles images and code by the clean choices, whatever their value', () => {
    const points = checkPoints(inputs({ check: { residuals: [{ code: 'images', count: 1 }, { code: 'vba_code', count: 1 }] } }));
    expect(points.map((p) => isSettled(p, { images: true, vba: true }, {}))).toEqual([false, false]);
    expect(points.map((p) => isSettled(p, {}, { images: false, vba_code: false }))).toEqual([true, true]);
  });
});

describe('residuals', () => {
  const residuals: Residual[] = [
    { code: 'images', count: 1, cleanable: true },
    { code: 'comments', count: 3, cleanable: true },
    { code: 'notes', count: 0, cleanable: true },
    { code: 'props', count: 2, cleanable: true, always: true },
    { code: 'names', count: 2, cleanable: true },
  ];
  it.each([
    { r: { code: 'pivot_cache', count: 1, cleanable: true, refusal: 'leak_pivot_cache' }, choice: {}, chosen: true, refused: false },
    { r: { code: 'pivot_cache', count: 1, cleanable: true, refusal: 'leak_pivot_cache' }, choice: { pivot_cache: false }, chosen: false, refused: true },
    { r: { code: 'comments', count: 1, cleanable: true, recommended: false }, choice: {}, chosen: false, refused: false },
    { r: { code: 'doc_properties', count: 1, cleanable: true, always: true, refusal: 'leak_doc_properties' }, choice: { doc_properties: false }, chosen: false, refused: false },
  ])('a cleanup whose place holds zone values is chosen unless declined: $r.code $choice', ({ r, choice, chosen, refused }) => {
    const decided = choice as Record<string, boolean>;
    expect(cleanupChosen(r as Residual, decided)).toBe(chosen);
    expect(refusedWithout(r as Residual, decided)).toBe(refused);
  });
  it('offers the cleanable ones in reply order', () => {
    expect(cleanableResiduals({ residuals }).map((r) => r.code)).toEqual(['comments', 'names']);
  });
  it.each([
    { rs: [], want: true },
    { rs: [{ code: 'x', count: 1 }, { code: 'hidden_sheet', count: 1, mentions: 4 }, { code: 'y', count: 1, always: true, mentions: 2 }], want: true },
    { rs: [{ code: 'x', count: 1, mentions: 1 }], want: false },
  ])('harmless: $want', ({ rs, want }) => {
    expect(allResidualsHarmless({ residuals: rs as Residual[] })).toBe(want);
  });
});

describe('zone values outside the zones', () => {
  const outside = [
    { sheet: 's2', col: 3, count: 7, cells: [{ sheet: 's2', ref: 'C2' }, { sheet: 's2', ref: 'C3' }] },
    { sheet: 's2', col: 4, count: 0, cells: [] },
  ];

  it('makes one point to fix, before the linked files, instead of no issues', () => {
    expect(checkPoints(inputs({ check: { findings: [], residuals: [] } }))).toEqual([]);
    const points = checkPoints(inputs({ check: { outside }, cross: [{ sheet: 's1', col: 2 }] }));
    expect(points.map((p) => p.kind)).toEqual(['mentions', 'cross']);
    expect(points[0]).toEqual({ key: 'mentions:s2.3', kind: 'mentions', fix: true, mentions: [outside[0]] });
    expect(openPointCount(points, {}, {})).toBe(2);
    expect(isSettled(points[0], { 'mentions:s2.3': true }, {})).toBe(true);
  });
});
