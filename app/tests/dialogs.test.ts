// @vitest-environment jsdom
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import AboutDialog from '../src/dialogs/AboutDialog.svelte';
import JobSourcePicker from '../src/components/JobSourcePicker.svelte';
import Onboarding from '../src/dialogs/Onboarding.svelte';
import QaDialog from '../src/dialogs/QaDialog.svelte';
import RestoreDialog from '../src/dialogs/RestoreDialog.svelte';
import SettingsDialog from '../src/dialogs/SettingsDialog.svelte';
import type { JobRecord } from '../src/lib/api/types';
import { applyLanguage, shared } from '../src/lib/shared.svelte';
import { stubModalDialogs } from './dialog-stub';

beforeAll(stubModalDialogs);

type Answer = unknown | ((body: unknown, url: string) => unknown);

/** A fake engine behind the page's fetch: "METHOD /path" → a JSON answer (or
 *  a function of the request body), anything else 404. */
function engine(routes: Record<string, Answer>) {
  const seen: { route: string; body: unknown }[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const path = url.replace(/^https?:\/\/[^/]+/, '');
    const route = `${init.method ?? 'GET'} ${path}`;
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
    seen.push({ route, body });
    if (!(route in routes)) return new Response('{"error":{"code":"E_FILE_NOT_FOUND"}}', { status: 404 });
    const answer = routes[route];
    const value = typeof answer === 'function' ? (answer as (b: unknown, u: string) => unknown)(body, path) : answer;
    if (value instanceof Response) return value;
    return value === undefined ? new Response(null, { status: 204 }) : new Response(JSON.stringify(value), { status: 200 });
  });
  return seen;
}

const mounted: ReturnType<typeof mount>[] = [];
afterEach(() => {
  mounted.splice(0).forEach((c) => unmount(c));
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
  vi.useRealTimers();
  applyLanguage('en');
  shared.languageSetting = 'system';
  shared.settings = null;
});

function show(component: Component<any>, props: Record<string, unknown>) {
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(mount(component, { target, props }));
  flushSync();
  return target;
}

const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';

