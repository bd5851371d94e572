// Undo history of zone lists, per open file. Lists are immutable, so each step
// keeps a whole list without copying it.
import type { Zone } from './model';

export const HISTORY_STEPS = 100;

type List = readonly Zone[];

export class ZoneHistory {
  private readonly past = new Map<string, List[]>();
  private readonly future = new Map<string, List[]>();

  constructor(private readonly limit = HISTORY_STEPS) {}

  private stack(map: Map<string, List[]>, fid: string): List[] {
    let s = map.get(fid);
    if (!s) {
      s = [];
      map.set(fid, s);
    }
    return s;
  }

  /** Remembers the list being replaced; a new edit ends any redo. */
  record(fid: string, replaced: List): void {
    const past = this.stack(this.past, fid);
    past.push(replaced);
    if (past.length > this.limit) past.shift();
    this.future.set(fid, []);
  }

  undo(fid: string, current: List): List | undefined {
    const taken = this.past.get(fid)?.pop();
    if (taken === undefined) return undefined;
    this.stack(this.future, fid).push(current);
    return taken;
  }

  redo(fid: string, current: List): List | undefined {
    const taken = this.future.get(fid)?.pop();
    if (taken === undefined) return undefined;
    const past = this.stack(this.past, fid);
    past.push(current);
    if (past.length > this.limit) past.shift();
    return taken;
  }
}

/** Whether an undo or redo key belongs to the focused field's own undo instead of the zone history. */
export function isTextEditing(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(el.type);
  }
  // Some engines leave isContentEditable out; the attribute decides there.
  return (
    el instanceof HTMLElement &&
    (el.isContentEditable === true || el.closest('[contenteditable]:not([contenteditable="false"])') !== null)
  );
}
