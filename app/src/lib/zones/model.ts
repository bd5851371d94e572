// The zone model: what is to be anonymised in one open file, as an ordered list
// of zones, and everything derived from it. Pure and synchronous; every edit
// builds a new list, so the undo history can keep whole lists and the main
// window can tell a changed list from an unchanged one by identity.
import type { ColumnInfo, Inventory, PivotColumn, PivotMap, SheetInfo } from '../api/types';

export type { PivotColumn, PivotMap } from '../api/types';

export type Whole = 'column' | 'row';

export interface CellRect {
  sheet: string;
  row1: number;
  row2: number;
  col1: number;
  col2: number;
  whole?: Whole;
  /** A whole column's header row as the user chose it (0: none); absent: the engine's guess. */
  header?: number;
}

export type TextStrategy = 'auto' | 'realistic' | 'placeholder' | 'pattern';
export type FakeLanguage = 'auto' | 'it' | 'en' | 'es' | 'fr' | 'pt' | 'de';

export interface Zone {
  id: string;
  name: string;
  tint: number;
  rects: CellRect[];
  suggested: boolean;
  text: TextStrategy;
  lang: FakeLanguage;
  exact: boolean;
}

export type Selection = CellRect[];

export interface ZoneFields {
  zone: string;
  text?: TextStrategy;
  lang?: FakeLanguage;
  exact?: true;
}
export type PlanColumn = { sheet: string; col: number; header_row?: number | 'none' } & ZoneFields;
export type PlanRange = { sheet: string; row1: number; col1: number; row2: number; col2: number } & ZoneFields;
export interface ZonePlan {
  columns: PlanColumn[];
  ranges: PlanRange[];
}

/** The dimensions the model reads from an inventory sheet. */
export type SheetDims = Pick<SheetInfo, 'rows' | 'cols' | 'header_row' | 'header_chosen'>;

export const TINTS = 6;

// ---------------------------------------------------------------- rectangles

export function normalise(r: CellRect): CellRect {
  const out: CellRect = {
    sheet: r.sheet,
    row1: Math.min(r.row1, r.row2),
    row2: Math.max(r.row1, r.row2),
    col1: Math.min(r.col1, r.col2),
    col2: Math.max(r.col1, r.col2),
  };
  if (r.whole) out.whole = r.whole;
  if (r.header !== undefined) out.header = r.header;
  return out;
}

export function firstDataRow(dims: SheetDims): number {
  const h = dims.header_row ?? 0;
  return h > 0 ? h + 1 : 1;
}

export const containsCell = (r: CellRect, sheet: string, row: number, col: number): boolean =>
  r.sheet === sheet && r.row1 <= row && row <= r.row2 && r.col1 <= col && col <= r.col2;

export const containsRect = (a: CellRect, b: CellRect): boolean =>
  a.sheet === b.sheet && a.row1 <= b.row1 && b.row2 <= a.row2 && a.col1 <= b.col1 && b.col2 <= a.col2;

export const overlaps = (a: CellRect, b: CellRect): boolean =>
  a.sheet === b.sheet && a.row1 <= b.row2 && b.row1 <= a.row2 && a.col1 <= b.col2 && b.col1 <= a.col2;

/** A minus B: A alone when they do not meet, else up to four pieces (top, bottom, left, right). */
export function subtract(a: CellRect, b: CellRect): CellRect[] {
  if (!overlaps(a, b)) return [{ ...a }];
  const pieces: CellRect[] = [];
  const midTop = Math.max(a.row1, b.row1);
  const midBottom = Math.min(a.row2, b.row2);
  const spansAllRows = midTop === a.row1 && midBottom === a.row2;
  const piece = (row1: number, row2: number, col1: number, col2: number, side: boolean) => {
    if (row1 > row2 || col1 > col2) return;
    const p: CellRect = { sheet: a.sheet, row1, row2, col1, col2 };
    if (a.whole === 'column' && side && spansAllRows) {
      p.whole = 'column';
      if (a.header !== undefined) p.header = a.header;
    }
    if (a.whole === 'row' && !side) p.whole = 'row';
    pieces.push(p);
  };
  piece(a.row1, b.row1 - 1, a.col1, a.col2, false);
  piece(b.row2 + 1, a.row2, a.col1, a.col2, false);
  piece(midTop, midBottom, a.col1, b.col1 - 1, true);
  piece(midTop, midBottom, b.col2 + 1, a.col2, true);
  return pieces;
}

