// Check points: what must be settled before a file is exported, derived purely
// from its zones, inventory, pivot maps and the engine's last check and sample
// replies. A point's key lists what it is about, so a confirmation holds only
// while the point lists exactly the same items.
import type { CheckReply, Finding, Inventory, OutsideMention, PivotColumn, PivotMap, Residual } from '../api/types';
import { pivotZoned, type SuggestedColumn, type Zone } from './model';

export type { CheckReply, Finding, OutsideMention, Residual } from '../api/types';

export interface SampleReply {
  /** Sheets the engine proposes to rename, by id. */
  sheets?: string[] | Record<string, unknown>;
}

export interface LinkedColumn {
  sheet: string;
  col: number;
}

export interface PivotItem {
  map: PivotMap;
  column: PivotColumn;
}

export type CheckPoint =
  | { key: string; kind: 'no_zones'; fix: true }
  | { key: string; kind: string; fix: boolean; finding: Finding }
  | { key: string; kind: 'columns'; fix: false; uncovered: SuggestedColumn[] }
  | { key: string; kind: 'sheets'; fix: false; sheets: string[] }
  | { key: string; kind: string; fix: boolean; residual: Residual; choice?: 'images' | 'vba' }
  | { key: string; kind: 'cross'; fix: true; cross: LinkedColumn[] }
  | { key: string; kind: 'mentions'; fix: true; mentions: OutsideMention[] }
  | { key: string; kind: 'pivot'; fix: true; pivot: PivotItem[] }
  | { key: string; kind: 'unvisited'; fix: false; unvisited: string[] };

export interface CheckInputs {
  zones: readonly Zone[];
  inventory: Inventory | null;
  pivots: readonly PivotMap[];
  check: CheckReply | null;
  samples: SampleReply | null;
  uncovered: readonly SuggestedColumn[];
  /** Worksheets with rows that were never shown, by id. */
  unvisited: readonly string[];
  /** This file's columns that the linked-files check lists. */
  cross: readonly LinkedColumn[];
  severalFiles: boolean;
}

export const KIND_ORDER = [
  'no_zones', 'inside', 'lookup', 'mentions', 'cross', 'pivot', 'columns', 'unvisited', 'literal', 'residual',
  'data_model', 'text', 'match', 'sheets', 'images', 'vba', 'embedded', 'connections',
] as const;

const SKIPPED_RESIDUALS = new Set(['hidden_sheet', 'hidden_rows_columns', 'sensitive_outside_zones']);

function renamedSheets(samples: SampleReply | null, inv: Inventory | null): string[] {
  const proposed = samples?.sheets;
  if (!proposed) return [];
  const ids = new Set(Array.isArray(proposed) ? proposed : Object.keys(proposed));
  return (inv?.sheets ?? []).map((s) => s.id).filter((id) => ids.has(id));
}

function residualPoint(r: Residual): CheckPoint | null {
  if (r.always === true || SKIPPED_RESIDUALS.has(r.code) || !(r.count > 0)) return null;
  const mentions = r.mentions ?? 0;
  switch (r.code) {
    case 'images':
      return { key: 'images', kind: 'images', fix: false, choice: 'images', residual: r };
    case 'vba_code':
      return { key: 'vba', kind: 'vba', fix: false, choice: 'vba', residual: r };
    case 'embedded_objects':
      return { key: 'embedded', kind: 'embedded', fix: false, residual: r };
    case 'data_model':
      return { key: 'data_model', kind: 'data_model', fix: true, residual: r };
    case 'connections':
      return { key: 'connections', kind: 'connections', fix: false, residual: r };
    case 'literal_constant_formula':
      return mentions > 0 ? { key: 'literal', kind: 'literal', fix: true, residual: r } : null;
    default:
      return !r.cleanable && mentions > 0 ? { key: `residual:${r.code}`, kind: 'residual', fix: true, residual: r } : null;
  }
}

