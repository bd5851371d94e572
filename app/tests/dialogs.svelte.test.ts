// @vitest-environment jsdom
import { flushSync, mount, tick, unmount, type Component } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import JobFolderRow from '../src/components/JobFolderRow.svelte';
import JobProgress from '../src/components/JobProgress.svelte';
import KeyPasswordRow from '../src/components/KeyPasswordRow.svelte';
import CheckPanel from '../src/dialogs/CheckPanel.svelte';
import ExportDialog from '../src/dialogs/ExportDialog.svelte';
import PasswordDialog from '../src/dialogs/PasswordDialog.svelte';
import ProfilesDialog from '../src/dialogs/ProfilesDialog.svelte';
import { ApiError } from '../src/lib/api/client';
import type { Inventory, JobSnapshot, WorkspaceInfo } from '../src/lib/api/types';
import { translator } from '../src/lib/i18n';
import { EXPORT_STEPS } from '../src/lib/services/progress';
import type { DocSummary } from '../src/lib/services/summary';
import { shared } from '../src/lib/shared.svelte';
import { makeZone, wholeColumns, type Zone } from '../src/lib/zones/model';
import { stubModalDialogs } from './dialog-stub';
import { docSummary } from './doc-summary';

const t = translator('en');

beforeAll(stubModalDialogs);

const mounted: ReturnType<typeof mount>[] = [];
afterEach(() => {
  vi.useRealTimers();
  mounted.splice(0).forEach((c) => unmount(c));
  document.body.innerHTML = '';
});

function show(component: Component<any>, props: Record<string, unknown>) {
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(mount(component, { target, props }));
  flushSync();
  return target;
}

const buttons = (root: ParentNode) => [...root.querySelectorAll('button')];
const button = (root: ParentNode, text: string) => buttons(root).find((b) => b.textContent?.trim() === text);
const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await tick();
    await Promise.resolve();
  }
  flushSync();
};

const inv = (fid: string, name: string, sheets = 1): Inventory => ({
  fid,
  name,
  format: 'xlsx',
  sheets: Array.from({ length: sheets }, (_, i) => ({
    id: `s${i + 1}`, name: `Sheet${i + 1}`, state: 'visible', kind: 'worksheet', rows: 10, cols: 4, header_row: 1,
  })),
});
const zonesOn = (...cols: number[]): Zone[] => {
  const list: Zone[] = [];
  for (const c of cols) list.push(makeZone([wholeColumns('s1', c, c, { rows: 10, cols: 4, header_row: 1 })], list));
  return list;
};
const doc = (fid: string, over: Partial<DocSummary> = {}): DocSummary =>
  docSummary(inv(fid, `${fid}.xlsx`), zonesOn(2), over);

