// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import FindBar from '../src/components/FindBar.svelte';
import type { FindAnswer, FindHit, FindQuery } from '../src/lib/api/types';
import { shared } from '../src/lib/shared.svelte';

const mounted: ReturnType<typeof mount>[] = [];
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  mounted.splice(0).forEach((c) => unmount(c));
  document.body.innerHTML = '';
  shared.lang = 'en';
});

function showBar(reply: (q: FindQuery) => FindAnswer) {
  const sent: FindQuery[] = [];
  const events: string[] = [];
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(
    mount(FindBar, {
      target,
      props: {
        fid: 'f1',
        sheets: [{ id: 's1', name: 'Clients' }, { id: 's2', name: 'Orders' }],
        sheetId: 's1',
        cursor: { row: 1, col: 1 },
        route: async (q: FindQuery) => {
          sent.push(q);
          return reply(q);
        },
        onshow: (h: FindHit) => events.push(`show ${h.sheet} ${h.row}`),
        onselect: (hits: FindHit[]) => events.push(`select ${hits.length}`),
        onzone: (hits: FindHit[]) => events.push(`zone ${hits.length}`),
        onclose: () => events.push('close'),
      },
    }),
  );
  flushSync();
  const input = target.querySelector<HTMLInputElement>('.find-input')!;
  const type = (text: string) => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const status = () => target.querySelector('.find-status')!.textContent;
  return { target, input, type, status, sent, events };
}

describe('find bar', () => {
  it('searches once after typing pauses and shows the capped count in the language', async () => {
    const hits = Array.from({ length: 10000 }, (_, i) => ({ sheet: 's2', row: i + 2, col: 1 }));
    shared.lang = 'en';
    const bar = showBar(() => ({ hits, total: 12345, truncated: true }));
    expect(document.activeElement).toBe(bar.input);
    bar.type('R');
    bar.type('Ro');
    bar.type('Ros');
    await vi.advanceTimersByTimeAsync(300);
    flushSync();
    expect(bar.sent).toHaveLength(1);
    expect(bar.sent[0].text).toBe('Ros');
    expect(bar.status()).toBe('1 of 12,345 (first 10,000 shown) · Orders');
    expect(bar.events).toEqual(['show s2 2']);
  });

  it('closes on Escape, and its buttons stay disabled without hits', async () => {
    const bar = showBar(() => ({ hits: [], total: 0, truncated: false }));
    bar.type('nothing');
    await vi.advanceTimersByTimeAsync(300);
    flushSync();
    expect(bar.status()).toBe('No results');
    const disabled = [...bar.target.querySelectorAll('button')].filter((b) => b.disabled).length;
    expect(disabled).toBe(4);
    bar.input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(bar.events).toEqual(['close']);
  });

  it('searches at once when a flag changes, sending this sheet only for that scope', async () => {
    const bar = showBar(() => ({ hits: [{ sheet: 's1', row: 3, col: 2 }], total: 1, truncated: false }));
    bar.type('x');
    await vi.advanceTimersByTimeAsync(300);
    const scope = bar.target.querySelector('select')!;
    scope.value = 'sheet';
    scope.dispatchEvent(new Event('change', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(bar.sent.map((q) => q.sheets)).toEqual([undefined, ['s1']]);
  });
});