export function checkPoints(input: CheckInputs): CheckPoint[] {
  if (input.zones.length === 0) {
    return input.severalFiles ? [{ key: 'no_zones', kind: 'no_zones', fix: true }] : [];
  }
  const points: CheckPoint[] = [];
  for (const f of input.check?.findings ?? []) {
    points.push({ key: `${f.kind}:${f.sheet}:${f.col}`, kind: f.kind, fix: f.kind === 'inside' || f.kind === 'lookup', finding: f });
  }
  if (input.uncovered.length) {
    const items = input.uncovered.map((u) => `${u.sheet.id}.${u.column.col}`).join(',');
    points.push({ key: `columns:${items}`, kind: 'columns', fix: false, uncovered: [...input.uncovered] });
  }
  if (input.inventory?.format !== 'csv') {
    const sheets = renamedSheets(input.samples, input.inventory);
    if (sheets.length) points.push({ key: `sheets:${sheets.join(',')}`, kind: 'sheets', fix: false, sheets });
  }
  for (const r of input.check?.residuals ?? []) {
    const p = residualPoint(r);
    if (p) points.push(p);
  }
  const outside = (input.check?.outside ?? []).filter((m) => m.count > 0);
  if (outside.length) {
    const items = outside.map((m) => `${m.sheet}.${m.col}`).join(',');
    points.push({ key: `mentions:${items}`, kind: 'mentions', fix: true, mentions: outside });
  }
  if (input.cross.length) {
    const items = input.cross.map((c) => `${c.sheet}.${c.col}`).join(',');
    points.push({ key: `cross:${items}`, kind: 'cross', fix: true, cross: [...input.cross] });
  }
  const partly: PivotItem[] = [];
  for (const map of input.pivots) {
    for (const column of map.columns) {
      if (pivotZoned(input.zones, map, column, input.inventory) === 'part') partly.push({ map, column });
    }
  }
  if (partly.length) {
    const items = partly.map((p) => `${p.map.sheet}.${p.column.real1}.${p.column.col}`).join(',');
    points.push({ key: `pivot:${items}`, kind: 'pivot', fix: true, pivot: partly });
  }
  if (input.unvisited.length) {
    points.push({ key: `unvisited:${input.unvisited.join(',')}`, kind: 'unvisited', fix: false, unvisited: [...input.unvisited] });
  }
  const rank = (k: string) => {
    const i = (KIND_ORDER as readonly string[]).indexOf(k);
    return i < 0 ? KIND_ORDER.length : i;
  };
  // Array.prototype.sort is stable, so points keep their order within a kind.
  return points.sort((a, b) => rank(a.kind) - rank(b.kind));
}

export function isSettled(
  point: CheckPoint,
  confirmations: Readonly<Record<string, boolean>>,
  cleanChoices: Readonly<Record<string, boolean>>,
): boolean {
  if (point.kind === 'no_zones') return false;
  const choice = 'choice' in point ? point.choice : undefined;
  if (choice === 'images') return Object.hasOwn(cleanChoices, 'images');
  if (choice === 'vba') return Object.hasOwn(cleanChoices, 'vba_code');
  return confirmations[point.key] === true;
}

export const openPointCount = (
  points: readonly CheckPoint[],
  confirmations: Readonly<Record<string, boolean>>,
  cleanChoices: Readonly<Record<string, boolean>>,
): number => points.filter((p) => !isSettled(p, confirmations, cleanChoices)).length;

export const cleanableResiduals = (check: CheckReply | null): Residual[] =>
  (check?.residuals ?? []).filter(
    (r) => r.cleanable === true && r.always !== true && r.code !== 'images' && r.code !== 'vba_code' && r.count > 0,
  );

export const allResidualsHarmless = (check: CheckReply | null): boolean =>
  (check?.residuals ?? []).every((r) => r.always === true || SKIPPED_RESIDUALS.has(r.code) || !r.mentions);

/** Whether the residual's cleanup goes with the export: the user's choice,
 *  else the engine's recommendation; a place that holds zone values counts as
 *  recommended, as the engine refuses an export that keeps it. */
export const cleanupChosen = (r: Residual, cleanChoice: Readonly<Record<string, boolean>>): boolean =>
  Object.hasOwn(cleanChoice, r.code) ? cleanChoice[r.code] === true : r.recommended === true || !!r.refusal;

/** A cleanup left out while its place holds zone values: the export is refused. */
export const refusedWithout = (r: Residual, cleanChoice: Readonly<Record<string, boolean>>): boolean =>
  !!r.refusal && r.cleanable === true && r.always !== true && !cleanupChosen(r, cleanChoice);