describe('CheckPanel', () => {
  function panel(docs: DocSummary[], extra: Record<string, unknown> = {}) {
    const events: string[] = [];
    const record = (name: string) => (...args: unknown[]) => events.push(`${name} ${JSON.stringify(args)}`);
    const target = show(CheckPanel, {
      open: true,
      docs,
      cross: docs.length > 1 ? {} : null,
      onconfirm: record('confirm'),
      oncleanchange: record('clean'),
      onrename: record('rename'),
      onexport: record('export'),
      onretry: record('retry'),
      onshow: record('show'),
      onaddcolumn: record('add'),
      onclosefile: record('closefile'),
      ...extra,
    });
    return { target, events };
  }

  it('a file without zones among two: its point has no Confirm and Continue stays disabled', () => {
    const { target } = panel([doc('a'), doc('b', { zones: [] })]);
    const item = target.querySelector('li[data-kind="no_zones"]')!;
    expect(item.textContent).toContain(t('ckp.no_zones.title'));
    expect(button(item, t('ckp.confirm'))).toBeUndefined();
    expect(button(item, t('ckp.close_file', { name: 'b.xlsx' }))).toBeDefined();
    expect(button(target, t('ckp.continue'))!.disabled).toBe(true);
    // no_zones is not something Confirm all can settle
    expect(button(target, t('ckp.confirm_all'))).toBeUndefined();
  });

  it('while any file is stale only the waiting box shows', () => {
    const { target } = panel([doc('a', { check: { findings: [{ kind: 'inside', sheet: 's1', col: 3, cells: 2 }] } }), doc('b', { fresh: false })]);
    expect(target.querySelector('#cp-headline')!.textContent).toBe(t('ckp.loading'));
    expect(target.querySelector('.cp-wait')!.textContent).toContain(t('ckp.wait_text'));
    expect(target.querySelectorAll('li.cp').length).toBe(0);
    expect(button(target, t('ckp.continue'))!.disabled).toBe(true);
  });

  it('a failed check shows its reason and a retry, never "no issues"', () => {
    const { target, events } = panel([doc('a', { fresh: false, check: null, checkError: 'The engine ran out of memory.' })]);
    expect(target.querySelector('#cp-headline')!.textContent).toBe(t('ckp.loading'));
    expect(target.querySelector('[role="alert"]')!.textContent).toContain('The engine ran out of memory.');
    button(target, t('app.try_again'))!.click();
    expect(events).toEqual(['retry []']);
  });

  it.each([
    [[], {}, t('ckp.all_ok'), false],
    [[{ kind: 'text', sheet: 's1', col: 3, cells: 1 }], {}, t('ckp.headline_fix', { count: 1 }), true],
    [[{ kind: 'inside', sheet: 's1', col: 3, cells: 4 }], {}, t('ckp.headline', { count: 1 }), true],
    [[{ kind: 'inside', sheet: 's1', col: 3, cells: 4 }], { 'inside:s1:3': true }, t('ckp.all_confirmed'), false],
  ])('headline for findings %j confirmed %j', (findings, confirmed, text, blocked) => {
    const { target } = panel([doc('a', { check: { findings }, confirmed })]);
    expect(target.querySelector('#cp-headline')!.textContent).toBe(text);
    expect(button(target, t('ckp.continue'))!.disabled).toBe(blocked);
  });

  it('a finding without partners offers only Show and Confirm; partners add their column', () => {
    const bare = panel([doc('a', { check: { findings: [{ kind: 'inside', sheet: 's1', col: 3, cells: 2 }] } })]);
    expect(buttons(bare.target.querySelector('.cp-acts')!).map((b) => b.textContent?.trim())).toEqual([t('ckp.show'), t('ckp.confirm')]);
    const withPartner = panel([doc('b', { check: { findings: [{ kind: 'lookup', sheet: 's1', col: 3, cells: 2, partners: [{ sheet: 's1', col: 4 }] }] } })]);
    button(withPartner.target, t('ckp.add_column', { where: 'column D' }))!.click();
    expect(withPartner.events).toEqual(['add [0,"s1",4]']);
  });

  it('Confirm all replaces undecided pictures, removes undecided macros and confirms the rest', () => {
    const residuals = [
      { code: 'images', count: 2 },
      { code: 'vba_code', count: 1 },
      { code: 'embedded_objects', count: 1 },
    ];
    const { target, events } = panel([doc('a', { check: { findings: [], residuals } })]);
    button(target, t('ckp.confirm_all'))!.click();
    flushSync();
    const title = t('ckp.confirm_all_title', { count: 3 });
    const dialog = [...document.querySelectorAll('dialog')].find((d) => d.textContent?.includes(title))!;
    button(dialog, t('ckp.confirm_all_ok'))!.click();
    expect(events.sort()).toEqual(['clean [0,"images",true]', 'clean [0,"vba_code",true]', 'confirm [0,"embedded",true]'].sort());
  });

  it('a name field cleared to blanks drops the user name and shows the proposal again', () => {
    const d = doc('a', { sheetProposals: { s1: 'Sheet_A' }, sheetNames: { s1: 'Mine' } });
    const { target, events } = panel([d]);
    const field = target.querySelector<HTMLInputElement>('li[data-kind="sheets"] input')!;
    expect(field.value).toBe('Mine');
    expect(field.maxLength).toBe(31);
    field.value = '   ';
    field.dispatchEvent(new Event('change', { bubbles: true }));
    expect(events).toEqual(['rename [0,"s1",null]']);
    expect(field.value).toBe('Sheet_A');
    field.value = '  Q3 ';
    field.dispatchEvent(new Event('change', { bubbles: true }));
    expect(events[1]).toBe('rename [0,"s1","Q3"]');
  });

  it('numbers points across files with the current file first', () => {
    const a = doc('a', { check: { findings: [{ kind: 'text', sheet: 's1', col: 2, cells: 1 }] } });
    const b = doc('b', { check: { findings: [{ kind: 'match', sheet: 's1', col: 2, cells: 1 }, { kind: 'match', sheet: 's1', col: 3, cells: 1 }] } });
    const { target } = panel([a, b], { current: 1 });
    const files = [...target.querySelectorAll('.cp-file')];
    expect(files.map((f) => f.getAttribute('aria-label'))).toEqual(['b.xlsx', 'a.xlsx']);
    expect([...target.querySelectorAll('.cp-n')].map((n) => n.textContent)).toEqual(['1', '2', '3']);
  });
});

