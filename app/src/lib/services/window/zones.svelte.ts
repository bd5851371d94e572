// The zone operations on the open files: every edit of the active file's
// zones goes through `set`, so a real change is one undo step per file, and
// the inspector closes when its zone goes. On a filtered pivot table shown
// whole, selected columns zone their source columns.
import {
  addListedColumns,
  addPivotColumns,
  addUncoveredSuggested,
  applyProfile,
  chooseHeaderRow,
  completePivotColumns,
  createFromSelection,
  pivotZoned,
  removePivotColumns,
  removeSelection,
  selectedPivotColumns,
  toggleColumn,
  updateZone,
  type ProfileZone,
  type Zone,
  type ZoneChange,
} from '../../zones/model';
import { ZoneHistory } from '../../zones/history';
import type { DocState } from '../documents';
import type { Dialogs } from './dialogs.svelte';
import type { Layout } from './layout.svelte';
import type { Pivots } from './pivots.svelte';
import type { Tabs } from './tabs.svelte';

export interface ZonesDeps {
  tabs: Tabs;
  pivots: Pivots;
  layout: Layout;
  dialogs: Dialogs;
}

export class ZoneEditor {
  readonly history = new ZoneHistory();

  constructor(private readonly deps: ZonesDeps) {}

  private get doc(): DocState | undefined {
    return this.deps.tabs.doc;
  }

  private activate(id: string): void {
    this.deps.tabs.patchActive((x) => ({ ...x, activeZone: id }));
  }

  /** The active file's zones become `next`; a real change is one undo step. */
  set(next: readonly Zone[], record = true): void {
    const d = this.doc;
    if (!d || next === d.zones) return;
    if (record) this.history.record(d.inv.fid, d.zones);
    const activeZone = d.activeZone && next.some((z) => z.id === d.activeZone) ? d.activeZone : null;
    if (!activeZone) this.deps.layout.inspectorShown = false;
    this.deps.tabs.patchActive((x) => ({ ...x, zones: next, activeZone }));
  }

  /** The file at `index` gets `change` of its zones: the active one as an undo step. */
  private setAt(index: number, change: (d: DocState) => readonly Zone[]): void {
    const tabs = this.deps.tabs;
    if (index === tabs.active) {
      const d = this.doc;
      if (d) this.set(change(d));
    } else tabs.patchAt(index, (d) => ({ ...d, zones: change(d) }));
  }

  create(): void {
    const d = this.doc;
    if (!d || !d.selection.length) return;
    const tabs = this.deps.tabs;
    const pv = this.deps.pivots.mode;
    if (pv) {
      const cols = selectedPivotColumns(pv.map, d.selection);
      if (cols.length) {
        const res = addPivotColumns(d.zones, pv.map, cols, d.inv);
        this.set(res.zones);
        tabs.patchActive((x) => ({ ...x, activeZone: res.active ?? x.activeZone, selection: [] }));
        return;
      }
    }
    const res = createFromSelection(d.zones, d.selection, d.inv);
    this.set(res.zones);
    if (res.open) this.open(res.open);
    else if (res.active) this.activate(res.active);
    if (res.clearSelection) tabs.setSelection([]);
  }

  removeSelected(): void {
    const d = this.doc;
    if (!d || !d.selection.length) return;
    const pv = this.deps.pivots.mode;
    const cols = pv ? selectedPivotColumns(pv.map, d.selection) : [];
    if (pv && cols.length) this.set(removePivotColumns(d.zones, pv.map, cols, d.inv));
    else this.set(removeSelection(d.zones, d.selection, d.inv).zones);
    this.deps.tabs.setSelection([]);
  }

  /** The current sheet's header row as the user chooses it (0: none). */
  setHeaderRow(row: number): void {
    const d = this.doc;
    if (!d || !Number.isInteger(row) || row < 0) return;
    const res = chooseHeaderRow(d.zones, d.inv, d.sheetId, row);
    this.deps.tabs.patchActive((x) => ({ ...x, inv: res.inv }));
    this.set(res.zones);
  }

  toggleColumn(col: number): void {
    const d = this.doc;
    if (!d) return;
    const pv = this.deps.pivots.mode;
    const p = pv && col >= pv.map.first_col ? pv.map.columns[col - pv.map.first_col] : undefined;
    let active: string | undefined;
    if (pv && p) {
      if (pivotZoned(d.zones, pv.map, p, d.inv) === 'full') this.set(removePivotColumns(d.zones, pv.map, [p], d.inv));
      else {
        const res = addPivotColumns(d.zones, pv.map, [p], d.inv);
        this.set(res.zones);
        active = res.active;
      }
    } else {
      const res = toggleColumn(d.zones, d.sheetId, col, d.inv);
      this.set(res.zones);
      active = res.active;
    }
    if (active) this.activate(active);
    this.deps.tabs.setSelection([]);
  }

  /** Makes a zone the active one and shows it in the inspector. */
  open(id: string): void {
    const d = this.doc;
    const zone = d?.zones.find((z) => z.id === id);
    if (!d || !zone) return;
    const first = zone.rects[0];
    if (first && first.sheet !== d.sheetId) this.deps.tabs.showSheet(first.sheet);
    this.activate(id);
    this.deps.layout.inspectorShown = true;
  }

  edit(change: ZoneChange): void {
    const d = this.doc;
    if (!d?.activeZone) return;
    const res = updateZone(d.zones, d.activeZone, change);
    this.set(res.zones);
    if (res.clearSelection) this.deps.tabs.setSelection([]);
  }

  addSuggestions(index = this.deps.tabs.active): void {
    this.setAt(index, (d) => addUncoveredSuggested(d.zones, d.inv));
  }

  addColumns(index: number, listed: { sheet: string; col: number }[]): void {
    this.setAt(index, (d) => addListedColumns(d.zones, listed, d.inv));
  }

  addPivotColumns(index: number): void {
    this.setAt(index, (d) => completePivotColumns(d.zones, this.deps.pivots.of(d.inv.fid), d.inv));
  }

  toggleInspector(): void {
    const layout = this.deps.layout;
    if (layout.inspectorShown) {
      layout.inspectorShown = false;
      return;
    }
    const d = this.doc;
    if (!d) return;
    if (!d.activeZone && d.zones.length) this.activate(d.zones[0].id);
    if (this.doc?.activeZone) layout.inspectorShown = true;
  }

  applyProfile(zones: ProfileZone[]): void {
    const res = applyProfile(zones);
    this.set(res.zones);
    this.deps.tabs.patchActive((d) => ({ ...d, activeZone: null, selection: [] }));
    this.deps.layout.inspectorShown = false;
  }

  /** The question before clearing: every file's zones when the active one has none. */
  openClear(): void {
    const dialogs = this.deps.dialogs;
    dialogs.clearAll = (this.doc?.zones.length ?? 0) === 0;
    dialogs.clear = true;
  }

  clear(): void {
    const dialogs = this.deps.dialogs;
    const tabs = this.deps.tabs;
    const all = dialogs.clearAll;
    dialogs.clear = false;
    if (all) {
      tabs.patchAll((d, i) => (i === tabs.active ? d : { ...d, zones: [], activeZone: null, selection: [] }));
    }
    this.set([]);
    tabs.patchActive((d) => ({ ...d, activeZone: null, selection: [] }));
    this.deps.layout.inspectorShown = false;
  }

  undoRedo(redo: boolean): void {
    const d = this.doc;
    if (!d) return;
    const back = redo ? this.history.redo(d.inv.fid, d.zones) : this.history.undo(d.inv.fid, d.zones);
    if (back) this.set(back, false);
  }
}
