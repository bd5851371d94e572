// Selection rules of the grid: mouse presses on cells, column letters and row
// numbers, and keyboard moves. Pure, so the component only wires events.
import { between, moveCell, wholeColumns, wholeRows, type Cell, type CellRect, type SheetDims } from '../zones/model';

export interface Pick {
  selection: CellRect[];
  anchor: Cell;
  cursor: Cell;
}

export interface Mods {
  shift: boolean;
  ctrl: boolean;
}

/** The extent the grid shows: all rows, at most 300 columns. */
export interface Extent extends SheetDims {
  shownCols: number;
}

const replaceLast = (sel: readonly CellRect[], r: CellRect) => [...sel.slice(0, -1), r];

export function pressCell(sheet: string, cell: Cell, mods: Mods, cur: Pick): Pick {
  if (mods.shift && cur.selection.length) {
    return { selection: replaceLast(cur.selection, between(sheet, cur.anchor, cell)), anchor: cur.anchor, cursor: cell };
  }
  const one = between(sheet, cell);
  return { selection: mods.ctrl ? [...cur.selection, one] : [one], anchor: cell, cursor: cell };
}

export function pressColumn(sheet: string, col: number, mods: Mods, cur: Pick, dims: SheetDims, first: number): Pick {
  const last = cur.selection[cur.selection.length - 1];
  const from = mods.shift && last?.whole === 'column' ? cur.anchor.col : col;
  const anchor = mods.shift ? cur.anchor : { row: first, col };
  const r = wholeColumns(sheet, from, col, dims);
  const selection = mods.shift && cur.selection.length ? replaceLast(cur.selection, r) : mods.ctrl ? [...cur.selection, r] : [r];
  return { selection, anchor, cursor: { row: r.row1, col } };
}

export function pressRow(sheet: string, row: number, mods: Mods, cur: Pick, dims: SheetDims): Pick {
  const last = cur.selection[cur.selection.length - 1];
  const from = mods.shift && last?.whole === 'row' ? cur.anchor.row : row;
  const anchor = mods.shift ? cur.anchor : { row, col: 1 };
  const r = wholeRows(sheet, from, row, dims);
  const selection = mods.shift && cur.selection.length ? replaceLast(cur.selection, r) : mods.ctrl ? [...cur.selection, r] : [r];
  return { selection, anchor, cursor: { row, col: 1 } };
}

/** Drag: the last rectangle stretches from the anchor to the cell under the pointer. */
export function dragTo(sheet: string, cell: Cell, cur: Pick): Pick {
  return { selection: replaceLast(cur.selection, between(sheet, cur.anchor, cell)), anchor: cur.anchor, cursor: cell };
}

export const selectAll = (sheet: string, ext: Extent): CellRect[] => [
  { sheet, row1: 1, row2: Math.max(ext.rows, 1), col1: 1, col2: ext.shownCols },
];

/** Where a navigation key goes; null for keys the grid leaves to the page. */
export function keyTarget(key: string, ctrl: boolean, cursor: Cell, ext: Extent, pageStep: number): Cell | null {
  const lastRow = Math.max(ext.rows, 1);
  const lastCol = ext.shownCols;
  const dims = { rows: lastRow, cols: lastCol, header_row: 0 };
  let to: Cell;
  switch (key) {
    case 'ArrowUp':
      to = ctrl ? { row: 1, col: cursor.col } : moveCell(cursor, -1, 0, dims);
      break;
    case 'ArrowDown':
      to = ctrl ? { row: lastRow, col: cursor.col } : moveCell(cursor, 1, 0, dims);
      break;
    case 'ArrowLeft':
      to = ctrl ? { row: cursor.row, col: 1 } : moveCell(cursor, 0, -1, dims);
      break;
    case 'ArrowRight':
      to = ctrl ? { row: cursor.row, col: lastCol } : moveCell(cursor, 0, 1, dims);
      break;
    case 'PageUp':
      to = moveCell(cursor, -pageStep, 0, dims);
      break;
    case 'PageDown':
      to = moveCell(cursor, pageStep, 0, dims);
      break;
    case 'Home':
      to = ctrl ? { row: 1, col: 1 } : { row: cursor.row, col: 1 };
      break;
    case 'End':
      to = ctrl ? { row: lastRow, col: lastCol } : { row: cursor.row, col: lastCol };
      break;
    default:
      return null;
  }
  return { row: Math.min(Math.max(to.row, 1), lastRow), col: Math.min(Math.max(to.col, 1), lastCol) };
}

/** A keyboard move: with Shift the last rectangle grows from the anchor, else the target alone is selected. */
export function moveTo(sheet: string, target: Cell, shift: boolean, cur: Pick): Pick {
  if (shift && cur.selection.length) return dragTo(sheet, target, cur);
  return { selection: [between(sheet, target)], anchor: target, cursor: target };
}

/** Where the context menu goes: beside the pointer, never past the window's right or bottom margin. */
export const menuPlace = (x: number, y: number, width: number, height: number) => ({
  x: Math.min(x + 8, width - 220),
  y: Math.min(y + 8, height - 140),
});