describe('JobProgress', () => {
  it('ticks towards the polled percent, shows the steps and cancels', async () => {
    vi.useFakeTimers();
    const cancels: number[] = [];
    const job: JobSnapshot = {
      id: 'j', state: 'running', phase: 'rewrite', percent: 60, elapsed_s: 5, eta_s: 12,
      steps: [{ phase: 'collect', state: 'done', seconds: 2 }, { phase: 'rewrite', state: 'now', seconds: null }],
      cells: { done: 10, total: 20 },
    };
    const target = show(JobProgress, {
      job, title: 'T', stepDefs: EXPORT_STEPS, stepPrefix: 'step.', phasePrefix: 'phase.', oncancel: () => cancels.push(1),
    });
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    // caught up with 60, then creeping on while the engine stays there
    const shown = Number(target.querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow'));
    expect(shown).toBeGreaterThanOrEqual(60);
    expect(shown).toBeLessThan(70);
    expect(target.querySelector('.phase')!.textContent).toContain(t('phase.rewrite'));
    expect(target.querySelector('.cells')!.textContent).toBe('10 of 20 cells');
    expect([...target.querySelectorAll('.steps li')].map((li) => li.className)).toEqual(['done', 'todo', 'now', 'todo']);
    expect(target.querySelector('.steps li.done .secs')!.textContent).toBe('2 s');
    button(target, t('ex.cancel'))!.click();
    expect(cancels).toEqual([1]);
  });
});

describe('PasswordDialog', () => {
  it('Enter in an empty field does nothing; a password is handed over once and the field emptied', () => {
    const given: string[] = [];
    const target = show(PasswordDialog, { open: true, error: t('error.E_BAD_PASSWORD'), onsubmit: (p: string) => given.push(p) });
    const form = target.ownerDocument.querySelector('form')!;
    const field = form.querySelector<HTMLInputElement>('input[type="password"]')!;
    expect(field.autocomplete).toBe('off');
    expect(form.querySelector('[role="alert"]')!.textContent).toBe(t('error.E_BAD_PASSWORD'));
    form.requestSubmit();
    expect(given).toEqual([]);
    field.value = 's3cret';
    field.dispatchEvent(new Event('input'));
    flushSync();
    form.requestSubmit();
    flushSync();
    expect(given).toEqual(['s3cret']);
    expect(field.value).toBe('');
  });

  it('Escape cancels', () => {
    const closes: number[] = [];
    const target = show(PasswordDialog, { open: true, onclose: () => closes.push(1) });
    target.querySelector('dialog')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    expect(closes).toEqual([1]);
  });
});

describe('KeyPasswordRow', () => {
  function row(props: Record<string, unknown>) {
    const typed: string[] = [];
    const submits: number[] = [];
    const target = show(KeyPasswordRow, { value: '', oninput: (p: string) => typed.push(p), ...props, ...('onsubmit' in props ? { onsubmit: () => submits.push(1) } : {}) });
    const form = target.querySelector('form')!;
    const field = form.querySelector<HTMLInputElement>('input[type="password"]')!;
    return { target, form, field, typed, submits };
  }

  it('hands every keystroke over, names its field, and keeps no button of its own without onsubmit', () => {
    const { form, field, typed, submits } = row({});
    expect(field.autocomplete).toBe('off');
    expect(form.querySelector('label')!.htmlFor).toBe(field.id);
    expect(form.querySelector('label')!.textContent).toBe(t('rs.password'));
    field.value = 'k3y';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    expect(typed).toEqual(['k3y']);
    expect(form.querySelector('button')).toBeNull();
    // Enter in the field submits nothing anywhere.
    form.requestSubmit();
    expect(submits).toEqual([]);
  });

  it.each([
    { value: '', disabled: true, submits: [] },
    { value: 'k3y', disabled: false, submits: [1] },
  ])('with onsubmit and "$value" typed the button is off: $disabled', ({ value, disabled, submits }) => {
    const r = row({ value, submitLabel: t('qa.continue'), onsubmit: true });
    const submit = r.form.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    expect(submit.textContent).toBe(t('qa.continue'));
    expect(submit.disabled).toBe(disabled);
    r.form.requestSubmit();
    expect(r.submits).toEqual(submits);
  });

  it('gives each row its own field id', () => {
    const a = row({});
    const b = row({});
    expect(a.field.id).not.toBe(b.field.id);
  });
});

describe('ProfilesDialog', () => {
  const fakeApi = (over: Record<string, unknown> = {}) => ({
    profiles: vi.fn(async () => ({ profiles: [{ id: 'p1', name: 'Payroll', zones: 2, updated_at: '2026-03-04T10:00:00Z' }], invalid: 0 })),
    profile: vi.fn(async () => ({ zones: [] })),
    deleteProfile: vi.fn(async () => undefined),
    saveProfile: vi.fn(async () => ({ id: 'p2', name: 'x', zones: 1, updated_at: '' })),
    applyProfile: vi.fn(async () => ({
      zones: [],
      unmatched: [
        { zone: 'z1', name: 'Names', reason: 'header_not_found', missing: 2 },
        { zone: 'z2', name: '', reason: 'sheet_not_found' },
      ],
    })),
    ...over,
  });

  it('Save is disabled for a blank name or without zones; the proposed name loses only the last extension', async () => {
    const api = fakeApi();
    const target = show(ProfilesDialog, { open: true, inv: inv('f', 'q1.2024.xlsx'), zones: zonesOn(2), api });
    await settle();
    const field = target.querySelector<HTMLInputElement>('.pf-save input')!;
    expect(field.value).toBe('q1.2024');
    const save = button(target, t('pf.save'))!;
    expect(save.disabled).toBe(false);
    field.value = '   ';
    field.dispatchEvent(new Event('input'));
    flushSync();
    expect(save.disabled).toBe(true);
    const empty = show(ProfilesDialog, { open: true, inv: inv('g', 'a.xlsx'), zones: [], api });
    await settle();
    expect(button(empty, t('pf.save'))!.disabled).toBe(true);
    expect(empty.textContent).toContain(t('pf.no_zones'));
  });

  it('an all-unmatched profile applies zero zones and lists every reason', async () => {
    const api = fakeApi();
    const applied: unknown[] = [];
    const target = show(ProfilesDialog, { open: true, inv: inv('f', 'a.xlsx'), zones: zonesOn(2), api, onapply: (r: unknown) => applied.push(r) });
    await settle();
    button(target, t('pf.apply'))!.click();
    await settle();
    expect(api.applyProfile).toHaveBeenCalledWith('f', { zones: [] });
    expect(applied).toHaveLength(1);
    const report = target.querySelector('.pf-result')!;
    expect(report.textContent).toContain(t('pf.applied', { name: 'Payroll', count: 0 }));
    expect([...report.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      `Names: ${t('pf.reason.header_not_found', { count: 2 })}`,
      `z2: ${t('pf.reason.sheet_not_found')}`,
    ]);
  });

  it('a failed list shows no profiles and the error', async () => {
    const api = fakeApi({ profiles: vi.fn(async () => Promise.reject(new ApiError(500, 'E_PROFILE_INVALID'))) });
    const target = show(ProfilesDialog, { open: true, inv: inv('f', 'a.xlsx'), zones: [], api });
    await settle();
    expect(target.textContent).toContain(t('pf.empty'));
    expect(target.querySelector('[role="alert"]')!.textContent).toBe(t('error.E_PROFILE_INVALID'));
  });
});

describe('JobFolderRow', () => {
  const info = (over: Partial<WorkspaceInfo> = {}): WorkspaceInfo => ({
    folder: '/home/ann/Documents/Pavilune', display: '~/Documents/Pavilune', default: true, cloud: null, writable: true, ...over,
  });

  it.each([
    [info(), false, false, false],
    [info({ default: false, cloud: 'onedrive' }), true, true, false],
    [info({ writable: false }), false, false, true],
  ])('%j', async (w, useDefault, cloud, notWritable) => {
    const api = { workspace: vi.fn(async () => w), setWorkspace: vi.fn(), chooseFolder: vi.fn(), reveal: vi.fn(async () => ({ ok: true })) };
    const target = show(JobFolderRow, { api });
    await settle();
    expect(target.querySelector('.mono')!.textContent).toBe(w.display);
    expect(!!button(target, t('ws.use_default'))).toBe(useDefault);
    expect(target.textContent!.includes('OneDrive')).toBe(cloud);
    expect(target.textContent!.includes(t('ws.not_writable'))).toBe(notWritable);
  });

  it('a chosen folder is set and announced; a refused one shows the error and keeps the description', async () => {
    const api = {
      workspace: vi.fn(async () => info()),
      setWorkspace: vi.fn(async (folder: string | null) => {
        if (folder === '/nope') throw new ApiError(400, 'E_FILE_NOT_FOUND');
        return info({ folder: '/home/ann/Pavilune', display: '~/Pavilune', default: false });
      }),
      chooseFolder: vi.fn(async () => ({ folder: '/home/ann' })),
      reveal: vi.fn(),
    };
    const target = show(JobFolderRow, { api });
    await settle();
    const before = shared.workspaceChanged;
    button(target, t('ws.change'))!.click();
    await settle();
    expect(api.setWorkspace).toHaveBeenCalledWith('/home/ann');
    expect(target.querySelector('.mono')!.textContent).toBe('~/Pavilune');
    expect(shared.workspaceChanged).toBe(before + 1);
    api.chooseFolder.mockResolvedValueOnce({ folder: '/nope' });
    button(target, t('ws.change'))!.click();
    await settle();
    expect(target.querySelector('[role="alert"]')!.textContent).toBe(t('error.E_FILE_NOT_FOUND'));
    expect(target.querySelector('.mono')!.textContent).toBe('~/Pavilune');
  });
});

describe('ExportDialog', () => {
  function fakeApi(final: Partial<JobSnapshot>) {
    return {
      workspace: vi.fn(async () => ({ folder: '/h/Documents/Pavilune', display: '~/Documents/Pavilune', default: true, cloud: 'dropbox', writable: true })),
      chooseFolder: vi.fn(async () => ({ folder: null })),
      startGroupJob: vi.fn(async () => ({ id: 'j', state: 'running', phase: null, percent: 0, elapsed_s: 0, eta_s: null, ...final })),
      job: vi.fn(),
      saveJob: vi.fn(async () => ({ job: { id: 'job1', name: 'a' }, path: '/h/Documents/Pavilune/a', folder: '~/Documents/Pavilune/a' })),
      cancelJob: vi.fn(),
      download: vi.fn(),
      reveal: vi.fn(),
    };
  }

  it.each([
    ['not acknowledged', [doc('a')], 0, false, true],
    ['acknowledged', [doc('a')], 0, true, false],
    ['a point open', [doc('a')], 1, true, true],
    ['a file without zones', [doc('a'), doc('b', { zones: [] })], 0, true, true],
  ])('Export with %s', async (_, docs, openPoints, acknowledged, disabled) => {
    const target = show(ExportDialog, { open: true, docs, openPoints, acknowledged, api: fakeApi({}) });
    await settle();
    const go = target.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    expect(go.disabled).toBe(disabled);
  });

  it('shows the folder shortened, the cloud warning and the status line', async () => {
    const target = show(ExportDialog, { open: true, docs: [doc('a')], openPoints: 0, acknowledged: false, api: fakeApi({}) });
    await settle();
    expect(target.querySelector('.saveto .folder')!.textContent).toBe('…/Documents/Pavilune/');
    expect(target.querySelector('.cloudwarn')!.textContent).toContain('Dropbox');
    expect(target.querySelector('.status')!.textContent).toContain(t('ex.check_done', { count: 9 }));
    expect(target.querySelector<HTMLInputElement>('.saveto input')!.value).toBe('a');
  });

  it('exports, files the job and reports it', async () => {
    vi.useFakeTimers();
    const api = fakeApi({ state: 'done', percent: 100, result: { ok: true, replaced: 9, files: [{ ok: true, warnings: ['leak_comments'] }] } });
    const exported: unknown[][] = [];
    const target = show(ExportDialog, {
      open: true, docs: [doc('a')], openPoints: 0, acknowledged: true, api, onexported: (...args: unknown[]) => exported.push(args),
    });
    await settle();
    target.querySelector('form')!.requestSubmit();
    // the bar is full at once, and the result follows a quarter second later
    await vi.advanceTimersByTimeAsync(200);
    flushSync();
    expect(target.querySelector('.exdone')).toBeNull();
    await vi.advanceTimersByTimeAsync(100);
    flushSync();
    expect(target.querySelector('.exdone')).not.toBeNull();
    expect(target.querySelector('h2')!.textContent).toBe(t('ex.done'));
    expect(target.querySelector('.savedline')!.textContent).toContain(t('ex.saved_in', { folder: '~/Documents/Pavilune/a' }));
    expect(target.querySelector('.wcheck li')!.textContent).toContain(t('wcheck.kept', { part: t('residual.comments') }));
    expect(exported).toEqual([[false, true, expect.objectContaining({ path: '/h/Documents/Pavilune/a' })]]);
  });

  it('a validation failure shows its text and the code line', async () => {
    const api = fakeApi({ state: 'failed', error: { code: 'E_VALIDATION_FAILED', params: { reason: 'leak_comments', part: 'xl/comments1.xml' } } });
    const target = show(ExportDialog, { open: true, docs: [doc('a')], openPoints: 0, acknowledged: true, api });
    await settle();
    target.querySelector('form')!.requestSubmit();
    await vi.waitFor(() => expect(target.querySelector('.exfail')).not.toBeNull());
    expect(target.querySelector('h2')!.textContent).toBe(t('ex.failed'));
    expect(target.querySelector('.failcode')!.textContent).toBe('Code: E_VALIDATION_FAILED · leak_comments · xl/comments1.xml');
    button(target, t('app.try_again'))!.click();
    flushSync();
    expect(target.querySelector('form')).not.toBeNull();
  });
});
