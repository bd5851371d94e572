// The test bench's rules that do not depend on the page: which sheets get a
// tab, the selection keys, cell references, row pages and following a job.
import type { Api } from './api/api';
import type { Inventory, JobSnapshot, RangeTarget, SheetInfo } from './api/types';

export const PAGE_ROWS = 200;
export const POLL_MS = 500;

/** Sheets shown as tabs: worksheets only for .xlsx, every sheet otherwise. */
export function sheetsWithTab(inv: Inventory): SheetInfo[] {
  return inv.format === 'xlsx' ? inv.sheets.filter((s) => s.kind === 'worksheet') : inv.sheets;
}

export function columnKey(sheet: string, col: number): string {
  return `${sheet}:${col}`;
}

/** A key back into its column; sheet ids may hold ":" themselves. */
export function keyToColumn(key: string): { sheet: string; col: number } {
  const at = key.lastIndexOf(':');
  return { sheet: key.slice(0, at), col: Number(key.slice(at + 1)) };
}

/** Every column the analysis suggests, in every sheet. */
export function suggestedKeys(inv: Inventory): Set<string> {
  const keys = new Set<string>();
  for (const sheet of inv.sheets) {
    for (const column of sheet.columns ?? []) if (column.suggested) keys.add(columnKey(sheet.id, column.col));
  }
  return keys;
}

/** Column letters: 1 = A, 26 = Z, 27 = AA. */
export function columnLetters(col: number): string {
  let out = '';
  for (let n = col; n > 0; n = Math.floor((n - 1) / 26)) out = String.fromCharCode(65 + ((n - 1) % 26)) + out;
  return out;
}

export function cellRef(row: number, col: number): string {
  return columnLetters(col) + String(row);
}

/** The range with its corners in order. */
export function orderRange(sheet: string, a: { row: number; col: number }, b: { row: number; col: number }): RangeTarget {
  return {
    sheet,
    row1: Math.min(a.row, b.row),
    col1: Math.min(a.col, b.col),
    row2: Math.max(a.row, b.row),
    col2: Math.max(a.col, b.col),
  };
}

/** "Sheet!B3" or "Sheet!B3:D10". */
export function rangeLabel(sheetName: string, r: RangeTarget): string {
  const first = cellRef(r.row1, r.col1);
  const single = r.row1 === r.row2 && r.col1 === r.col2;
  return `${sheetName}!${single ? first : `${first}:${cellRef(r.row2, r.col2)}`}`;
}

function inside(r: RangeTarget, sheet: string, row: number, col: number): boolean {
  return r.sheet === sheet && row >= r.row1 && row <= r.row2 && col >= r.col1 && col <= r.col2;
}

/** Whether a cell of the shown sheet shows as selected: its column is ticked
 *  and it lies below the header row, or it is in a range or the one being
 *  dragged. */
export function cellSelected(
  sheet: SheetInfo,
  row: number,
  col: number,
  columns: ReadonlySet<string>,
  ranges: readonly RangeTarget[],
  drag: RangeTarget | null,
): boolean {
  if (columns.has(columnKey(sheet.id, col)) && row > (sheet.header_row ?? 0)) return true;
  if (drag && inside(drag, sheet.id, row, col)) return true;
  return ranges.some((r) => inside(r, sheet.id, row, col));
}

/** The loaded rows after a page arrived: cut to what the sheet holds from
 *  `start`, appended, or in place of the list for the first page. */
export function withPage(loaded: string[][], page: string[][], start: number, sheetRows: number): string[][] {
  const kept = page.slice(0, Math.max(0, sheetRows - start));
  return start === 0 ? kept : [...loaded, ...kept];
}

/** Polls a running job every 500 ms until it ends; `onSnapshot` sees each
 *  snapshot, the last is answered. */
export async function followJob(
  api: Pick<Api, 'job'>,
  first: JobSnapshot,
  onSnapshot: (s: JobSnapshot) => void,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<JobSnapshot> {
  let snapshot = first;
  onSnapshot(snapshot);
  while (snapshot.state === 'running') {
    await sleep(POLL_MS);
    snapshot = await api.job(snapshot.id);
    onSnapshot(snapshot);
  }
  return snapshot;
}
