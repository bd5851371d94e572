// The open files of the main window and the active one. Each file's record
// (documents.ts) is replaced whole on every change, so views re-read only
// what changed. Switching files or sheets is told to the owner, which closes
// what belonged to the place left and asks what the place shown needs.
import type { Inventory } from '../../api/types';
import type { Cell, CellRect } from '../../zones/model';
import { activeAfterClose, anyChanged, newDocState, type DocState, type SavedFileState } from '../documents';

export interface TabsHooks {
  now: () => number;
  /** Another file became the active one. */
  switched: () => void;
  /** The active file shows another sheet. */
  sheetShown: () => void;
}

export class Tabs {
  docs = $state.raw<DocState[]>([]);
  active = $state(0);
  /** The cell the grid scrolls into view; `n` makes every request a new one. */
  reveal = $state.raw<{ row: number; col: number; n: number } | null>(null);

  constructor(private readonly hooks: TabsHooks) {}

  get doc(): DocState | undefined {
    return this.docs[this.active];
  }
  get fileOpen(): boolean {
    return this.docs.length > 0;
  }
  /** Whether some file carries zones changed since its export. */
  get unsaved(): boolean {
    return anyChanged(this.docs);
  }
  get anyZones(): boolean {
    return this.docs.some((d) => d.zones.length > 0);
  }

  indexOf(fid: string): number {
    return this.docs.findIndex((d) => d.inv.fid === fid);
  }

  /** Replaces the active file's record; the view re-reads it. */
  patchActive(change: (d: DocState) => DocState): void {
    this.patchAt(this.active, change);
  }

  patchAt(index: number, change: (d: DocState) => DocState): void {
    const d = this.docs[index];
    if (!d) return;
    const next = change(d);
    if (next === d) return;
    const list = [...this.docs];
    list[index] = next;
    this.docs = list;
  }

  /** Every file's record through `change`, in one replacement. */
  patchAll(change: (d: DocState, index: number) => DocState): void {
    this.docs = this.docs.map(change);
  }

  setSelection(selection: CellRect[]): void {
    this.patchActive((d) => (d.selection === selection ? d : { ...d, selection }));
  }

  setCursor(cursor: Cell): void {
    this.patchActive((d) => (d.cursor.row === cursor.row && d.cursor.col === cursor.col ? d : { ...d, cursor }));
  }

  /** Selects the whole sheet shown. */
  selectAll(): void {
    const d = this.doc;
    const sheet = d?.inv.sheets.find((s) => s.id === d.sheetId);
    if (d && sheet) {
      this.setSelection([{ sheet: sheet.id, row1: 1, col1: 1, row2: Math.max(1, sheet.rows), col2: Math.max(1, sheet.cols) }]);
    }
  }

  switchTo(index: number): void {
    if (index === this.active || index < 0 || index >= this.docs.length) return;
    this.active = index;
    this.hooks.switched();
  }

  showSheet(id: string): void {
    const d = this.doc;
    if (!d || d.sheetId === id || !d.inv.sheets.some((s) => s.id === id)) return;
    this.patchActive((x) => ({
      ...x,
      sheetId: id,
      visited: x.visited.includes(id) ? x.visited : [...x.visited, id],
      selection: [],
      cursor: { row: 1, col: 1 },
    }));
    this.hooks.sheetShown();
  }

  /** Selects rectangles on one sheet, puts the cursor in them and reveals it. */
  showSelection(sheet: string, selection: CellRect[], cursor: Cell): void {
    this.showSheet(sheet);
    this.patchActive((d) => ({ ...d, selection, cursor }));
    this.reveal = { row: cursor.row, col: cursor.col, n: this.hooks.now() };
  }

  /** Selects one rectangle on its sheet, puts the cursor on its top-left cell and reveals it. */
  showRect(rect: CellRect, cursor: Cell = { row: rect.row1, col: rect.col1 }): void {
    this.showSelection(rect.sheet, [rect], cursor);
  }

  /** A file opened: it joins the tabs and becomes the active one. */
  add(inv: Inventory, saved?: SavedFileState | null): void {
    this.docs = [...this.docs, newDocState(inv, saved)];
    this.active = this.docs.length - 1;
  }

  /** Drops the file at `index`; the active tab stays on the same file when it can. */
  remove(index: number): void {
    this.active = activeAfterClose(this.active, index, this.docs.length);
    this.docs = this.docs.filter((_, i) => i !== index);
  }

  clear(): void {
    this.docs = [];
    this.active = 0;
  }
}
