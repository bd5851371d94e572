// Zoom of the grid: a fixed set of steps, kept in browser storage (the only
// value the interface keeps there).

export const ZOOM_STEPS = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;
export const ZOOM_KEY = 'pavilune.zoom';
const EPS = 0.000001;

/** The nearest step to a stored or given value (a tie goes to the smaller step); 1 for anything unreadable. */
export function snapZoom(value: unknown): number {
  let n: number;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && value.trim() !== '') n = Number(value);
  else return 1;
  if (!Number.isFinite(n) || n <= 0) return 1;
  let best: number = ZOOM_STEPS[0];
  for (const s of ZOOM_STEPS) if (Math.abs(s - n) < Math.abs(best - n) - EPS) best = s;
  return best;
}

export function zoomStep(current: number, direction: 1 | -1): number {
  if (direction > 0) return ZOOM_STEPS.find((s) => s > current + EPS) ?? 2;
  return [...ZOOM_STEPS].reverse().find((s) => s < current - EPS) ?? 0.5;
}

export function loadZoom(storage: () => Storage | null | undefined): number {
  try {
    return snapZoom(storage()?.getItem(ZOOM_KEY));
  } catch {
    return 1;
  }
}

export function saveZoom(storage: () => Storage | null | undefined, factor: number): void {
  try {
    storage()?.setItem(ZOOM_KEY, String(factor));
  } catch {
    // Storage can be full or refused; the zoom then lasts for the page only.
  }
}

/** Ctrl+wheel: movements add up, and every 60 units make one step. */
export class WheelZoom {
  private sum = 0;
  /** The step to take for this wheel movement, or 0. */
  feed(deltaY: number): 1 | -1 | 0 {
    this.sum += deltaY;
    if (Math.abs(this.sum) < 60) return 0;
    const step = this.sum < 0 ? 1 : -1;
    this.sum = 0;
    return step;
  }
}
