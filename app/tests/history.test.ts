// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { isTextEditing, ZoneHistory } from '../src/lib/zones/history';
import { makeZone, type Zone } from '../src/lib/zones/model';

/** A run of edits: list i holds i zones. */
function edits(h: ZoneHistory, fid: string, count: number, start: readonly Zone[] = []): readonly Zone[] {
  let current = start;
  for (let i = 0; i < count; i++) {
    const next = [...current, makeZone([{ sheet: 's1', row1: i + 1, row2: i + 1, col1: 1, col2: 1 }], current)];
    h.record(fid, current);
    current = next;
  }
  return current;
}

describe('zone history', () => {
  it('after 101 edits, 100 undos reach the list after the first edit, then nothing', () => {
    const h = new ZoneHistory();
    let current = edits(h, 'f1', 101);
    for (let i = 0; i < 100; i++) {
      const back = h.undo('f1', current);
      expect(back).toBeDefined();
      current = back!;
    }
    expect(current).toHaveLength(1);
    expect(h.undo('f1', current)).toBeUndefined();
  });

  it('redoes what was undone, and a new edit empties the redo list', () => {
    const h = new ZoneHistory();
    const last = edits(h, 'f1', 3);
    const back = h.undo('f1', last)!;
    expect(back).toHaveLength(2);
    expect(h.redo('f1', back)).toBe(last);
    expect(h.undo('f1', last)).toBe(back);
    h.record('f1', back);
    expect(h.redo('f1', [])).toBeUndefined();
  });

  it('keeps each file its own steps', () => {
    const h = new ZoneHistory();
    const a = edits(h, 'a', 2);
    const b = edits(h, 'b', 5);
    expect(h.undo('a', a)).toHaveLength(1);
    expect(h.undo('b', b)).toHaveLength(4);
    expect(h.undo('c', [])).toBeUndefined();
    expect(h.redo('c', [])).toBeUndefined();
  });
});

describe('text editing', () => {
  it.each([
    ['<input type="text">', true],
    ['<input>', true],
    ['<input type="search">', true],
    ['<textarea></textarea>', true],
    ['<div contenteditable="true"></div>', true],
    ['<input type="checkbox">', false],
    ['<button>x</button>', false],
    ['<div tabindex="0"></div>', false],
  ])('%s owns its undo: %s', (html, want) => {
    const host = document.createElement('div');
    host.innerHTML = html;
    document.body.append(host);
    expect(isTextEditing(host.firstElementChild)).toBe(want);
    host.remove();
  });
});
