import { describe, expect, it } from 'vitest';
import type { Inventory } from '../src/lib/api/types';
import { translator } from '../src/lib/i18n';
import { headline, panelView, pointTexts, whereText } from '../src/lib/services/checkview';
import type { DocSummary } from '../src/lib/services/summary';
import type { CheckPoint, LinkedColumn } from '../src/lib/zones/checks';
import { makeZone, wholeColumns, type Zone } from '../src/lib/zones/model';

const t = translator('en');

const inv = (sheets: number): Inventory => ({
  fid: 'f',
  name: 'f.xlsx',
  format: 'xlsx',
  sheets: Array.from({ length: sheets }, (_, i) => ({
    id: `s${i + 1}`, name: ['Clients', 'Orders', 'Notes'][i], state: 'visible', kind: 'worksheet', rows: 9, cols: 30, header_row: 1,
    columns: [{ col: 2, label: 'Name', suggested: true }],
  })),
});
const zone = (name: string, col: number, list: Zone[] = []): Zone => ({
  ...makeZone([wholeColumns('s1', col, col, { rows: 9, cols: 30, header_row: 1 })], list),
  name,
});
const doc = (sheets: number, over: Partial<DocSummary> = {}): DocSummary => ({
  inv: inv(sheets), zones: [zone('', 2)], pivots: [], uncovered: [], check: { findings: [] }, samples: {}, fresh: true,
  unvisited: [], cleanChoice: {}, confirmed: {}, sheetProposals: {}, sheetNames: {}, visitedNames: [], ...over,
});

describe('where a finding is', () => {
  it.each([
    [1, 28, 'column AB'],
    [2, 3, 'column C of “Orders”'],
  ])('in a file of %d sheets, column %d reads %s', (sheets, col, text) => {
    expect(whereText(t, doc(sheets), sheets === 1 ? 's1' : 's2', col)).toBe(text);
  });
});

const answered = [
  { sheet: 's1', col: 3, count: 2, label: 'Client' },
  { sheet: 's1', col: 5, count: 1, label: '' },
];
const linked: LinkedColumn[] = answered;

describe('point texts', () => {
  const z1 = zone('Customers', 2);
  const z2 = zone('', 3, [z1]);
  const cases: [string, DocSummary, CheckPoint, string, string][] = [
    [
      'a finding names its existing zones once and its functions',
      doc(1, { zones: [z1, z2] }),
      { key: 'text:s1:4', kind: 'text', fix: false, finding: { kind: 'text', sheet: 's1', col: 4, cells: 3, zones: [z1.id, z1.id, 'gone'], functions: ['LEFT', 'UPPER'] } },
      '3 formulas in column D work on protected text',
      'They use LEFT, UPPER on zone data (Customers).',
    ],
    [
      'a finding without functions shows a dash',
      doc(1, { zones: [z1, z2] }),
      { key: 'text:s1:4', kind: 'text', fix: false, finding: { kind: 'text', sheet: 's1', col: 4, cells: 1, zones: [z2.id], functions: [] } },
      'A formula in column D works on protected text',
      'They use — on zone data (C).',
    ],
    [
      'linked columns: counts summed, unlabelled columns by letter',
      doc(1),
      // the linked-files check's entries carry their count and label
      { key: 'cross:s1.3,s1.5', kind: 'cross', fix: true, cross: linked },
      '3 values replaced in another file would stay real here',
      '«Client» (2), «column E» (1). Add them',
    ],
    [
      'unvisited sheets by name',
      doc(3),
      { key: 'unvisited:s2,s3', kind: 'unvisited', fix: false, unvisited: ['s2', 's3'] },
      '2 sheets with data were not opened',
      'Open the sheets «Orders», «Notes» and check',
    ],
    [
      'formulas with written-in values list their cells, with the sheet in a file of several',
      doc(2),
      { key: 'literal', kind: 'literal', fix: true, residual: { code: 'literal_constant_formula', count: 4, mentions: 2, cells: [{ sheet: 's2', ref: 'B4' }, { sheet: 's1', ref: 'C9' }] } },
      '2 formulas have zone data written inside',
      'Where: Orders!B4, Clients!C9.',
    ],
    [
      'another part the export cannot change is named by its label, or its code',
      doc(1),
      { key: 'residual:mystery', kind: 'residual', fix: true, residual: { code: 'mystery', count: 1, mentions: 1 } },
      'mystery: one zone value pavilune cannot change',
      'In the morva double they would stay readable.',
    ],
  ];
  it.each(cases)('%s', (_, d, point, title, text) => {
    const out = pointTexts(t, point, d);
    expect(out.title).toBe(title);
    expect(out.text).toContain(text);
  });
});

describe('panel counts', () => {
  it('counts open points across files, settles by confirmation, and is stale without the linked result', () => {
    const a = doc(1, { check: { findings: [{ kind: 'inside', sheet: 's1', col: 4, cells: 1 }] } });
    const b = doc(1, { inv: { ...inv(1), fid: 'g' }, zones: [] });
    const view = panelView([a, b], {}, 0);
    expect([view.total, view.open, view.confirmable, view.anyFix, view.stale]).toEqual([2, 2, 1, true, false]);
    expect(headline(t, view)).toBe('Before exporting, review 2 points.');
    expect(panelView([a, b], null, 0).stale).toBe(true);
    const settled = panelView([{ ...a, confirmed: { 'inside:s1:4': true } }], null, 0);
    expect([settled.open, settled.stale]).toEqual([0, false]);
    expect(headline(t, settled)).toBe('All confirmed: you can export.');
  });
});

describe('zone values outside the zones', () => {
  const outside = [
    { sheet: 's2', col: 3, count: 7, cells: [{ sheet: 's2', ref: 'C2' }, { sheet: 's2', ref: 'C3' }] },
    { sheet: 's1', col: 5, count: 1, cells: [{ sheet: 's1', ref: 'E4' }] },
  ];

  it('replace "no issues" by a point that names the columns and their first cells', () => {
    expect(headline(t, panelView([doc(2)], null, 0))).toBe(t('ckp.all_ok'));
    const d = doc(2, { check: { findings: [], outside } });
    const view = panelView([d], null, 0);
    expect(headline(t, view)).not.toBe(t('ckp.all_ok'));
    const point = view.files[0].points[0].point;
    expect(point.kind).toBe('mentions');
    const texts = pointTexts(t, point, d);
    expect(texts.title).toBe('8 cells outside the zones hold zone values');
    expect(texts.text).toContain('column C of “Orders” (7), column E of “Clients” (1)');
    expect(texts.text).toContain('Orders!C2, Orders!C3, Clients!E4');
  });
});
