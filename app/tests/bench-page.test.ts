// @vitest-environment jsdom
// The test bench's page parts against a fake engine behind fetch.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import BenchOpen from '../src/bench/BenchOpen.svelte';
import BenchWorkspace from '../src/bench/BenchWorkspace.svelte';
import type { Inventory, JobSnapshot, SheetInfo } from '../src/lib/api/types';
import { applyLanguage } from '../src/lib/shared.svelte';

type Handler = (url: URL, init: RequestInit) => Response | Promise<Response>;
let routes: [RegExp, Handler][] = [];
let asked: string[] = [];

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const engineError = (code: string, params = {}) => json(422, { error: { code, params } });

beforeEach(() => {
  routes = [];
  asked = [];
  applyLanguage('en');
  vi.stubGlobal('fetch', async (input: string, init: RequestInit) => {
    const url = new URL(input, 'http://127.0.0.1:1');
    asked.push(`${init.method ?? 'GET'} ${url.pathname}${url.search}`);
    const hit = routes.find(([re]) => re.test(url.pathname));
    if (!hit) throw new TypeError('no route');
    return hit[1](url, init);
  });
});

const mounted: ReturnType<typeof mount>[] = [];
afterEach(() => {
  mounted.splice(0).forEach((c) => unmount(c));
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function settle() {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
}

// each test passes its component's own props
function show(component: Component<any>, props: Record<string, unknown>) {
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(mount(component, { target, props }));
  flushSync();
  return target;
}

const worksheet = (id: string, name: string, extra: Partial<SheetInfo> = {}): SheetInfo => ({
  id,
  name,
  state: 'visible',
  kind: 'worksheet',
  rows: 20,
  cols: 5,
  header_row: 1,
  columns: [
    { col: 1, kind: 'name', suggested: true },
    { col: 2, kind: 'text', suggested: false },
  ],
  ...extra,
});

function rowsRoute(total: number) {
  routes.push([
    /\/rows$/,
    (url) => {
      const start = Number(url.searchParams.get('start'));
      const count = Number(url.searchParams.get('count'));
      const rows = Array.from({ length: Math.max(0, Math.min(count, total - start)) }, (_, i) => [`v${start + i}`, 'x', 'y', 'z', 'w']);
      return json(200, { sheet: 's', start, rows });
    },
  ]);
}

const buttons = (t: HTMLElement) => [...t.querySelectorAll('button')];
const button = (t: HTMLElement, text: string) => buttons(t).find((b) => b.textContent?.trim() === text);
const cell = (t: HTMLElement, row: number, col: number) =>
  t.querySelectorAll('table.grid tbody tr')[row - 1].querySelectorAll('td')[col] as HTMLElement;

describe('bench workspace', () => {
  const inv = (sheets: SheetInfo[], format = 'xlsx'): Inventory => ({ fid: 'f1', name: 'book.xlsx', format, sheets });

  it('shows a tab per worksheet of an .xlsx and starts on the first worksheet', async () => {
    rowsRoute(3);
    const chart: SheetInfo = { ...worksheet('s1', 'Chart'), kind: 'chartsheet', columns: [] };
    const target = show(BenchWorkspace, { inv: inv([chart, worksheet('s2', 'Data'), worksheet('s3', 'More', { state: 'hidden' })]), onclose: () => {} });
    await settle();
    expect([...target.querySelectorAll('.tab')].map((b) => b.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['Data', 'More (hidden)']);
    expect(target.querySelector('.tab[aria-selected="true"]')?.textContent?.trim()).toBe('Data');
    expect(asked).toEqual(['GET /api/files/f1/sheets/s2/rows?start=0&count=200']);
  });

  it('loads 450 rows in three pages, then hides Show more rows', async () => {
    rowsRoute(450);
    const target = show(BenchWorkspace, { inv: inv([worksheet('s1', 'Data', { rows: 450 })]), onclose: () => {} });
    await settle();
    for (const want of ['200 of 450 rows', '400 of 450 rows', '450 of 450 rows']) {
      expect(target.querySelector('.more .num')?.textContent).toBe(want);
      if (want !== '450 of 450 rows') {
        button(target, 'Show more rows')!.click();
        await settle();
      }
    }
    expect(button(target, 'Show more rows')).toBeUndefined();
  });

  it('a ticked column marks only the cells below the header row', async () => {
    rowsRoute(4);
    const target = show(BenchWorkspace, { inv: inv([worksheet('s1', 'Data', { rows: 4 })]), onclose: () => {} });
    await settle();
    expect(cell(target, 1, 1).classList.contains('sel')).toBe(false);
    expect([2, 3, 4].map((r) => cell(target, r, 1).classList.contains('sel'))).toEqual([true, true, true]);
    expect(cell(target, 2, 2).classList.contains('sel')).toBe(false);
    expect(target.querySelector('tbody tr.header')).toBe(target.querySelectorAll('tbody tr')[0]);
  });

  it('a drag from D10 up to B3 adds B3:D10; Select suggested keeps it; no selection disables Anonymize', async () => {
    rowsRoute(12);
    const target = show(BenchWorkspace, { inv: inv([worksheet('s1', 'Data', { rows: 12 })]), onclose: () => {} });
    await settle();
    cell(target, 10, 4).dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true, cancelable: true }));
    cell(target, 3, 2).dispatchEvent(new MouseEvent('mouseenter'));
    flushSync();
    expect(cell(target, 5, 3).classList.contains('sel')).toBe(true);
    window.dispatchEvent(new MouseEvent('mouseup'));
    flushSync();
    expect(target.querySelector('.chip')?.firstChild?.textContent).toBe('Data!B3:D10');

    const box = target.querySelectorAll<HTMLInputElement>('thead input[type=checkbox]')[1];
    box.click();
    flushSync();
    expect(target.querySelector('.count')?.textContent).toBe('2 columns selected · 1 cell range');
    button(target, 'Select suggested')!.click();
    flushSync();
    expect(target.querySelector('.count')?.textContent).toBe('1 column selected · 1 cell range');

    button(target, 'Clear selection')!.click();
    flushSync();
    expect(target.querySelector('.chip')).toBeNull();
    expect(button(target, 'Anonymize')!.disabled).toBe(true);
  });

  it('follows a job: estimating time, then a result without report offers one download', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    rowsRoute(3);
    const running: JobSnapshot = { id: 'j1', state: 'running', phase: null, percent: 0, elapsed_s: 0.2, eta_s: null };
    const snapshots: JobSnapshot[] = [
      { ...running, phase: 'rewrite', percent: 42.7, eta_s: 3, elapsed_s: 1.6 },
      { ...running, state: 'done', percent: 100, result: { ok: true, failures: [], warnings: [], replaced: 1234, cleaned: ['comments'], report: false } },
    ];
    let body: unknown;
    routes.push([/\/jobs$/, (_u, init) => ((body = JSON.parse(init.body as string)), json(202, running))]);
    routes.push([/\/api\/jobs\/j1$/, () => json(200, snapshots.shift())]);
    const target = show(BenchWorkspace, { inv: inv([worksheet('s1', 'Data', { rows: 3 })]), onclose: () => {} });
    await settle();
    button(target, 'Anonymize')!.click();
    await settle();
    expect(target.querySelector('.progress')?.textContent).toContain('Starting…');
    expect(target.querySelector('.progress')?.textContent).toContain('0% · estimating time…');
    expect(body).toEqual({ columns: [{ sheet: 's1', col: 1 }], ranges: [], report_lang: 'en', key: false });
    await vi.advanceTimersByTimeAsync(500);
    await settle();
    expect(target.querySelector('.progress')?.textContent).toContain('Writing the morva double…');
    expect(target.querySelector('.progress')?.textContent).toContain('42% · about 3 s left');
    expect(target.querySelector('.progress')?.textContent).toContain('2 s elapsed');
    await vi.advanceTimersByTimeAsync(500);
    await settle();
    const result = target.querySelector('.result')!;
    expect(result.textContent).toContain('1,234 values replaced');
    expect(result.textContent).toContain('Cleanups applied: comments');
    expect(buttons(result as HTMLElement).map((b) => b.textContent)).toEqual(['Download the anonymized file']);
    expect(button(target, 'Anonymize')!.disabled).toBe(false);
  });

  it('a failed job shows the text of its error', async () => {
    rowsRoute(3);
    routes.push([/\/jobs$/, () => json(202, { id: 'j2', state: 'failed', phase: null, percent: 0, elapsed_s: 0, eta_s: null, error: { code: 'E_VALIDATION_FAILED', params: { reason: 'structure_changed' } } })]);
    const target = show(BenchWorkspace, { inv: inv([worksheet('s1', 'Data', { rows: 3 })]), onclose: () => {} });
    await settle();
    button(target, 'Anonymize')!.click();
    await settle();
    expect(target.querySelector('.err')?.textContent).toBe('The final check found a problem: the file was not saved.');
  });
});