function type(input: HTMLInputElement | HTMLTextAreaElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

const workspace = { folder: '/h/Documents/Pavilune', display: '~/Documents/Pavilune', default: true, cloud: null, writable: true };

const job = (id: string, name: string, originals: string[], key: string | null = 'Key.morvakey'): JobRecord => ({
  id,
  name,
  created: '2026-02-01T09:00:00Z',
  used: '',
  originals,
  shared: [],
  key,
  report: null,
});

describe('job source picker', () => {
  const jobs = [
    job('a', 'Newest', ['new.xlsx'], null),
    job('b', 'Second', ['second.csv'], null),
    job('c', 'Third', ['third.xlsx']),
    job('d', 'Fourth', ['Città.xlsx']),
    job('e', 'Fifth', ['fifth.xlsx']),
  ];

  it('opens the newest job with a Key, collapses to three rows and searches without accents', async () => {
    const seen = engine({
      'GET /api/workspace/jobs': { jobs },
      'GET /api/workspace': workspace,
      'POST /api/restore/job': (body: { job: string }) => ({
        job: jobs.find((j) => j.id === body.job),
        path: `/jobs/${body.job}`,
        from_ai: null,
        candidates: [],
      }),
    });
    const target = show(JobSourcePicker, {});
    await vi.waitFor(() => expect(target.querySelector('.jobrow.on .jstate svg')).not.toBeNull());
    expect(seen.filter((s) => s.route === 'POST /api/restore/job').map((s) => s.body)).toEqual([{ job: 'c' }]);
    const rows = () => [...target.querySelectorAll('.jobrow b')].map(text);
    expect(rows()).toEqual(['Newest', 'Second', 'Third']);
    expect([...target.querySelectorAll<HTMLInputElement>('.jobrow input')].map((r) => r.disabled)).toEqual([true, true, false]);
    const more = [...target.querySelectorAll('button.link')].find((b) => text(b) === 'Other jobs (2)') as HTMLButtonElement;
    more.click();
    flushSync();
    const search = target.querySelector<HTMLInputElement>('input.jsearch')!;
    type(search, 'citta');
    expect(rows()).toEqual(['Fourth']);
    type(search, 'CITTÀ');
    expect(rows()).toEqual(['Fourth']);
    type(search, 'nowhere');
    expect(rows()).toEqual([]);
    expect(text(target.querySelector('.joblist'))).toBe('No job matches the search.');
  });

  it('starts by hand with the note naming the folder when no job has a Key', async () => {
    engine({ 'GET /api/workspace/jobs': { jobs: [jobs[0]] }, 'GET /api/workspace': workspace });
    const target = show(JobSourcePicker, {});
    await vi.waitFor(() => expect(target.querySelector('.picks')).not.toBeNull());
    expect(text(target.querySelector('.note'))).toContain('(~/Documents/Pavilune)');
    expect([...target.querySelectorAll('button.link')].map(text)).toEqual(['A job saved in another folder…']);
  });
});

describe('AI chat', () => {
  it('goes straight to ready for a job whose maps are kept, and marks the right text after an emoji', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const seen = engine({
      'DELETE /api/restore': undefined,
      'POST /api/text/cached': { ready: true },
      'POST /api/text/convert': (body: { text: string }) => ({
        text: '😀 Anna Verdi, 20.832',
        marks: [
          { start: 3, end: 13, kind: 'value' },
          { start: 15, end: 21, kind: 'computed' },
        ],
        counts: { value: 1, computed: 1, real: 0, ambiguous: 0, sent: body.text.length },
      }),
    });
    const target = show(QaDialog, { open: true, job: { job: { name: 'Budget' }, path: '/jobs/Budget' }, onclose: () => {} });
    await vi.waitFor(() => expect(target.querySelector('textarea')).not.toBeNull());
    expect(seen.map((s) => s.route)).toEqual(['DELETE /api/restore', 'POST /api/text/cached']);
    expect(text(target.querySelector('.qa-job'))).toBe('Job: Budget');
    expect([...target.querySelectorAll('.qa-foot .note')].map(text)).toEqual([
      'The text stays on your computer: pavilune neither saves nor sends it.',
      'Only zone values are recognised: data that was not in a zone in the file stays as it is.',
    ]);
    type(target.querySelector('textarea')!, '😀 Laura Bianchi, 12.400');
    await vi.advanceTimersByTimeAsync(249);
    expect(seen.some((s) => s.route === 'POST /api/text/convert')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(target.querySelector('mark.qm.value')).not.toBeNull());
    flushSync();
    const marks = [...target.querySelectorAll('.qa-out mark')].map((m) => `${m.className}|${m.textContent}|${m.getAttribute('title')}`);
    expect(marks).toEqual(['qm value|Anna Verdi|Replaced', 'qm computed|20.832|Computed by the AI: not real data']);
    expect(text(target.querySelector('.qa-out'))).toBe('😀 Anna Verdi, 20.832');
    expect([...target.querySelectorAll('.qa-legend li')].map(text)).toEqual([
      '1 value replaced',
      '1 number the AI computed on fake values: it is not real data',
    ]);
  });
});

