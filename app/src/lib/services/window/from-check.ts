// The Check panel's ways out to a place in a file: each closes the panel,
// makes the file (named by its tab index) the active one and shows the
// place, a zone, or the question before closing the file.
import { parseA1, wholeColumns } from '../../zones/model';
import type { Dialogs } from './dialogs.svelte';
import type { Files } from './files.svelte';
import type { Tabs } from './tabs.svelte';
import type { ZoneEditor } from './zones.svelte';

export interface FromCheckDeps {
  tabs: Tabs;
  dialogs: Dialogs;
  zones: ZoneEditor;
  files: Files;
}

export class FromCheck {
  constructor(private readonly deps: FromCheckDeps) {}

  private leave(index: number): void {
    this.deps.dialogs.check = false;
    this.deps.tabs.switchTo(index);
  }

  /** One cell by its A1 reference; a reference that is not one is ignored. */
  showCell(index: number, sheet: string, ref: string): void {
    if (!/^([A-Z]{1,3})([0-9]{1,7})$/.test(ref)) return;
    const cell = parseA1(ref);
    if (!cell) return;
    this.leave(index);
    this.deps.tabs.showRect({ sheet, row1: cell.row, row2: cell.row, col1: cell.col, col2: cell.col });
  }

  /** Rows of one column, the cursor on the first. */
  showRange(index: number, range: { sheet: string; row1: number; row2: number; col: number }): void {
    this.leave(index);
    this.deps.tabs.showRect(
      { sheet: range.sheet, row1: range.row1, row2: range.row2, col1: range.col, col2: range.col },
      { row: range.row1, col: range.col },
    );
  }

  /** Whole columns: those on the first listed column's sheet are selected. */
  showColumns(index: number, listed: { sheet: string; col: number }[]): void {
    if (!listed.length) return;
    this.leave(index);
    const d = this.deps.tabs.doc;
    if (!d) return;
    const sheetId = listed[0].sheet;
    const dims = d.inv.sheets.find((s) => s.id === sheetId);
    if (!dims) return;
    const rects = listed.filter((c) => c.sheet === sheetId).map((c) => wholeColumns(sheetId, c.col, c.col, dims));
    this.deps.tabs.showSelection(sheetId, rects, { row: rects[0].row1, col: listed[0].col });
  }

  openSheet(index: number, sheet?: string): void {
    this.leave(index);
    if (sheet) this.deps.tabs.showSheet(sheet);
  }

  openZone(index: number, id: string): void {
    this.leave(index);
    this.deps.zones.open(id);
  }

  closeFile(index: number): void {
    this.deps.dialogs.check = false;
    this.deps.files.askClose(index);
  }
}
