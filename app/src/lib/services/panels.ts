// What the zones panel and the inspector show of a zone: its references, the
// kinds of the columns it spans, whether it holds text (and so offers the
// text strategies), and how its values will be replaced.
import type { Inventory } from '../api/types';
import { a1, type CellRect, type Zone } from '../zones/model';

export type Family = 'names' | 'places' | 'emails' | 'codes' | 'numbers' | 'dates' | 'free_text' | 'kept' | 'labels';

const FAMILY: Record<string, Family> = {
  person_name: 'names',
  place: 'places',
  email: 'emails',
  code: 'codes',
  phone: 'codes',
  iban: 'codes',
  number: 'numbers',
  currency: 'numbers',
  percent: 'numbers',
  date: 'dates',
  datetime: 'dates',
  free_text: 'free_text',
  boolean: 'kept',
  error: 'kept',
  time: 'kept',
  empty: 'kept',
};

const NOT_TEXT = new Set(['number', 'currency', 'percent', 'date', 'datetime', 'boolean', 'time', 'error', 'empty']);

export const familyOf = (kind: string): Family => FAMILY[kind] ?? 'labels';

/** The kinds of every column the zone's rectangles span, each once, in rectangle and column order. */
export function zoneKinds(zone: Zone, inv: Inventory): string[] {
  const out: string[] = [];
  for (const r of zone.rects) {
    const columns = inv.sheets.find((s) => s.id === r.sheet)?.columns;
    if (!columns) continue;
    for (let c = r.col1; c <= r.col2; c++) {
      const kind = columns.find((x) => x.col === c)?.kind;
      if (kind && !out.includes(kind)) out.push(kind);
    }
  }
  return out;
}

/** Whether the text strategies apply: no known kind, or some kind that is not a number, date or kept value. */
export function hasText(kinds: readonly string[]): boolean {
  return kinds.length === 0 || kinds.some((k) => !NOT_TEXT.has(k));
}

/** The lines saying how the values are replaced, or none when the strategy says it. */
export function familyLines(zone: Zone, kinds: readonly string[]): Family[] {
  if (zone.text !== 'auto' && hasText(kinds)) return [];
  if (kinds.length === 0) return ['labels'];
  const out: Family[] = [];
  for (const k of kinds) {
    const f = familyOf(k);
    if (!out.includes(f)) out.push(f);
  }
  return out;
}

/** Whether the fake-values language is offered. */
export const showsLanguage = (zone: Zone, kinds: readonly string[]): boolean =>
  hasText(kinds) && (zone.text === 'auto' || zone.text === 'realistic');

const sheetName = (inv: Inventory, id: string): string => inv.sheets.find((s) => s.id === id)?.name ?? id;

/** One rectangle's reference, with the sheet's name when it is needed to tell sheets apart. */
export const rectRef = (r: CellRect, inv: Inventory, withSheet: boolean): string =>
  withSheet ? `${sheetName(inv, r.sheet)}!${a1(r)}` : a1(r);

/** The zone card's references: sheet names when the zone spans sheets or the file has several. */
export function zoneRefs(zone: Zone, inv: Inventory): string {
  const sheets = new Set(zone.rects.map((r) => r.sheet));
  const withSheet = sheets.size > 1 || inv.sheets.length > 1;
  return zone.rects.map((r) => rectRef(r, inv, withSheet)).join(', ');
}

/** The names of the sheets a zone lies on, each once. */
export function zoneSheets(zone: Zone, inv: Inventory): string[] {
  const out: string[] = [];
  for (const r of zone.rects) {
    const n = sheetName(inv, r.sheet);
    if (!out.includes(n)) out.push(n);
  }
  return out;
}

export interface TableView {
  id: string;
  sheet: string;
  name: string;
  row1: number;
  col1: number;
  row2: number;
  col2: number;
  columns: string[];
}

/** Every table of the file, in inventory order. */
export function fileTables(inv: Inventory): TableView[] {
  const out: TableView[] = [];
  for (const s of inv.sheets) {
    for (const raw of (s.tables ?? []) as Partial<TableView>[]) {
      if (typeof raw?.row1 !== 'number' || typeof raw.col1 !== 'number' || typeof raw.row2 !== 'number' || typeof raw.col2 !== 'number') continue;
      out.push({
        id: String(raw.id ?? ''),
        sheet: s.id,
        name: String(raw.name ?? ''),
        row1: raw.row1,
        col1: raw.col1,
        row2: raw.row2,
        col2: raw.col2,
        columns: Array.isArray(raw.columns) ? raw.columns.map((c) => String(c ?? '')) : [],
      });
    }
  }
  return out;
}

export const tableRect = (t: TableView): CellRect => ({ sheet: t.sheet, row1: t.row1, col1: t.col1, row2: t.row2, col2: t.col2 });