describe('onboarding', () => {
  it('ignores Escape, redraws in German at once and enables Start only when accepted', async () => {
    const saved: unknown[] = [];
    engine({
      'GET /api/workspace': workspace,
      'PUT /api/settings': (body: unknown) => {
        saved.push(body);
        return { general: { ui_language: 'de' } };
      },
    });
    let done = 0;
    const target = show(Onboarding, { open: true, ondone: () => done++ });
    const dialog = target.querySelector('dialog')!;
    dialog.querySelector('h2')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
    flushSync();
    expect(dialog.hasAttribute('open')).toBe(true);
    expect(text(target.querySelector('#ob-title'))).toBe('Welcome to pavilune');
    const select = target.querySelector<HTMLSelectElement>('.ob-lang select')!;
    expect([...select.options].map((o) => o.value)).toEqual(['system', 'it', 'en', 'es', 'fr', 'pt', 'de']);
    select.value = 'de';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(text(target.querySelector('#ob-title'))).not.toBe('Welcome to pavilune');
    expect(document.documentElement.lang).toBe('de');
    await vi.waitFor(() => expect(saved).toEqual([{ general: { ui_language: 'de' } }]));
    // The stored document comes back and is applied before the test ends.
    await vi.waitFor(() => expect(shared.settings?.general?.ui_language).toBe('de'));
    const next = () => target.querySelector<HTMLButtonElement>('.ob-foot .btn.accent')!;
    for (let i = 0; i < 4; i++) {
      next().click();
      flushSync();
    }
    expect(target.querySelector('.ob-lang')).toBeNull();
    expect(next().disabled).toBe(true);
    const accept = target.querySelector<HTMLInputElement>('.ob-step input[type=checkbox]')!;
    accept.click();
    flushSync();
    expect(next().disabled).toBe(false);
    accept.click();
    flushSync();
    expect(next().disabled).toBe(true);
    expect(done).toBe(0);
  });

  it('shows the jobs folder row on the folder step, where the folder can be changed, and no recent files in a browser', async () => {
    const seen = engine({
      'GET /api/workspace': workspace,
      'POST /api/workspace/choose': { folder: '/h/Jobs' },
      'PUT /api/workspace': { ...workspace, folder: '/h/Jobs', display: '~/Jobs', default: false },
    });
    const target = show(Onboarding, { open: true, ondone: () => {} });
    for (let i = 0; i < 3; i++) {
      target.querySelector<HTMLButtonElement>('.ob-foot .btn.accent')!.click();
      flushSync();
    }
    const row = target.querySelector('.ob-step .wsfield')!;
    await vi.waitFor(() => expect(text(row.querySelector('.mono'))).toBe('~/Documents/Pavilune'));
    [...row.querySelectorAll('button')].find((b) => text(b) === 'Change…')!.click();
    await vi.waitFor(() => expect(text(row.querySelector('.mono'))).toBe('~/Jobs'));
    expect(seen.find((s) => s.route === 'PUT /api/workspace')?.body).toEqual({ folder: '/h/Jobs' });
    expect(text(row.querySelector('.wslinks'))).toBe('Open the folder Use the default folder');
    // File → Open Recent is the desktop program's: a browser page does not promise it.
    expect(target.querySelector('.ob-recent')).toBeNull();
  });
});

