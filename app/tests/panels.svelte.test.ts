// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { Inventory, SheetInfo } from '../src/lib/api/types';
import Inspector from '../src/components/Inspector.svelte';
import ZonesPanel from '../src/components/ZonesPanel.svelte';
import { makeZone, uncoveredSuggested, wholeColumns, type Zone } from '../src/lib/zones/model';
import { shared } from '../src/lib/shared.svelte';

const mounted: ReturnType<typeof mount>[] = [];
afterEach(() => {
  mounted.splice(0).forEach((c) => unmount(c));
  document.body.innerHTML = '';
  shared.lang = 'en';
});

const sheet = (id: string, extra: Partial<SheetInfo> = {}): SheetInfo => ({
  id,
  name: id === 's1' ? 'Clients' : 'Orders',
  state: 'visible',
  kind: 'worksheet',
  rows: 30,
  cols: 4,
  header_row: 1,
  ...extra,
});
const inv: Inventory = {
  fid: 'f1',
  name: 'book.xlsx',
  format: 'xlsx',
  sheets: [
    sheet('s1', {
      columns: [
        { col: 1, label: 'Total', kind: 'number' },
        { col: 2, label: 'Born', kind: 'date' },
        { col: 3, label: 'Name', kind: 'person_name', suggested: true },
        { col: 4, label: 'Mail', kind: 'email', suggested: true },
      ],
      tables: [{ id: 't1', name: 'People', row1: 2, col1: 1, row2: 30, col2: 3, columns: ['Total', '', 'Name'] }],
    }),
    sheet('s2'),
  ],
};

function showInspector(zone: Zone) {
  const events: string[] = [];
  const target = document.body.appendChild(document.createElement('div'));
  let current = $state({ zone });
  const component = mount(Inspector, {
    target,
    props: {
      inv,
      get zone() {
        return current.zone;
      },
      canAdd: false,
      width: 280,
      samples: undefined,
      onrename: (n: string) => events.push(`rename ${n}`),
      ontext: (t: string) => {
        events.push(`text ${t}`);
        current.zone = { ...current.zone, text: t as Zone['text'] };
      },
      onoptions: (o: unknown) => events.push(`options ${JSON.stringify(o)}`),
      onaddselection: () => events.push('add'),
      onremoverect: (i: number) => events.push(`remove ${i}`),
      ondelete: () => events.push('delete'),
      onclose: () => events.push('close'),
      onresize: () => events.push('resize'),
    },
  });
  mounted.push(component);
  flushSync();
  const families = () => Array.from(target.querySelectorAll('.family')).map((e) => e.textContent);
  return { target, events, families };
}

describe('inspector', () => {
  it('shows only the number and date lines for a zone of number and date columns', () => {
    const { target, families } = showInspector(makeZone([wholeColumns('s1', 1, 2, inv.sheets[0])], []));
    expect(target.querySelector('.strategies')).toBeNull();
    expect(target.querySelector('.fake-lang')).toBeNull();
    expect(target.querySelector('.exact')).toBeNull();
    expect(families()).toEqual(['Scaled numbers: same proportions', 'Dates shifted consistently']);
  });

  it('hides the language and the family lines for placeholders and shows them again for automatic', () => {
    const { target, events, families } = showInspector({ ...makeZone([wholeColumns('s1', 3, 3, inv.sheets[0])], []), lang: 'de' });
    expect(target.querySelector<HTMLSelectElement>('.fake-lang select')?.value).toBe('de');
    expect(families()).toEqual(['Fake first and last names']);
    target.querySelector<HTMLInputElement>('input[value="placeholder"]')!.click();
    flushSync();
    expect(events).toEqual(['text placeholder']);
    expect(target.querySelector('.fake-lang')).toBeNull();
    expect(families()).toEqual([]);
    target.querySelector<HTMLInputElement>('input[value="auto"]')!.click();
    flushSync();
    expect(target.querySelector<HTMLSelectElement>('.fake-lang select')?.value).toBe('de');
  });

  it('keeps the keys typed in the name to itself and commits the name when it leaves the field', () => {
    const { target, events } = showInspector(makeZone([wholeColumns('s1', 3, 3, inv.sheets[0])], []));
    let reached = 0;
    const count = () => reached++;
    window.addEventListener('keydown', count);
    const input = target.querySelector<HTMLInputElement>('.zone-name')!;
    expect(input.maxLength).toBe(80);
    expect(input.placeholder).toBe('Name');
    for (const key of ['Delete', 'Enter', 'z']) input.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: key === 'z', bubbles: true }));
    window.removeEventListener('keydown', count);
    expect(reached).toBe(0);
    input.value = '  Clients  ';
    input.dispatchEvent(new Event('change', { bubbles: true }));
    expect(events).toEqual(['rename   Clients  ']);
  });
});

describe('zones panel', () => {
  it('lists zone cards with sheet names, the tables and the uncovered warning', () => {
    const zone = makeZone([wholeColumns('s1', 3, 3, inv.sheets[0])], []);
    const events: string[] = [];
    const target = document.body.appendChild(document.createElement('div'));
    mounted.push(
      mount(ZonesPanel, {
        target,
        props: {
          inv,
          zones: [zone],
          activeZone: zone.id,
          uncovered: uncoveredSuggested([zone], inv),
          canCreate: false,
          width: 240,
          oncreate: () => events.push('create'),
          onselect: (id: string) => events.push(`select ${id === zone.id}`),
          onaddsuggested: () => events.push('suggested'),
          ontable: (s: string, r: { row1: number; row2: number; col1: number; col2: number }) =>
            events.push(`table ${s} ${r.row1}-${r.row2} ${r.col1}-${r.col2}`),
          onclose: () => events.push('close'),
          onresize: () => events.push('resize'),
        },
      }),
    );
    flushSync();
    const card = target.querySelector<HTMLButtonElement>('.zcard')!;
    expect(card.classList.contains('on')).toBe(true);
    expect(card.querySelector('.zmeta')?.textContent).toContain('Clients!C · 29 cells');
    expect(target.querySelector('.tref')?.textContent).toBe('Clients!A2:C30');
    expect(target.querySelector('.uncovered b')?.textContent).toBe('1 possibly sensitive column outside zones');
    expect(target.querySelector('.uncovered p')?.textContent).toContain('Mail: they may contain');
    card.click();
    target.querySelector<HTMLButtonElement>('.tpick')!.click();
    target.querySelector<HTMLButtonElement>('.tcard .icon-btn')!.click();
    flushSync();
    const chips = Array.from(target.querySelectorAll<HTMLButtonElement>('.chip'));
    expect(chips.map((c) => c.textContent?.trim())).toEqual(['Total', 'B', 'Name']);
    chips[1].click();
    target.querySelector<HTMLButtonElement>('.uncovered .link')!.click();
    expect(events).toEqual(['select true', 'table s1 2-30 1-3', 'table s1 2-30 2-2', 'suggested']);
  });
});
