// What the Check panel says about each point, and its counts and states,
// derived from the per-file summaries. Pure, so the panel stays a view.
import { translateDynamic, type Translate } from '../i18n';
import { isSettled, type CheckPoint, type Finding, type LinkedColumn, type OutsideMention, type PivotItem, type Residual } from '../zones/checks';
import { columnLetters, displayName, type SuggestedColumn } from '../zones/model';
import { docPoints, type CrossResult, type DocSummary } from './summary';

export interface FileView {
  index: number;
  doc: DocSummary;
  points: { point: CheckPoint; n: number; settled: boolean }[];
  open: number;
}

export interface PanelView {
  stale: boolean;
  files: FileView[];
  total: number;
  open: number;
  /** Open points other than no_zones: what Confirm all settles. */
  confirmable: number;
  anyFix: boolean;
  anyZones: boolean;
}

/** The panel's counts and the files in display order (current first), with
 *  points numbered across all files in that order. */
export function panelView(docs: readonly DocSummary[], cross: CrossResult | null, current: number): PanelView {
  const several = docs.length > 1;
  const stale = docs.some((d) => !d.fresh) || (several && cross === null);
  const order = docs.map((_, i) => i);
  if (current > 0 && current < docs.length) {
    order.splice(current, 1);
    order.unshift(current);
  }
  let n = 0;
  let total = 0;
  let open = 0;
  let confirmable = 0;
  let anyFix = false;
  const files = order.map((index) => {
    const doc = docs[index];
    const points = docPoints(doc, cross, several).map((point) => {
      const settled = isSettled(point, doc.confirmed, doc.cleanChoice);
      if (!settled) {
        open++;
        if (point.fix) anyFix = true;
        if (point.kind !== 'no_zones') confirmable++;
      }
      return { point, n: ++n, settled };
    });
    total += points.length;
    return { index, doc, points, open: points.filter((p) => !p.settled).length };
  });
  return { stale, files, total, open, confirmable, anyFix, anyZones: docs.some((d) => d.zones.length > 0) };
}

export function headline(t: Translate, view: PanelView): string {
  if (view.stale) return t('ckp.loading');
  if (view.total === 0) return t('ckp.all_ok');
  if (view.open === 0) return t('ckp.all_confirmed');
  return view.anyFix ? t('ckp.headline', { count: view.open }) : t('ckp.headline_fix', { count: view.open });
}

function sheetName(doc: DocSummary, id: string): string {
  return doc.inv.sheets.find((s) => s.id === id)?.name ?? id;
}

/** "column C of “Sheet”", or "column C" in a file of one sheet. */
export function whereText(t: Translate, doc: DocSummary, sheet: string, col: number): string {
  const letters = columnLetters(col);
  return doc.inv.sheets.length > 1 ? t('ckp.where', { col: letters, sheet: sheetName(doc, sheet) }) : t('ckp.where_one', { col: letters });
}

const quoted = (s: string) => `«${s}»`;

function findingArgs(t: Translate, doc: DocSummary, f: Finding) {
  const names: string[] = [];
  for (const id of (f.zones as string[] | undefined) ?? []) {
    const zone = doc.zones.find((z) => z.id === id);
    if (!zone) continue;
    const name = displayName(zone, doc.inv);
    if (!names.includes(name)) names.push(name);
  }
  const functions = (f.functions as string[] | undefined) ?? [];
  return {
    where: whereText(t, doc, f.sheet, f.col),
    count: typeof f.cells === 'number' ? f.cells : Array.isArray(f.cells) ? f.cells.length : 0,
    zones: names.join(', '),
    functions: functions.length ? functions.join(', ') : '\u2014',
  };
}

function cellsText(doc: DocSummary, r: Residual): string {
  const cells = (r.cells as { sheet?: string; ref?: string }[] | string[] | undefined) ?? [];
  return cells
    .map((c) => {
      if (typeof c === 'string') return c;
      const ref = c.ref ?? '';
      return doc.inv.sheets.length > 1 && c.sheet ? `${sheetName(doc, c.sheet)}!${ref}` : ref;
    })
    .join(', ');
}

/** The title and explanation of a point. */
export function pointTexts(t: Translate, point: CheckPoint, doc: DocSummary): { title: string; text: string } {
  const k = point.kind;
  const key = (part: 'title' | 'text', args?: Record<string, string | number>) => translateDynamic(t, `ckp.${k}.${part}`, args);
  if ('finding' in point) {
    const args = findingArgs(t, doc, point.finding);
    return { title: key('title', args), text: key('text', args) };
  }
  if ('pivot' in point) {
    const list = point.pivot as PivotItem[];
    const args = { count: list.length, columns: list.map((p) => quoted(p.column.label)).join(', ') };
    return { title: key('title', args), text: key('text', args) };
  }
  if ('cross' in point) {
    const list = point.cross as (LinkedColumn & { count?: number; label?: string })[];
    const count = list.reduce((sum, c) => sum + (c.count ?? 0), 0);
    const columns = list
      .map((c) => `${quoted(c.label ? c.label : t('ckp.where_one', { col: columnLetters(c.col) }))} (${c.count ?? 0})`)
      .join(', ');
    return { title: key('title', { count }), text: key('text', { count, columns }) };
  }
  if ('mentions' in point) {
    const list = point.mentions as OutsideMention[];
    const count = list.reduce((sum, m) => sum + m.count, 0);
    const columns = list.map((m) => `${whereText(t, doc, m.sheet, m.col)} (${m.count})`).join(', ');
    const cells = list
      .flatMap((m) => m.cells)
      .slice(0, 5)
      .map((c) => (doc.inv.sheets.length > 1 ? `${sheetName(doc, c.sheet)}!${c.ref}` : c.ref))
      .join(', ');
    const args = { count, columns, cells };
    return { title: key('title', args), text: key('text', args) };
  }
  if ('unvisited' in point) {
    const names = point.unvisited.map((id) => quoted(sheetName(doc, id))).join(', ');
    const args = { count: point.unvisited.length, names };
    return { title: key('title', args), text: key('text', args) };
  }
  if ('uncovered' in point) {
    const list = point.uncovered as SuggestedColumn[];
    const several = doc.inv.sheets.length > 1;
    const names = list
      .map((u) => (several ? `${u.sheet.name}: ${u.column.label ?? ''}` : quoted(u.column.label ?? '')))
      .join(', ');
    const args = { count: list.length, names };
    return { title: key('title', args), text: key('text', args) };
  }
  if ('sheets' in point) {
    const args = { count: point.sheets.length };
    return { title: key('title', args), text: key('text', args) };
  }
  if ('residual' in point) {
    const r = point.residual;
    if (k === 'literal') {
      const args = { count: r.mentions ?? 0, cells: cellsText(doc, r) };
      return { title: key('title', args), text: key('text', args) };
    }
    if (k === 'residual') {
      const partKey = `residual.${r.code}`;
      const label = translateDynamic(t, partKey);
      const part = label === partKey ? r.code : label;
      return { title: key('title', { part, count: r.mentions ?? 0 }), text: key('text') };
    }
    return { title: key('title', { count: r.count }), text: key('text') };
  }
  return { title: key('title'), text: key('text') };
}