describe('settings and about in a browser', () => {
  it('shows only the General tab and no recent files', async () => {
    engine({ 'GET /api/workspace': workspace });
    shared.settings = { privacy: { remember_recent_files: true } };
    const target = show(SettingsDialog, { open: true, onclose: () => {} });
    expect([...target.querySelectorAll('.prefs-tabs [role=tab]')].map(text)).toEqual(['General']);
    expect(text(target)).not.toContain('Recent files');
    await vi.waitFor(() => expect(text(target)).toContain('~/Documents/Pavilune'));
  });

  it('carries the jobs folder row, whose Open the folder says where the folder is when it cannot open it', async () => {
    const seen = engine({
      'GET /api/workspace': { ...workspace, cloud: 'dropbox', writable: false },
      'POST /api/workspace/reveal': { ok: false },
    });
    const target = show(SettingsDialog, { open: true, onclose: () => {} });
    const row = target.querySelector('.prefs-block .wsfield')!;
    await vi.waitFor(() => expect(text(row.querySelector('.mono'))).toBe('~/Documents/Pavilune'));
    expect(text(row)).toContain('This folder is synced with Dropbox');
    expect(text(row)).toContain('pavilune cannot write to this folder: choose another one.');
    [...row.querySelectorAll('button')].find((b) => text(b) === 'Open the folder')!.click();
    await vi.waitFor(() =>
      expect(text(row)).toContain('The folder cannot be opened from here. It is /h/Documents/Pavilune'),
    );
    expect(seen.find((s) => s.route === 'POST /api/workspace/reveal')?.body).toEqual({ what: 'root' });
  });

  it.each([
    { search: '', sections: 3 },
    { search: 'ZLIB', sections: 0 },
  ])('the notices list for "$search"', async ({ search, sections }) => {
    engine({});
    vi.stubGlobal('fetch', async (url: string) =>
      url === '/third-party-notices.txt'
        ? new Response('Intro\n== Interface\n- Svelte: MIT\n== Engine\n- zlib: Zlib\n== Shell\n- libcurl: curl\n== Licence texts\n- not listed')
        : new Response('', { status: 404 }),
    );
    const target = show(AboutDialog, { open: true, version: '1.2.3', notices: true, onclose: () => {} });
    await vi.waitFor(() => expect(target.querySelector('.notices-list')).not.toBeNull());
    type(target.querySelector<HTMLInputElement>('input[type=search]')!, search);
    const items = [...target.querySelectorAll('.notices-list li')];
    expect(items.filter((li) => li.classList.contains('sec')).length).toBe(sections);
    expect(items.map(text)).toContain('zlib: Zlib');
    expect(items.map(text)).not.toContain('not listed');
  });

  it('says so when the notices cannot be read', async () => {
    vi.stubGlobal('fetch', async () => new Response('', { status: 404 }));
    const target = show(AboutDialog, { open: true, version: '1.2.3', notices: true, onclose: () => {} });
    await vi.waitFor(() => expect(target.querySelector('.err')).not.toBeNull());
    expect(target.querySelector('.notices-list')).toBeNull();
  });
});