/** Cells of the union of the rectangles, counted by bands of rows. */
export function cellCount(rects: readonly CellRect[]): number {
  if (rects.length === 0) return 0;
  if (rects.length === 1) return (rects[0].row2 - rects[0].row1 + 1) * (rects[0].col2 - rects[0].col1 + 1);
  const bySheet = new Map<string, CellRect[]>();
  for (const r of rects) {
    const list = bySheet.get(r.sheet);
    if (list) list.push(r);
    else bySheet.set(r.sheet, [r]);
  }
  let total = 0;
  for (const list of bySheet.values()) {
    const breaks = [...new Set(list.flatMap((r) => [r.row1, r.row2 + 1]))].sort((x, y) => x - y);
    for (let i = 0; i + 1 < breaks.length; i++) {
      const top = breaks[i];
      const height = breaks[i + 1] - top;
      const spans = list
        .filter((r) => r.row1 <= top && top <= r.row2)
        .map((r) => [r.col1, r.col2] as [number, number])
        .sort((x, y) => x[0] - y[0]);
      let width = 0;
      let cur: [number, number] | null = null;
      for (const s of spans) {
        if (cur && s[0] <= cur[1] + 1) {
          cur[1] = Math.max(cur[1], s[1]);
        } else {
          if (cur) width += cur[1] - cur[0] + 1;
          cur = [s[0], s[1]];
        }
      }
      if (cur) width += cur[1] - cur[0] + 1;
      total += width * height;
    }
  }
  return total;
}

export function wholeColumns(sheet: string, c1: number, c2: number, dims: SheetDims): CellRect {
  const first = firstDataRow(dims);
  const rect: CellRect = { ...normalise({ sheet, row1: first, row2: Math.max(dims.rows, first), col1: c1, col2: c2 }), whole: 'column' };
  if (dims.header_chosen) rect.header = dims.header_row ?? 0;
  return rect;
}

/** The user's header row (0: none) for one sheet: the inventory shows it instead
 *  of the guess, and the sheet's whole columns start below it and carry it to
 *  the engine. */
export function chooseHeaderRow(
  zones: readonly Zone[],
  inv: Inventory,
  sheetId: string,
  row: number,
): { zones: Zone[]; inv: Inventory } {
  const sheets = inv.sheets.map((s) => (s.id === sheetId ? { ...s, header_row: row, header_chosen: true } : s));
  const dims = sheets.find((s) => s.id === sheetId);
  if (!dims) return { zones: [...zones], inv };
  const first = firstDataRow(dims);
  const next = zones.map((z) => {
    if (!z.rects.some((r) => r.sheet === sheetId && r.whole === 'column')) return z;
    const rects = z.rects.map((r) =>
      r.sheet === sheetId && r.whole === 'column'
        ? { ...r, row1: first, row2: Math.max(dims.rows, first), header: row }
        : r,
    );
    return { ...z, rects };
  });
  return { zones: next, inv: { ...inv, sheets } };
}

export function wholeRows(sheet: string, r1: number, r2: number, dims: SheetDims): CellRect {
  return { ...normalise({ sheet, row1: r1, row2: r2, col1: 1, col2: Math.max(dims.cols, 1) }), whole: 'row' };
}

export interface Cell {
  row: number;
  col: number;
}

export function between(sheet: string, a: Cell, b: Cell = a): CellRect {
  return normalise({ sheet, row1: a.row, row2: b.row, col1: a.col, col2: b.col });
}

export function clampCell(cell: Cell, dims: SheetDims): Cell {
  const clamp = (v: number, hi: number) => Math.min(Math.max(v, 1), Math.max(hi, 1));
  return { row: clamp(cell.row, dims.rows), col: clamp(cell.col, dims.cols) };
}

