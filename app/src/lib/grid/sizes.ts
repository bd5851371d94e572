// Column widths and row heights of the grid, in CSS pixels at zoom 1.

export const HEADER_HEIGHT = 26;
export const ROW_HEIGHT = 28;
export const MAX_COLUMNS = 300;
export const CHAR_PX = 7.6;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

export const rowHeaderWidth = (rowCount: number): number => Math.max(44, 8 * String(Math.max(rowCount, 1)).length + 22);

export const displayedColumns = (cols: number): number => Math.min(Math.max(cols, 1), MAX_COLUMNS);
export const displayedRows = (rows: number): number => Math.max(rows, 1);

export const labelWidth = (label: string): number => clamp(Math.round(CHAR_PX * label.length + 24), 72, 260);

/** A width the file sets, in characters; hidden or zero-width columns stay visible as a thin strip. */
export const layoutWidth = (chars: number, hidden: boolean): number =>
  hidden || chars === 0 ? 14 : clamp(Math.round(7.2 * chars + 10), 28, 900);

export const contentWidth = (longest: number, before: number): number =>
  Math.max(before, Math.min(300, Math.round(CHAR_PX * longest + 24)));

export const dragWidth = (start: number, moved: number, zoom: number): number =>
  clamp(Math.round(start + moved / zoom), 28, 900);
export const dragHeight = (start: number, moved: number, zoom: number): number =>
  clamp(Math.round(start + moved / zoom), 18, 400);

export const fitWidth = (widestText: number): number => clamp(Math.min(600, Math.ceil(widestText) + 24), 28, 900);

/** The height of a row the file sets in points; null when it is the sheet's default. */
export function pointsHeight(points: number, defaultPoints: number | null | undefined): number | null {
  if (Math.abs(points - (defaultPoints ?? 15)) < 0.5) return null;
  return Math.max(18, Math.round((points * 4) / 3) + 8);
}

export function fitHeight(lines: number): number {
  return clamp(lines <= 1 ? 28 : 17 * lines + 12, 18, 400);
}

/** Row tops: every row is 28 px except the few listed, so the tops are the
 *  default spacing plus a running sum over the tall rows only; a sheet of a
 *  million rows needs no array of a million tops. Rebuilt when heights change. */
export class RowTops {
  private readonly tall: [number, number][];
  private readonly extra: Float64Array;

  constructor(
    readonly count: number,
    heights: ReadonlyMap<number, number>,
  ) {
    this.tall = [...heights.entries()]
      .filter(([r, h]) => r >= 1 && r <= count && h !== ROW_HEIGHT)
      .sort((a, b) => a[0] - b[0]);
    this.extra = new Float64Array(this.tall.length + 1);
    for (let i = 0; i < this.tall.length; i++) this.extra[i + 1] = this.extra[i] + this.tall[i][1] - ROW_HEIGHT;
  }

  /** Number of tall rows before row r. */
  private tallBefore(r: number): number {
    let lo = 0;
    let hi = this.tall.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.tall[mid][0] < r) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  top(row: number): number {
    return (row - 1) * ROW_HEIGHT + this.extra[this.tallBefore(row)];
  }

  height(row: number): number {
    const i = this.tallBefore(row);
    return this.tall[i]?.[0] === row ? this.tall[i][1] : ROW_HEIGHT;
  }

  get total(): number {
    return this.top(this.count + 1);
  }

  /** The row at height y, within 1 to count. */
  rowAt(y: number): number {
    let lo = 1;
    let hi = this.count;
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      if (this.top(mid) <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}