describe('restore dialog', () => {
  const issue = (n: number) => ({ sheet: n === 0 ? 'Data' : '', col: n + 1, kind: n % 2 ? 'partial' : 'ambiguous', count: n === 0 ? 10 : 1, cells: n === 0 ? ['A2', 'A3', 'A4', 'A5', 'A6', 'A7'] : [`B${n}`] });
  const keyJob = job('k', 'Budget', ['Budget.xlsx']);

  function restoreEngine(result: Record<string, unknown>, save: unknown, start?: Answer) {
    return engine({
      'DELETE /api/restore': undefined,
      'GET /api/workspace/jobs': { jobs: [keyJob] },
      'GET /api/workspace': workspace,
      'POST /api/restore/job': {
        job: keyJob,
        path: '/jobs/Budget',
        from_ai: { name: 'AI outputs', path: '/jobs/Budget/AI outputs' },
        candidates: [{ name: 'answer.xlsx', path: '/jobs/Budget/AI outputs/answer.xlsx', where: 'from_ai', modified: '' }],
      },
      'POST /api/restore/by-path': { role: 'derived', format: 'xlsx' },
      // A job that is over when it starts needs no poll.
      'POST /api/restore/jobs': start ?? { id: 'r1', state: 'done', phase: null, percent: 100, elapsed_s: 1, eta_s: null, result },
      'POST /api/restore/save': save,
    });
  }

  async function restoreOnce(result: Record<string, unknown>, save: unknown) {
    const seen = restoreEngine(result, save);
    const target = show(RestoreDialog, { open: true, onclose: () => {} });
    await vi.waitFor(() => expect(target.querySelector('.jobrow.on .jstate svg')).not.toBeNull());
    expect(target.querySelector<HTMLInputElement>('.cands input')!.checked).toBe(true);
    const go = [...target.querySelectorAll<HTMLButtonElement>('.run-foot .btn.accent')].find((b) => text(b) === 'Restore')!;
    expect(go.disabled).toBe(false);
    go.click();
    await vi.waitFor(() => expect(target.querySelector('.okmark')).not.toBeNull());
    flushSync();
    return { target, seen };
  }

  it('lists eight of eleven points to check, with the references of each', async () => {
    const issues = Array.from({ length: 11 }, (_, n) => issue(n));
    const { target, seen } = await restoreOnce(
      { ok: true, cells: 40, inside: 2, ambiguous: 0, formulas: 3, unverified: 1, issues },
      { name: 'answer_restored.xlsx', path: '/jobs/Budget/Restored/answer_restored.xlsx', folder: '~/Budget/Restored' },
    );
    expect(seen.map((s) => s.route).filter((r) => r.startsWith('POST /api/restore/'))).toEqual([
      'POST /api/restore/job',
      'POST /api/restore/by-path',
      'POST /api/restore/jobs',
      'POST /api/restore/save',
    ]);
    expect(text(target.querySelector('h2'))).toBe('Restore completed');
    expect(text(target.querySelector('.run-head .sub'))).toBe('42 values restored');
    const lines = [...target.querySelectorAll('.rs-check li')].map(text);
    expect(lines).toHaveLength(10);
    expect(lines[0]).toBe(
      'Sheet “Data”, column A: 10 values not restored because they match more than one original value (A2, A3, A4, A5, A6, A7, …)',
    );
    expect(lines[1]).toMatch(/^Column B: 1 value not recognised .* \(B1\)$/);
    expect(lines[8]).toBe('and 3 more points');
    expect(lines[9]).toMatch(/^1 correspondence rebuilt/);
    expect(text(target.querySelector('.savedline'))).toBe('Saved in ~/Budget/Restored');
    expect([...target.querySelectorAll('.run-foot button')].map(text)).toEqual(['Save a copy elsewhere…', 'Close', 'Show in folder']);
  });

  it('asks the Key’s password when the originals are protected, and runs again with it once typed', async () => {
    const done = { ok: true, cells: 3, inside: 0, ambiguous: 0, formulas: 0, unverified: 0, issues: [] };
    const starts: unknown[] = [];
    const seen = restoreEngine(
      done,
      { name: 'answer_restored.xlsx', path: '/jobs/Budget/Restored/answer_restored.xlsx', folder: '~/Budget/Restored' },
      (body: unknown) => {
        starts.push(body);
        if (starts.length === 1) return new Response('{"error":{"code":"E_FILE_ENCRYPTED"}}', { status: 401 });
        return { id: 'r1', state: 'done', phase: null, percent: 100, elapsed_s: 1, eta_s: null, result: done };
      },
    );
    const target = show(RestoreDialog, { open: true, onclose: () => {} });
    const go = () => [...target.querySelectorAll<HTMLButtonElement>('.run-foot .btn.accent')].find((b) => text(b) === 'Restore')!;
    await vi.waitFor(() => expect(go()?.disabled).toBe(false));
    expect(target.querySelector('.pwrow')).toBeNull();
    go().click();
    await vi.waitFor(() => expect(target.querySelector('.pwrow input[type="password"]')).not.toBeNull());
    // The run stopped for the password: Restore waits for it.
    await vi.waitFor(() => expect(target.querySelector('.jobrow.on .jstate svg')).not.toBeNull());
    expect(go().disabled).toBe(true);
    expect(target.querySelector('.pwrow button')).toBeNull();
    type(target.querySelector<HTMLInputElement>('.pwrow input')!, 's3cret');
    expect(go().disabled).toBe(false);
    go().click();
    await vi.waitFor(() => expect(target.querySelector('.okmark')).not.toBeNull());
    expect(starts).toEqual([{}, { password: 's3cret' }]);
    expect(seen.filter((s) => s.route === 'POST /api/restore/save')).toHaveLength(1);
  });

  it('warns when nothing was restored and offers saving when filing failed', async () => {
    const { target } = await restoreOnce(
      { ok: true, cells: 0, inside: 0, ambiguous: 0, formulas: 0, unverified: 0, issues: [] },
      new Response('{"error":{"code":"E_FILE_NOT_FOUND","params":{"reason":"no_job"}}}', { status: 404 }),
    );
    expect(text(target.querySelector('.run-head .sub'))).toBe('0 values restored');
    expect([...target.querySelectorAll('.rs-facts li')].map(text)).toEqual(['No fake value from the morva double was found in the file.']);
    expect(target.querySelector('.rs-check')).toBeNull();
    expect(target.querySelector('.savedline')).toBeNull();
    expect([...target.querySelectorAll('.run-foot button')].map(text)).toEqual(['Close', 'Save the restored file']);
  });
});

