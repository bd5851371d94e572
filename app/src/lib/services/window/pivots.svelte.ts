// The pivot tables of the open files: the map of each file's pivot tables,
// asked once when the file opens, and for a filtered pivot table the number
// of rows it shows in whole, asked once the sheet is shown. With both known
// the grid shows the table in pivot mode, whose columns zone their source.
import type { Api } from '../../api/api';
import type { PivotMap } from '../../zones/model';
import type { Banners } from './banners.svelte';
import type { Exports } from './exports.svelte';
import type { Tabs } from './tabs.svelte';

export interface PivotsDeps {
  api: Pick<Api, 'pivots' | 'pivotRows'>;
  tabs: Tabs;
  exports: Exports;
  banners: Banners;
}

/** A filtered pivot table shown whole: its map and its rows. */
export interface PivotMode {
  map: PivotMap;
  rows: number;
}

const totalKey = (fid: string, sheet: string) => `${fid}\u0000${sheet}`;

export class Pivots {
  maps = $state.raw<Record<string, PivotMap[]>>({});
  totals = $state.raw<Record<string, number>>({});
  private readonly asked = new Set<string>();
  private readonly totalsAsked = new Set<string>();

  constructor(private readonly deps: PivotsDeps) {}

  of(fid: string): PivotMap[] {
    return this.maps[fid] ?? [];
  }

  ask(fid: string): void {
    if (this.asked.has(fid)) return;
    this.asked.add(fid);
    this.deps.api.pivots(fid).then(
      (answer) => {
        this.maps = { ...this.maps, [fid]: (answer.pivots ?? []) as PivotMap[] };
        this.askTotal();
      },
      () => {},
    );
  }

  /** The rows of the filtered pivot table on the sheet shown, once. */
  askTotal(): void {
    const d = this.deps.tabs.doc;
    if (!d) return;
    const fid = d.inv.fid;
    const sid = d.sheetId;
    const map = this.of(fid).find((p) => p.sheet === sid && p.hidden > 0);
    const key = totalKey(fid, sid);
    if (!map || this.totalsAsked.has(key)) return;
    this.totalsAsked.add(key);
    this.deps.api.pivotRows(fid, sid, 0, 1).then(
      (answer) => (this.totals = { ...this.totals, [key]: answer.total }),
      (error) => {
        this.totalsAsked.delete(key);
        this.deps.banners.fail(error);
      },
    );
  }

  /** The sheet shown holds a filtered pivot table whose rows are still asked. */
  get loading(): boolean {
    const d = this.deps.tabs.doc;
    if (!d || this.deps.exports.morvaShown) return false;
    const filtered = this.of(d.inv.fid).some((p) => p.sheet === d.sheetId && p.hidden > 0);
    return filtered && this.totals[totalKey(d.inv.fid, d.sheetId)] === undefined;
  }

  /** The pivot table the grid shows whole on the sheet shown, or null. */
  get mode(): PivotMode | null {
    const d = this.deps.tabs.doc;
    if (!d || this.deps.exports.morvaShown) return null;
    const map = this.of(d.inv.fid).find((p) => p.sheet === d.sheetId && p.hidden > 0);
    if (!map) return null;
    const total = this.totals[totalKey(d.inv.fid, d.sheetId)];
    return total === undefined ? null : { map, rows: total };
  }
}
