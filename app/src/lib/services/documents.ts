// The record the main window keeps of every open file, and the rules over the
// set of open files: what a newly opened file starts with, which files carry
// unexported changes, which tab becomes active after a close, and the
// per-file summary the check and export dialogs work on.
import type { Inventory, SheetInfo } from '../api/types';
import type { CheckReply } from '../zones/checks';
import {
  reopenedZones,
  uncoveredSuggested,
  zonePlan,
  zonesFromSuggestions,
  type Cell,
  type CellRect,
  type PivotMap,
  type SuggestedColumn,
  type Zone,
} from '../zones/model';

export interface SamplePair {
  from: string;
  to: string;
}

export interface DocState {
  inv: Inventory;
  sheetId: string;
  visited: string[];
  cleanChoice: Record<string, boolean>;
  confirmed: Record<string, boolean>;
  zones: readonly Zone[];
  selection: CellRect[];
  cursor: Cell;
  activeZone: string | null;
  savedZones: string;
  check: CheckReply | null;
  samples: Record<string, SamplePair[]> | null;
  sheetProposals: Record<string, string>;
  sheetNames: Record<string, string>;
  planKey: string;
}

/** What an export stored for one file of its job, read back on reopening. */
export interface SavedFileState {
  zones?: unknown;
  confirmed?: unknown;
  cleanChoice?: unknown;
  sheetNames?: unknown;
  visited?: unknown;
}

function flagMap(value: unknown): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [k, v] of Object.entries(value)) if (typeof v === 'boolean') out[k] = v;
  return out;
}

function textMap(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [k, v] of Object.entries(value)) if (typeof v === 'string') out[k] = v;
  return out;
}

/** The sheet a file opens on: its first visible worksheet, else its first sheet. */
export function firstSheet(inv: Inventory): SheetInfo | undefined {
  return inv.sheets.find((s) => s.kind === 'worksheet' && s.state === 'visible') ?? inv.sheets[0];
}

export const zonesJson = (zones: readonly Zone[]): string => JSON.stringify(zones);

/** The state of a file just opened, with what its job saved when it is reopened. */
export function newDocState(inv: Inventory, saved?: SavedFileState | null): DocState {
  const sheetId = firstSheet(inv)?.id ?? '';
  const ids = new Set(inv.sheets.map((s) => s.id));
  const zones: readonly Zone[] =
    saved && Array.isArray(saved.zones) ? reopenedZones(saved.zones, inv) : zonesFromSuggestions([], inv);
  const savedVisited = saved && Array.isArray(saved.visited)
    ? saved.visited.filter((v): v is string => typeof v === 'string' && ids.has(v))
    : null;
  return {
    inv,
    sheetId,
    visited: savedVisited ?? (sheetId ? [sheetId] : []),
    cleanChoice: flagMap(saved?.cleanChoice),
    confirmed: flagMap(saved?.confirmed),
    zones,
    selection: [],
    cursor: { row: 1, col: 1 },
    activeZone: null,
    savedZones: zonesJson(zones),
    check: null,
    samples: null,
    sheetProposals: {},
    sheetNames: textMap(saved?.sheetNames),
    planKey: '',
  };
}

/** Whether a file's zones differ from those it had at opening or at its last export. */
export const isChanged = (doc: DocState): boolean => zonesJson(doc.zones) !== doc.savedZones;

export const anyChanged = (docs: readonly DocState[]): boolean => docs.some(isChanged);

/** The key a check answer is valid for: the zone plan's JSON and the language. */
export const planKeyOf = (zones: readonly Zone[], language: string): string => JSON.stringify(zonePlan(zones)) + language;

/** After closing tab `closed` of `count` tabs (count before the close). */
export function activeAfterClose(active: number, closed: number, count: number): number {
  const next = closed < active ? active - 1 : active;
  return Math.max(0, Math.min(next, count - 2));
}

/** The sheets the sheet bar lists: only worksheets of an xlsx workbook, every sheet otherwise. */
export function barSheets(inv: Inventory): SheetInfo[] {
  return inv.format === 'xlsx' ? inv.sheets.filter((s) => s.kind === 'worksheet') : inv.sheets;
}

export interface DocSummary {
  inv: Inventory;
  zones: readonly Zone[];
  check: CheckReply | null;
  samples: Record<string, SamplePair[]> | null;
  cleanChoice: Record<string, boolean>;
  confirmed: Record<string, boolean>;
  sheetProposals: Record<string, string>;
  sheetNames: Record<string, string>;
  pivots: readonly PivotMap[];
  uncovered: SuggestedColumn[];
  fresh: boolean;
  unvisited: string[];
  visitedNames: string[];
}

export function summarise(doc: DocState, pivots: readonly PivotMap[], language: string): DocSummary {
  const visited = new Set(doc.visited);
  return {
    inv: doc.inv,
    zones: doc.zones,
    check: doc.check,
    samples: doc.samples,
    cleanChoice: doc.cleanChoice,
    confirmed: doc.confirmed,
    sheetProposals: doc.sheetProposals,
    sheetNames: doc.sheetNames,
    pivots,
    uncovered: uncoveredSuggested(doc.zones, doc.inv),
    fresh: doc.zones.length === 0 || (doc.check !== null && doc.planKey === planKeyOf(doc.zones, language)),
    unvisited: doc.inv.sheets.filter((s) => s.kind === 'worksheet' && s.rows > 0 && !visited.has(s.id)).map((s) => s.id),
    visitedNames: doc.inv.sheets.filter((s) => visited.has(s.id)).map((s) => s.name),
  };
}

/** The last component of a path, whichever separator it uses. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}