export const moveCell = (cell: Cell, dRow: number, dCol: number, dims: SheetDims): Cell =>
  clampCell({ row: cell.row + dRow, col: cell.col + dCol }, dims);

// ---------------------------------------------------------------- references

export function columnLetters(col: number): string {
  let out = '';
  let n = Math.floor(col);
  while (n > 0) {
    const rem = (n - 1) % 26;
    out = String.fromCharCode(65 + rem) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

export function a1(r: CellRect): string {
  if (r.whole === 'column') {
    return r.col1 === r.col2 ? columnLetters(r.col1) : `${columnLetters(r.col1)}:${columnLetters(r.col2)}`;
  }
  if (r.whole === 'row') return r.row1 === r.row2 ? `${r.row1}` : `${r.row1}:${r.row2}`;
  const tl = `${columnLetters(r.col1)}${r.row1}`;
  if (r.row1 === r.row2 && r.col1 === r.col2) return tl;
  return `${tl}:${columnLetters(r.col2)}${r.row2}`;
}

const A1_CELL = /^([A-Z]{1,3})([0-9]{1,7})$/;

/** A cell reference such as B7; null for anything else (lower case, four letters, eight digits). */
export function parseA1(text: string): Cell | null {
  const m = A1_CELL.exec(text);
  if (!m) return null;
  let col = 0;
  for (const ch of m[1]) col = col * 26 + (ch.charCodeAt(0) - 64);
  return { row: Number(m[2]), col };
}

// ---------------------------------------------------------------- zones

// Ids must be unique for the life of the page; the counter is never reset.
let zoneCounter = 0;
function newZoneId(): string {
  zoneCounter += 1;
  return `zone-${Date.now().toString(36)}-${zoneCounter}`;
}

export function nextTint(zones: readonly Zone[]): number {
  const used = new Set(zones.map((z) => z.tint));
  for (let t = 0; t < TINTS; t++) if (!used.has(t)) return t;
  return zones.length % TINTS;
}

export function makeZone(rects: readonly CellRect[], list: readonly Zone[], suggested = false): Zone {
  return {
    id: newZoneId(),
    name: '',
    tint: nextTint(list),
    rects: rects.map(normalise),
    suggested,
    text: 'auto',
    lang: 'auto',
    exact: false,
  };
}

function sheetOf(inv: Inventory | null | undefined, id: string): SheetInfo | undefined {
  return inv?.sheets.find((s) => s.id === id);
}

export function displayName(zone: Zone, inv: Inventory | null | undefined): string {
  const name = zone.name.trim();
  if (name) return name;
  const labels: string[] = [];
  for (const r of zone.rects) {
    if (r.whole !== 'column') continue;
    const columns: ColumnInfo[] = sheetOf(inv, r.sheet)?.columns ?? [];
    for (let c = r.col1; c <= r.col2; c++) {
      const label = columns.find((x) => x.col === c)?.label?.trim();
      if (label && !labels.includes(label)) labels.push(label);
    }
  }
  if (labels.length) return labels.join(', ');
  return zone.rects.map(a1).join(', ');
}

export const zoneCellCount = (zone: Zone): number => cellCount(zone.rects);
export const totalCellCount = (zones: readonly Zone[]): number => cellCount(zones.flatMap((z) => z.rects));

export const zoneAt = (zones: readonly Zone[], sheet: string, row: number, col: number): Zone | undefined =>
  zones.find((z) => z.rects.some((r) => containsCell(r, sheet, row, col)));

export function isColumnCovered(zones: readonly Zone[], sheet: string, col: number, dims: SheetDims): boolean {
  const first = firstDataRow(dims);
  const last = Math.max(dims.rows, first);
  return zones.some((z) =>
    z.rects.some((r) => r.sheet === sheet && r.col1 <= col && col <= r.col2 && r.row1 <= first && r.row2 >= last),
  );
}

export interface SuggestedColumn {
  sheet: SheetInfo;
  column: ColumnInfo;
}

export function uncoveredSuggested(zones: readonly Zone[], inv: Inventory | null | undefined): SuggestedColumn[] {
  const out: SuggestedColumn[] = [];
  for (const sheet of inv?.sheets ?? []) {
    for (const column of sheet.columns ?? []) {
      if (column.suggested === true && !isColumnCovered(zones, sheet.id, column.col, sheet)) out.push({ sheet, column });
    }
  }
  return out;
}

export function zonesFromSuggestions(zones: readonly Zone[], inv: Inventory | null | undefined): Zone[] {
  const grown = [...zones];
  const made: Zone[] = [];
  for (const { sheet, column } of uncoveredSuggested(zones, inv)) {
    const z = makeZone([wholeColumns(sheet.id, column.col, column.col, sheet)], grown, true);
    grown.push(z);
    made.push(z);
  }
  return made;
}

// ---------------------------------------------------------------- edits

/** The outcome of an edit: the new list, the zone that becomes active (when one
 * does), and whether the selection is to be cleared. */
export interface EditResult {
  /** The same list object when the edit changed nothing. */
  zones: readonly Zone[];
  active?: string;
  /** The zone to open (inspector), when the edit opened an existing one. */
  open?: string;
  clearSelection: boolean;
}

function subtractFromZones(zones: readonly Zone[], cut: readonly CellRect[]): readonly Zone[] {
  const out: Zone[] = [];
  let any = false;
  for (const z of zones) {
    let rects = z.rects;
    let changed = false;
    for (const c of cut) {
      if (!rects.some((r) => overlaps(r, c))) continue;
      changed = true;
      rects = rects.flatMap((r) => subtract(r, c));
    }
    any ||= changed;
    if (!changed) out.push(z);
    else if (rects.length) out.push({ ...z, rects });
  }
  return any ? out : zones;
}

/** The pivot view shown, when the grid shows one: its map and its number of view rows. */
export interface PivotView {
  map: PivotMap;
  rows: number;
}

export function createFromSelection(
  zones: readonly Zone[],
  selection: Selection,
  inv: Inventory | null | undefined,
  pivot?: PivotView,
): EditResult {
  if (selection.length === 0) return { zones, clearSelection: false };
  if (pivot) {
    const cols = selectedPivotColumns(pivot.map, selection);
    if (cols.length) return { ...addPivotColumns(zones, pivot.map, cols, inv), clearSelection: true };
  }
  const owner = zones.find((z) => selection.every((s) => z.rects.some((r) => containsRect(r, s))));
  if (owner) return { zones, active: owner.id, open: owner.id, clearSelection: true };
  const zone = makeZone(selection, zones);
  return { zones: [...zones, zone], active: zone.id, clearSelection: true };
}

export function removeSelection(
  zones: readonly Zone[],
  selection: Selection,
  inv: Inventory | null | undefined,
  pivot?: PivotView,
): EditResult {
  if (pivot) {
    const cols = selectedPivotColumns(pivot.map, selection);
    if (cols.length) return { zones: removePivotColumns(zones, pivot.map, cols, inv), clearSelection: true };
  }
  return { zones: subtractFromZones(zones, selection), clearSelection: true };
}

export function toggleColumn(
  zones: readonly Zone[],
  sheet: string,
  col: number,
  inv: Inventory | null | undefined,
  pivot?: PivotView,
): EditResult {
  if (pivot && pivot.map.sheet === sheet) {
    const p = pivot.map.columns[col - pivot.map.first_col];
    if (p) {
      const next = pivotZoned(zones, pivot.map, p, inv) === 'full'
        ? { zones: removePivotColumns(zones, pivot.map, [p], inv) }
        : addPivotColumns(zones, pivot.map, [p], inv);
      return { ...next, clearSelection: true };
    }
  }
  const dims = sheetOf(inv, sheet);
  if (!dims) return { zones, clearSelection: true };
  const r = wholeColumns(sheet, col, col, dims);
  if (zones.some((z) => z.rects.some((x) => overlaps(x, r)))) {
    return { zones: subtractFromZones(zones, [r]), clearSelection: true };
  }
  const zone = makeZone([r], zones);
  return { zones: [...zones, zone], active: zone.id, clearSelection: true };
}

export const addUncoveredSuggested = (zones: readonly Zone[], inv: Inventory | null | undefined): Zone[] => [
  ...zones,
  ...zonesFromSuggestions(zones, inv),
];

export function addListedColumns(
  zones: readonly Zone[],
  listed: readonly { sheet: string; col: number }[],
  inv: Inventory | null | undefined,
): Zone[] {
  const out = [...zones];
  for (const { sheet, col } of listed) {
    const dims = sheetOf(inv, sheet);
    if (dims) out.push(makeZone([wholeColumns(sheet, col, col, dims)], out));
  }
  return out;
}

export type ZoneChange =
  | { kind: 'rename'; name: string }
  | { kind: 'text'; text: TextStrategy }
  | { kind: 'lang'; lang: FakeLanguage }
  | { kind: 'exact'; exact: boolean }
  | { kind: 'add_selection'; selection: Selection }
  | { kind: 'remove_rect'; index: number }
  | { kind: 'delete' };

export function updateZone(zones: readonly Zone[], id: string, change: ZoneChange): EditResult {
  let clearSelection = false;
  const out: Zone[] = [];
  for (const z of zones) {
    if (z.id !== id) {
      out.push(z);
      continue;
    }
    let copy: Zone | null;
    switch (change.kind) {
      case 'rename':
        copy = { ...z, name: change.name.trim() };
        break;
      case 'text':
        copy = { ...z, text: change.text };
        break;
      case 'lang':
        copy = { ...z, lang: change.lang };
        break;
      case 'exact':
        copy = { ...z, exact: change.exact };
        break;
      case 'add_selection':
        copy = { ...z, rects: [...z.rects, ...change.selection.map(normalise)], suggested: false };
        clearSelection = true;
        break;
      case 'remove_rect':
        copy = { ...z, rects: z.rects.filter((_, i) => i !== change.index) };
        break;
      case 'delete':
        copy = null;
        break;
    }
    if (copy && copy.rects.length) out.push(copy);
  }
  return { zones: out, clearSelection };
}

export interface ProfileZone {
  name?: string;
  text?: TextStrategy;
  lang?: FakeLanguage;
  exact?: boolean;
  rects: CellRect[];
}

export function applyProfile(profileZones: readonly ProfileZone[]): EditResult {
  const out: Zone[] = [];
  for (const p of profileZones) {
    if (!p.rects.length) continue;
    const z = makeZone(p.rects, out);
    out.push({ ...z, name: (p.name ?? '').trim(), text: p.text ?? 'auto', lang: p.lang ?? 'auto', exact: p.exact ?? false });
  }
  return { zones: out, clearSelection: true };
}

export const clearZones = (): Zone[] => [];

// ---------------------------------------------------------------- pivot views

export function pivotRects(map: PivotMap, p: PivotColumn, inv: Inventory | null | undefined): CellRect[] {
  const out: CellRect[] = [];
  const own = sheetOf(inv, map.sheet);
  if (own) out.push(wholeColumns(map.sheet, p.real1, p.real2, own));
  const source = p.sheet === null ? undefined : sheetOf(inv, p.sheet);
  if (source) out.push(wholeColumns(source.id, p.col, p.col, source));
  return out;
}

export function selectedPivotColumns(map: PivotMap, selection: Selection): PivotColumn[] {
  const out: PivotColumn[] = [];
  for (const r of selection) {
    if (r.row2 > map.head_row) continue;
    for (let c = r.col1; c <= r.col2; c++) {
      const p = map.columns[c - map.first_col];
      if (p && !out.includes(p)) out.push(p);
    }
  }
  return out;
}

export function pivotZoned(
  zones: readonly Zone[],
  map: PivotMap,
  p: PivotColumn,
  inv: Inventory | null | undefined,
): 'full' | 'part' | 'none' {
  const rects = pivotRects(map, p, inv);
  const all = zones.flatMap((z) => z.rects);
  if (rects.every((r) => all.some((z) => containsRect(z, r)))) return 'full';
  return rects.some((r) => all.some((z) => overlaps(z, r))) ? 'part' : 'none';
}

export function addPivotColumns(
  zones: readonly Zone[],
  map: PivotMap,
  cols: readonly PivotColumn[],
  inv: Inventory | null | undefined,
): { zones: readonly Zone[]; active?: string } {
  const all = zones.flatMap((z) => z.rects);
  const missing = cols.flatMap((p) => pivotRects(map, p, inv)).filter((r) => !all.some((z) => containsRect(z, r)));
  if (!missing.length) return { zones };
  const kept = subtractFromZones(zones, missing);
  const zone = makeZone(missing, kept);
  return { zones: [...kept, zone], active: zone.id };
}

export const removePivotColumns = (
  zones: readonly Zone[],
  map: PivotMap,
  cols: readonly PivotColumn[],
  inv: Inventory | null | undefined,
): readonly Zone[] => subtractFromZones(zones, cols.flatMap((p) => pivotRects(map, p, inv)));

export function completePivotColumns(
  zones: readonly Zone[],
  maps: readonly PivotMap[],
  inv: Inventory | null | undefined,
): readonly Zone[] {
  let out = zones;
  for (const map of maps) {
    for (const p of map.columns) {
      if (pivotZoned(out, map, p, inv) === 'part') out = addPivotColumns(out, map, [p], inv).zones;
    }
  }
  return out;
}

/** The zones as a pivot view shows them: rows of the view, not of the sheet. */
export function pivotDisplayList(zones: readonly Zone[], view: PivotView, inv: Inventory | null | undefined): Zone[] {
  const { map } = view;
  const lastCol = map.first_col + map.columns.length - 1;
  const shown = zones.map((z) => ({
    ...z,
    rects: z.rects.filter((r) => !(r.sheet === map.sheet && r.col2 >= map.first_col && r.col1 <= lastCol)),
  }));
  map.columns.forEach((p, i) => {
    const rects = pivotRects(map, p, inv);
    const at = zones.findIndex((z) => z.rects.some((r) => rects.some((x) => overlaps(r, x))));
    if (at < 0) return;
    const col = map.first_col + i;
    shown[at].rects.push({
      sheet: map.sheet,
      row1: map.head_row + 1,
      row2: Math.max(view.rows, map.head_row + 1),
      col1: col,
      col2: col,
    });
  });
  return shown;
}

// ---------------------------------------------------------------- the plan

function zoneFields(z: Zone): ZoneFields {
  const f: ZoneFields = { zone: z.id };
  if (z.text !== 'auto') f.text = z.text;
  if (z.lang && z.lang !== 'auto') f.lang = z.lang;
  if (z.exact) f.exact = true;
  return f;
}

export function zonePlan(zones: readonly Zone[]): ZonePlan {
  const plan: ZonePlan = { columns: [], ranges: [] };
  const given = new Set<string>();
  for (const z of zones) {
    const fields = zoneFields(z);
    for (const r of z.rects) {
      if (r.whole === 'column') {
        for (let c = r.col1; c <= r.col2; c++) {
          const key = `${r.sheet}\u0000${c}`;
          if (given.has(key)) continue;
          given.add(key);
          const header: { header_row?: number | 'none' } = r.header === undefined ? {} : { header_row: r.header > 0 ? r.header : 'none' };
          plan.columns.push({ sheet: r.sheet, col: c, ...header, ...fields });
        }
      } else {
        plan.ranges.push({ sheet: r.sheet, row1: r.row1, col1: r.col1, row2: r.row2, col2: r.col2, ...fields });
      }
    }
  }
  return plan;
}

export const zonePlanOf = (zone: Zone): ZonePlan => zonePlan([zone]);

/** Saved zones taken over on reopening: those whose every rectangle names a sheet of the file. */
export function reopenedZones(saved: unknown, inv: Inventory): Zone[] {
  if (!Array.isArray(saved)) return [];
  const ids = new Set(inv.sheets.map((s) => s.id));
  return saved.filter(
    (z): z is Zone =>
      !!z &&
      typeof z === 'object' &&
      Array.isArray((z as Zone).rects) &&
      (z as Zone).rects.every((r) => !!r && typeof r === 'object' && ids.has(r.sheet)),
  );
}