describe('settings and about inside the desktop program', () => {
  function shell(replies: Record<string, () => unknown>) {
    const calls: string[] = [];
    vi.stubGlobal('__PAVILUNE_SHELL__', {
      invoke: async (command: string) => {
        calls.push(command);
        const reply = replies[command];
        if (!reply) throw 'unknown';
        return reply();
      },
      listen: () => () => {},
    });
    return calls;
  }

  it.each([
    { outcome: 'not_configured', reply: () => Promise.reject('not_configured'), note: 'Updates are not available in this version.' },
    { outcome: 'none', reply: () => null, note: 'pavilune is up to date.' },
    { outcome: 'unreachable', reply: () => Promise.reject('unreachable'), note: 'The update server cannot be reached. Try again later.' },
  ])('the Updates tab checks now: $outcome', async ({ reply, note }) => {
    const calls = shell({ check_update: reply });
    engine({ 'GET /api/workspace': workspace, 'PUT /api/settings': {} });
    shared.settings = { privacy: { remember_recent_files: true }, updates: {} };
    const target = show(SettingsDialog, { open: true, onclose: () => {} });
    const tabs = [...target.querySelectorAll<HTMLButtonElement>('.prefs-tabs [role=tab]')];
    expect(tabs.map(text)).toEqual(['General', 'Updates']);
    tabs[1].click();
    flushSync();
    const button = [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => text(b) === 'Check now')!;
    button.click();
    await vi.waitFor(() => expect(text(target)).toContain(note));
    expect(calls).toEqual(['check_update']);
  });

  it.each([
    { remember: true, clear: 1 },
    { remember: false, clear: 0 },
  ])('the recent-files block with remember=$remember', async ({ remember, clear }) => {
    shell({});
    const seen = engine({ 'GET /api/workspace': workspace, 'DELETE /api/recent': undefined });
    shared.settings = { privacy: { remember_recent_files: remember } };
    const target = show(SettingsDialog, { open: true, onclose: () => {} });
    expect(text(target)).toContain('Recent files');
    expect(target.querySelector<HTMLInputElement>('.prefs-block input[type=checkbox]')!.checked).toBe(remember);
    const links = [...target.querySelectorAll<HTMLButtonElement>('button.link')].filter((b) => text(b) === 'Clear the list');
    expect(links).toHaveLength(clear);
    if (clear) {
      links[0].click();
      await vi.waitFor(() => expect(text(target)).toContain('The list was cleared.'));
      expect(seen.map((s) => s.route)).toContain('DELETE /api/recent');
    }
  });

  it.each([
    { from: 'Settings', back: true, calls: ['back'] },
    { from: 'the menu', back: false, calls: ['close'] },
  ])('Escape on About opened from $from', ({ back, calls }) => {
    engine({});
    const seen: string[] = [];
    const target = show(AboutDialog, {
      open: true,
      version: '1.2.3',
      onclose: () => seen.push('close'),
      ...(back ? { onback: () => seen.push('back') } : {}),
    });
    expect(text(target.querySelector('.about-head'))).toContain('Version 1.2.3');
    target.querySelector('.about')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    expect(seen).toEqual(calls);
  });
});
