import { describe, expect, it } from 'vitest';
import type { Inventory, SheetInfo } from '../src/lib/api/types';
import { activeAfterClose, barSheets, baseName, isChanged, newDocState, summarise } from '../src/lib/services/documents';
import { familyLines, hasText, showsLanguage, zoneKinds, zoneRefs } from '../src/lib/services/panels';
import { makeZone, wholeColumns, type Zone } from '../src/lib/zones/model';

const sheet = (id: string, extra: Partial<SheetInfo> = {}): SheetInfo => ({
  id,
  name: `Sheet ${id}`,
  state: 'visible',
  kind: 'worksheet',
  rows: 10,
  cols: 6,
  header_row: 1,
  ...extra,
});
const inv = (sheets: SheetInfo[], format = 'xlsx'): Inventory => ({ fid: 'f1', name: 'book.xlsx', format, sheets });

describe('a newly opened file', () => {
  it.each([
    { name: 'first visible worksheet', sheets: [sheet('c1', { kind: undefined }), sheet('s1', { state: 'hidden' }), sheet('s2')], want: 's2' },
    { name: 'first sheet when no worksheet is visible', sheets: [sheet('c1', { kind: undefined }), sheet('s1', { state: 'hidden' })], want: 'c1' },
    { name: 'nothing without sheets', sheets: [], want: '' },
  ])('opens on the $name', ({ sheets, want }) => {
    const d = newDocState(inv(sheets));
    expect(d.sheetId).toBe(want);
    expect(d.visited).toEqual(want ? [want] : []);
  });

  it('starts with the suggested columns as zones that do not count as changes', () => {
    const d = newDocState(inv([sheet('s1', { columns: [{ col: 2, suggested: true }, { col: 3 }] })]));
    expect(d.zones.map((z) => [z.rects[0].col1, z.suggested])).toEqual([[2, true]]);
    expect(isChanged(d)).toBe(false);
  });

  it('takes a saved state over, without zones or visited sheets the file no longer has', () => {
    const file = inv([sheet('s1', { columns: [{ col: 2, suggested: true }] }), sheet('s2')]);
    const kept = makeZone([wholeColumns('s2', 1, 1, file.sheets[1])], []);
    const gone = makeZone([{ sheet: 's9', row1: 1, row2: 1, col1: 1, col2: 1 }], [kept]);
    const d = newDocState(file, {
      zones: [kept, gone, { id: 'x', rects: 'not a list' }],
      visited: ['s2', 's9', 3],
      confirmed: { 'columns:s1.2': true, bad: 'yes' },
      cleanChoice: { images: false },
      sheetNames: { s2: 'Other' },
    });
    expect(d.zones).toEqual([kept]);
    expect(d.visited).toEqual(['s2']);
    expect(d.confirmed).toEqual({ 'columns:s1.2': true });
    expect(d.cleanChoice).toEqual({ images: false });
    expect(d.sheetNames).toEqual({ s2: 'Other' });
    expect(isChanged(d)).toBe(false);
  });

  it('gives no zones for an empty saved list', () => {
    const d = newDocState(inv([sheet('s1', { columns: [{ col: 2, suggested: true }] })]), { zones: [] });
    expect(d.zones).toEqual([]);
  });
});

describe('the set of open files', () => {
  it.each([
    { active: 2, closed: 0, count: 3, want: 1 },
    { active: 2, closed: 2, count: 3, want: 1 },
    { active: 0, closed: 0, count: 3, want: 0 },
    { active: 1, closed: 2, count: 3, want: 1 },
  ])('closing tab $closed of $count with $active active leaves $want active', ({ active, closed, count, want }) => {
    expect(activeAfterClose(active, closed, count)).toBe(want);
  });

  it.each([
    { format: 'xlsx', want: ['s1', 's2'] },
    { format: 'xlsm', want: ['s1', 'c1', 's2'] },
  ])('the sheet bar of an $format file lists $want', ({ format, want }) => {
    const file = inv([sheet('s1'), sheet('c1', { kind: 'chartsheet' }), sheet('s2', { state: 'hidden' })], format);
    expect(barSheets(file).map((s) => s.id)).toEqual(want);
  });

  it('summarises unvisited worksheets with rows and the visited names in workbook order', () => {
    const file = inv([sheet('s1'), sheet('s2', { rows: 0 }), sheet('s3'), sheet('c1', { kind: undefined })]);
    const d = { ...newDocState(file), visited: ['s3', 's1'] };
    const s = summarise(d, [], 'en');
    expect(s.unvisited).toEqual([]);
    expect(s.visitedNames).toEqual(['Sheet s1', 'Sheet s3']);
    expect(summarise({ ...d, visited: ['s1'] }, [], 'en').unvisited).toEqual(['s3']);
    expect(s.fresh).toBe(true);
  });

  it.each([
    ['C:\\Users\\ada\\book.xlsx', 'book.xlsx'],
    ['/home/ada/data.csv', 'data.csv'],
    ['plain.xls', 'plain.xls'],
  ])('the name of %s is %s', (path, want) => {
    expect(baseName(path)).toBe(want);
  });
});

describe('what the inspector shows of a zone', () => {
  const file = inv([
    sheet('s1', {
      columns: [
        { col: 1, kind: 'number' },
        { col: 2, kind: 'date' },
        { col: 3, kind: 'person_name' },
        { col: 4, kind: 'phone' },
        { col: 5, kind: 'mystery' },
      ],
    }),
    sheet('s2'),
  ]);
  const zone = (c1: number, c2: number, text: Zone['text'] = 'auto'): Zone => ({
    ...makeZone([{ sheet: 's1', row1: 2, row2: 5, col1: c1, col2: c2 }], []),
    text,
  });

  it.each([
    { name: 'numbers and dates', z: zone(1, 2), text: false, lines: ['numbers', 'dates'], language: false },
    { name: 'names and codes', z: zone(3, 4), text: true, lines: ['names', 'codes'], language: true },
    { name: 'an unknown kind', z: zone(5, 5), text: true, lines: ['labels'], language: true },
    { name: 'cells without kinds', z: { ...zone(1, 1), rects: [{ sheet: 's2', row1: 1, row2: 2, col1: 1, col2: 1 }] }, text: true, lines: ['labels'], language: true },
    { name: 'placeholders', z: zone(3, 3, 'placeholder'), text: true, lines: [], language: false },
    { name: 'same format', z: zone(3, 3, 'pattern'), text: true, lines: [], language: false },
    { name: 'realistic names', z: zone(3, 3, 'realistic'), text: true, lines: [], language: true },
  ])('$name', ({ z, text, lines, language }) => {
    const kinds = zoneKinds(z, file);
    expect(hasText(kinds)).toBe(text);
    expect(familyLines(z, kinds)).toEqual(lines);
    expect(showsLanguage(z, kinds)).toBe(language);
  });

  it('writes sheet names in references only when the file has several sheets', () => {
    const one = inv([sheet('s1')]);
    const z = makeZone([{ sheet: 's1', row1: 2, row2: 5, col1: 2, col2: 2 }], []);
    expect(zoneRefs(z, one)).toBe('B2:B5');
    expect(zoneRefs(z, file)).toBe('Sheet s1!B2:B5');
  });
});
