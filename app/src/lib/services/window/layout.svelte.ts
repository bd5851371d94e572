// How the main window is laid out: which side panels and bars are shown,
// their widths (kept in the settings), the grid's zoom (kept in the page's
// storage) and the requests that hand the keyboard to the grid.
import type { Api } from '../../api/api';
import { loadZoom, saveZoom, snapZoom, zoomStep } from '../../grid/zoom';

export const ZONES_WIDTH = { initial: 240, min: 180, max: 480 };
export const INSPECTOR_WIDTH = { initial: 280, min: 220, max: 520 };

export interface LayoutDeps {
  api: Pick<Api, 'updateSettings'>;
  storage: () => Storage | null | undefined;
}

export class Layout {
  zonesShown = $state(false);
  inspectorShown = $state(false);
  findShown = $state(false);
  zonesWidth = $state(ZONES_WIDTH.initial);
  inspectorWidth = $state(INSPECTOR_WIDTH.initial);
  zoom = $state(1);
  /** Asks the grid to take the keyboard focus (a counter the view watches). */
  focusGrid = $state(0);

  constructor(private readonly deps: LayoutDeps) {
    this.zoom = loadZoom(deps.storage);
  }

  /** Clamped width of a panel while its grip is dragged. */
  static panelWidth(which: 'zones' | 'inspector', start: number, dx: number): number {
    const range = which === 'zones' ? ZONES_WIDTH : INSPECTOR_WIDTH;
    const raw = which === 'zones' ? start + dx : start - dx;
    return Math.round(Math.min(range.max, Math.max(range.min, raw)));
  }

  saveWidths(): void {
    this.deps.api
      .updateSettings({ window: { zones_width: this.zonesWidth, inspector_width: this.inspectorWidth } })
      .catch(() => {});
  }

  takeWidths(windowSettings: { zones_width?: number; inspector_width?: number } | undefined): void {
    const z = windowSettings?.zones_width;
    const i = windowSettings?.inspector_width;
    if (typeof z === 'number') this.zonesWidth = Layout.panelWidth('zones', z, 0);
    if (typeof i === 'number') this.inspectorWidth = Layout.panelWidth('inspector', i, 0);
  }

  setZoom(value: number): void {
    this.zoom = snapZoom(value);
    saveZoom(this.deps.storage, this.zoom);
  }

  zoomBy(step: 1 | -1 | 0): void {
    this.setZoom(step === 0 ? 1 : zoomStep(this.zoom, step));
  }
}
