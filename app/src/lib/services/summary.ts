// Rules the Check panel and the Export dialog read from the per-file
// summaries (built by the main window, one per open file in tab order).
import type { ColumnTarget, CrossColumn, RangeTarget } from '../api/types';
import type { DocSummary } from './documents';
import {
  checkPoints,
  openPointCount,
  type CheckPoint,
  type CheckReply,
  type LinkedColumn,
} from '../zones/checks';
import { zonePlan, type Zone } from '../zones/model';

export type { DocSummary } from './documents';

/** The linked-files check's columns per file id, as the panel reads them. */
export type CrossResult = Record<string, CrossColumn[]>;

export function docPoints(doc: DocSummary, cross: CrossResult | null, several: boolean): CheckPoint[] {
  // The entries keep their label and count, which the panel shows.
  const linked: LinkedColumn[] = cross?.[doc.inv.fid] ?? [];
  return checkPoints({
    zones: doc.zones,
    inventory: doc.inv,
    pivots: doc.pivots,
    check: doc.check,
    samples: { sheets: doc.sheetProposals },
    uncovered: doc.uncovered,
    unvisited: doc.unvisited,
    cross: linked,
    severalFiles: several,
  });
}

export const docOpenCount = (doc: DocSummary, cross: CrossResult | null, several: boolean): number =>
  openPointCount(docPoints(doc, cross, several), doc.confirmed, doc.cleanChoice);

/** The file name without what follows its last dot. */
export function stem(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The name a sheet takes in the copy: the user's, else the proposal, else its own. */
export function sheetNameInCopy(doc: DocSummary, id: string, current: string): string {
  return doc.sheetNames[id] ?? doc.sheetProposals[id] ?? current;
}

export function renamedSheetCount(doc: DocSummary): number {
  let n = 0;
  for (const s of doc.inv.sheets) {
    const chosen = (doc.sheetNames[s.id] ?? doc.sheetProposals[s.id])?.trim();
    if (chosen && chosen !== s.name) n++;
  }
  return n;
}

/** A zone list's plan in the form the API object sends. */
export function wirePlan(zones: readonly Zone[]): { columns: ColumnTarget[]; ranges: RangeTarget[] } {
  const plan = zonePlan(zones);
  // The same objects: the plan's named fields are the options the targets carry.
  return { columns: plan.columns.map((c) => ({ ...c })), ranges: plan.ranges.map((r) => ({ ...r })) };
}