describe('bench open form', () => {
  it('asks a password without error text first, then says it is wrong', async () => {
    routes.push([/^\/api\/files$/, () => json(201, { fid: 'f9' })]);
    const answers = [engineError('E_FILE_ENCRYPTED'), engineError('E_BAD_PASSWORD')];
    const bodies: unknown[] = [];
    routes.push([/\/open$/, (_u, init) => (bodies.push(JSON.parse(init.body as string)), answers.shift()!)]);
    const opened: Inventory[] = [];
    const target = show(BenchOpen, { onopened: (inv: Inventory) => opened.push(inv) });
    const input = target.querySelector<HTMLInputElement>('input[type=file]')!;
    Object.defineProperty(input, 'files', { value: [new File(['x'], 'secret.xlsx')] });
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(target.querySelector('form.pw')).not.toBeNull();
    expect(target.querySelector('.err')).toBeNull();
    const submit = button(target, 'Open')!;
    expect(submit.disabled).toBe(true);
    const field = target.querySelector<HTMLInputElement>('input[type=password]')!;
    expect(field.getAttribute('aria-label')).toBe('Password');
    field.value = 'wrong';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    target.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await settle();
    expect(target.querySelector('.err')?.textContent).toBe('The password is not correct.');
    expect(bodies).toEqual([{}, { password: 'wrong' }]);
    expect(field.value).toBe('');
    expect(opened).toEqual([]);
  });

  it('shows the text of a refused upload', async () => {
    routes.push([/^\/api\/files$/, () => engineError('E_UNSUPPORTED_FORMAT')]);
    const target = show(BenchOpen, { onopened: () => {} });
    const input = target.querySelector<HTMLInputElement>('input[type=file]')!;
    Object.defineProperty(input, 'files', { value: [new File(['x'], 'notes.pdf')] });
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(target.querySelector('.err')?.textContent).toBe('This format is not supported. Use .xlsx, .xlsm, .xls or .csv.');
    expect(button(target, 'Choose a file…')!.disabled).toBe(false);
  });
});
