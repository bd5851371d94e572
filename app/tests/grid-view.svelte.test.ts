// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import SheetGrid from '../src/components/SheetGrid.svelte';
import type { Inventory, SheetInfo } from '../src/lib/api/types';
import type { PageReply } from '../src/lib/grid/pages';
import { makeZone, wholeColumns, type CellRect } from '../src/lib/zones/model';

const mounted: ReturnType<typeof mount>[] = [];
afterEach(() => {
  mounted.splice(0).forEach((c) => unmount(c));
  document.body.innerHTML = '';
});

function pages() {
  const starts: number[] = [];
  let open = 0;
  let peak = 0;
  const release: (() => void)[] = [];
  const source = (start: number, count: number) =>
    new Promise<PageReply>((resolve) => {
      starts.push(start);
      open++;
      peak = Math.max(peak, open);
      release.push(() => {
        open--;
        resolve({ rows: Array.from({ length: count }, (_, i) => [`Name ${start + i + 1}`, `${start + i + 1}`]) });
      });
    });
  return { source, starts, release, peak: () => peak };
}

function showGrid(sheet: SheetInfo, extra: Record<string, unknown> = {}) {
  const inv: Inventory = { fid: 'f1', name: 'book.xlsx', format: 'xlsx', sheets: [sheet] };
  const p = pages();
  const events: string[] = [];
  const props = $state({
    inv,
    sheet,
    source: p.source,
    selection: [] as CellRect[],
    oncreate: () => events.push('create'),
    onremove: () => events.push('remove'),
    oncolumntoggle: (c: number) => events.push(`toggle ${c}`),
    onopenzone: (id: string) => events.push(`open ${id}`),
    ...extra,
  });
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(mount(SheetGrid, { target, props }));
  flushSync();
  return { target, p, events, props };
}

const sheetOf = (rows: number, cols: number, extra: Partial<SheetInfo> = {}): SheetInfo => ({
  id: 's1', name: 'Clients', state: 'visible', rows, cols, header_row: 1, ...extra,
});

const press = (el: Element, type: string, init: MouseEventInit = {}) =>
  el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init }));

describe('sheet grid', () => {
  it('shows 300 of 400 columns and one row and column for an empty sheet', () => {
    const wide = showGrid(sheetOf(10, 400));
    expect(wide.target.querySelectorAll('.g-ch')).toHaveLength(300);
    const empty = showGrid(sheetOf(0, 0));
    expect(empty.target.querySelectorAll('.g-ch')).toHaveLength(1);
    expect(empty.target.querySelectorAll('.g-row')).toHaveLength(1);
  });

  it('selects B2 to B10 by click and Shift+click, and Return creates a zone', async () => {
    const { target, events, props } = showGrid(sheetOf(50, 3));
    const cell = (row: number, col: number) => target.querySelector(`.g-c[data-row="${row}"][data-col="${col}"]`)!;
    press(cell(2, 2), 'mousedown');
    press(cell(2, 2), 'mouseup');
    flushSync();
    expect(target.querySelector('.ctx')).not.toBeNull();
    press(cell(10, 2), 'mousedown', { shiftKey: true });
    press(cell(10, 2), 'mouseup');
    flushSync();
    expect(props.selection).toEqual([{ sheet: 's1', row1: 2, row2: 10, col1: 2, col2: 2 }]);
    expect(cell(5, 2).classList.contains('sel')).toBe(true);
    target.querySelector('.grid')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    flushSync();
    expect(events).toEqual(['create']);
    expect(target.querySelector('.ctx')).toBeNull();
  });

  it('tints zoned cells and toggles a column on a double-click of its letter', () => {
    const sheet = sheetOf(50, 3);
    const zone = makeZone([wholeColumns('s1', 2, 2, sheet)], []);
    const { target, events } = showGrid(sheet, { zones: [zone], activeZone: zone.id });
    const b3 = target.querySelector('.g-c[data-row="3"][data-col="2"]')!;
    expect([...b3.classList]).toEqual(expect.arrayContaining(['zc', `z${zone.tint}`, 'zon']));
    expect(target.querySelector('.g-c[data-row="1"][data-col="2"]')!.classList.contains('zc')).toBe(false);
    expect(target.querySelector('.g-ch[data-col="2"]')!.classList.contains('zoned')).toBe(true);
    target.querySelector('.g-ch[data-col="3"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    b3.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(events).toEqual(['toggle 3', `open ${zone.id}`]);
  });

  it('shows loading bars until a page arrives, with at most two requests open', async () => {
    const { target, p } = showGrid(sheetOf(1000000, 2));
    expect(p.peak()).toBeLessThanOrEqual(2);
    expect(p.starts[0]).toBe(0);
    expect(target.querySelector('.g-c[data-row="2"][data-col="1"]')!.classList.contains('loading')).toBe(true);
    p.release.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    const a2 = target.querySelector('.g-c[data-row="2"][data-col="1"]')!;
    expect(a2.classList.contains('loading')).toBe(false);
    expect(a2.textContent?.trim()).toBe('Name 2');
  });
});
