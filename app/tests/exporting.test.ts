import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, UnreachableError } from '../src/lib/api/client';
import { errorText } from '../src/lib/api/errors';
import type { Inventory, JobSnapshot } from '../src/lib/api/types';
import { translator } from '../src/lib/i18n';
import {
  cloudKind,
  cloudText,
  exportFiles,
  fileCleanups,
  outputName,
  runExport,
  savedJobState,
  shortFolder,
  validationFailure,
  failurePlace,
  warningText,
  type ExportDeps,
} from '../src/lib/services/exporting';
import type { DocSummary } from '../src/lib/services/summary';
import type { Residual } from '../src/lib/zones/checks';
import { makeZone, wholeColumns } from '../src/lib/zones/model';
import { docSummary } from './doc-summary';

const t = translator('en');

const inv = (fid: string, name: string): Inventory => ({
  fid,
  name,
  format: 'xlsx',
  sheets: [
    { id: 's1', name: 'People', state: 'visible', rows: 10, cols: 3, header_row: 1 },
    { id: 's2', name: 'Other', state: 'visible', rows: 10, cols: 3, header_row: 1 },
  ],
});

const doc = (fid: string, name: string, over: Partial<DocSummary> = {}): DocSummary =>
  docSummary(inv(fid, name), [makeZone([wholeColumns('s1', 2, 2, { rows: 10, cols: 3, header_row: 1 })], [])], over);

const residual = (code: string, over: Partial<Residual> = {}): Residual => ({ code, count: 2, cleanable: true, ...over });

describe('cleanups sent with a file', () => {
  it.each([
    ['recommended when undecided', [residual('comments', { recommended: true })], {}, ['comments']],
    ['not recommended and undecided', [residual('comments', { recommended: false })], {}, []],
    ['the choice wins over the recommendation', [residual('comments', { recommended: true })], { comments: false }, []],
    ['a chosen cleanup', [residual('hyperlinks')], { hyperlinks: true }, ['hyperlinks']],
    ['never what is always cleaned', [residual('doc_properties', { always: true, recommended: true })], {}, []],
    ['never what cannot be cleaned', [residual('drawing_text', { cleanable: false })], { drawing_text: true }, []],
    ['macros chosen for removal', [residual('vba_code')], { vba_code: true }, ['vba_code']],
    ['the code the check names for it', [residual('pivot_cache', { recommended: true, cleanup: 'pivot_cache' })], {}, ['pivot_cache']],
    ['a place holding zone values, undecided', [residual('chart_cache', { refusal: 'leak_chart_cache' })], {}, ['chart_cache']],
    ['a place holding zone values, declined', [residual('chart_cache', { refusal: 'leak_chart_cache' })], { chart_cache: false }, []],
    [
      'in the answer order',
      [residual('hyperlinks', { recommended: true }), residual('comments', { recommended: true })],
      {},
      ['hyperlinks', 'comments'],
    ],
  ])('%s', (_, residuals, choice, expected) => {
    expect(fileCleanups({ residuals }, choice)).toEqual(expected);
  });

  it('is left out without a check answer, so the engine chooses', () => {
    expect(fileCleanups(null, { comments: true })).toBeUndefined();
    expect(exportFiles([doc('f1', 'a.xlsx', { check: null })])[0].cleanups).toBeUndefined();
  });
});

describe('output names', () => {
  it.each([
    ['Book.xlsx', [], 'Book_morva.xlsx'],
    ['Macro.xlsm', [], 'Macro_morva.xlsm'],
    ['Macro.XLSM', ['comments'], 'Macro_morva.xlsm'],
    ['Macro.xlsm', ['vba_code'], 'Macro_morva.xlsx'],
    ['Old.xls', [], 'Old_morva.xlsx'],
    ['Data.TSV', [], 'Data_morva.tsv'],
    ['list.csv', [], 'list_morva.csv'],
    ['notes.txt', undefined, 'notes_morva.txt'],
    ['a.b.c.xlsx', [], 'a.b.c_morva.xlsx'],
  ])('%s with cleanups %j gives %s', (name, cleanups, expected) => {
    expect(outputName(name, cleanups)).toBe(expected);
  });
});

describe('saved job state', () => {
  it('keys each file by name with what reopening needs; a later file of the same name wins', () => {
    const first = doc('f1', 'same.xlsx', { confirmed: { a: true } });
    const second = doc('f2', 'same.xlsx', { confirmed: { b: true }, unvisited: ['s2'], sheetNames: { s1: 'X' }, cleanChoice: { images: false } });
    const state = savedJobState([first, doc('f3', 'other.xlsx'), second]);
    expect(Object.keys(state).sort()).toEqual(['other.xlsx', 'same.xlsx']);
    expect(state['same.xlsx']).toEqual({
      zones: second.zones,
      confirmed: { b: true },
      cleanChoice: { images: false },
      sheetNames: { s1: 'X' },
      visited: ['s1'],
    });
    expect(state['other.xlsx'].visited).toEqual(['s1', 's2']);
  });
});

describe('folders', () => {
  it.each([
    ['/Users/ann/Library/Mobile Documents/com~apple~CloudDocs/jobs', 'cloud'],
    ['C:\\Users\\ann\\OneDrive\\Jobs', 'cloud'],
    ['/home/ann/dropbox/jobs', 'cloud'],
    ['/Volumes/GoogleDrive/My Drive', 'cloud'],
    ['/Volumes/Google Drive/x', 'cloud'],
    ['/Users/ann/Library/CloudStorage/Box-Box', 'cloud'],
    ['/home/ann/Documents/jobs', null],
  ])('a chosen folder %s is of kind %s', (folder, kind) => {
    expect(cloudKind(folder, 'onedrive')).toBe(kind);
  });

  it('without a chosen folder the description decides', () => {
    expect(cloudKind(null, 'dropbox')).toBe('dropbox');
    expect(cloudKind(null, null)).toBeNull();
    expect(cloudKind(null, undefined)).toBeNull();
  });

  it.each([
    ['icloud', 'iCloud Drive'],
    ['gdrive', 'Google Drive'],
    ['cloud', 'a cloud service'],
    ['something new', 'a cloud service'],
  ])('the warning names %s as %s', (kind, service) => {
    expect(cloudText(t, kind)).toContain(`synced with ${service}:`);
  });

  it.each([
    ['/home/ann/Documents/Pavilune', '…/Documents/Pavilune/'],
    ['C:\\Users\\ann\\Documents\\Pavilune\\', '…/Documents/Pavilune/'],
    ['~/Pavilune', '~/Pavilune/'],
    ['~/Pavilune/', '~/Pavilune/'],
    ['', ''],
  ])('%s is shown as %s', (folder, shown) => {
    expect(shortFolder(folder)).toBe(shown);
  });
});

describe('validation failures', () => {
  it.each([
    ['leak_comments', 'xl/comments1.xml', 'Open the Check, choose to clean this part', 'E_VALIDATION_FAILED · leak_comments · xl/comments1.xml'],
    ['leak_doc_properties', '', 'pavilune always cleans it', 'E_VALIDATION_FAILED · leak_doc_properties'],
    ['leak_drawing_text', '', 'pavilune cannot change it', 'E_VALIDATION_FAILED · leak_drawing_text'],
    ['leak_in_zone', '', 'still present in the zone cells', 'E_VALIDATION_FAILED · leak_in_zone'],
    ['orphan_shared_string', '', 'still present in the zone cells', 'E_VALIDATION_FAILED · orphan_shared_string'],
    ['non_target_changed', '', '(cells outside the zones were changed)', 'E_VALIDATION_FAILED · non_target_changed'],
    ['never_heard_of', '', '(check not passed)', 'E_VALIDATION_FAILED · never_heard_of'],
    ['', '', '(check not passed)', 'E_VALIDATION_FAILED'],
  ])('reason %s', (reason, part, words, code) => {
    const v = validationFailure(t, 'E_VALIDATION_FAILED', reason, part);
    expect(v?.text).toContain(words);
    expect(v?.code).toBe(code);
  });

  it('names the part by its label, or by its code when it has none', () => {
    expect(validationFailure(t, 'E_VALIDATION_FAILED', 'leak_comments', '')?.text).toContain(': Comments and notes.');
    expect(validationFailure(t, 'E_VALIDATION_FAILED', 'leak_mystery', '')?.text).toContain(': mystery.');
  });

  it('applies only to the validation code', () => {
    expect(validationFailure(t, 'E_INTERNAL', 'leak_comments', '')).toBeNull();
  });

  it('shows the sheet by name and the first cells; the code line keeps the position', () => {
    const place = failurePlace({ sheet: 2, cells: 'B3/B7/C9' }, ['Clients', 'Payroll']);
    expect(place).toEqual({ position: 2, sheet: 'Payroll', cells: 'B3, B7, C9' });
    const v = validationFailure(t, 'E_VALIDATION_FAILED', 'non_target_changed', 'xl/worksheets/sheet2.xml', place);
    expect(v?.text).toContain('Where: sheet “Payroll”, cells B3, B7, C9.');
    expect(v?.code).toBe('E_VALIDATION_FAILED · non_target_changed · xl/worksheets/sheet2.xml · sheet 2 B3/B7/C9');
    expect(v?.code).not.toContain('Payroll');
  });

  it.each([
    [{ sheet: 3, cells: 'A1' }, [], { position: 3, sheet: '3', cells: 'A1' }],
    [{ sheet: 0, cells: 'A1' }, ['S'], null],
    [{ sheet: 1.5, cells: 'A1' }, ['S'], null],
    [{ sheet: '1', cells: 'A1' }, ['S'], null],
    [{ sheet: 1 }, ['S'], null],
    [{ sheet: 1, cells: '' }, ['S'], null],
    [{}, ['S'], null],
  ])('place of %j', (params, names, expected) => {
    expect(failurePlace(params as Record<string, unknown>, names as string[])).toEqual(expected);
  });
});

describe('warnings', () => {
  it.each([
    ['leak_names', 'some names still contain zone values'],
    ['leak_comments', 'because you chose not to clean them'],
    ['images', 'because you chose not to clean them'],
    ['leak_drawing_text', 'pavilune cannot change them'],
    ['leak_unknown_part', 'unknown_part: they hold zone values'],
  ])('%s', (code, words) => {
    expect(warningText(t, code)).toContain(words);
  });
});

describe('the export run', () => {
  afterEach(() => vi.useRealTimers());

  const snap = (over: Partial<JobSnapshot>): JobSnapshot => ({
    id: 'j1', state: 'running', phase: 'scan', percent: 10, elapsed_s: 0, eta_s: null, ...over,
  });

  function deps(snapshots: JobSnapshot[], save: () => Promise<unknown> = async () => ({ job: { id: 'job1', name: 'n' }, path: '/p', folder: 'F' })) {
    const calls: { started?: unknown[]; saved?: unknown[]; polls: number; sleeps: number[] } = { polls: 0, sleeps: [] };
    const d: ExportDeps = {
      api: {
        startGroupJob: vi.fn(async (...args: unknown[]) => {
          calls.started = args;
          return snapshots.shift()!;
        }),
        job: vi.fn(async () => {
          calls.polls++;
          const s = snapshots.shift();
          if (!s) throw new UnreachableError();
          return s;
        }),
        saveJob: vi.fn(async (...args: unknown[]) => {
          calls.saved = args;
          return save();
        }),
      } as unknown as ExportDeps['api'],
      t,
      errorText: (e) => errorText(t, e, false),
      sleep: async (ms) => {
        calls.sleeps.push(ms);
      },
      now: () => 1000,
    };
    return { d, calls };
  }

  const request = (docs: DocSummary[], over = {}) => ({ docs, lang: 'en', key: true, name: '  ', folder: null, replace: null, ...over });

  it('polls while running, saves under the first file name when the job name is blank, and fills the bar', async () => {
    const docs = [doc('f1', 'Payroll.2024.xlsx', { sheetNames: { s1: 'P' } }), doc('f2', 'b.xlsx')];
    const { d, calls } = deps([
      snap({ percent: 5 }),
      snap({ percent: 97 }),
      snap({ state: 'done', percent: 97, result: { ok: true, replaced: 12, files: [] } }),
    ]);
    const out = await runExport(d, request(docs));
    expect(out.stage).toBe('done');
    expect(calls.polls).toBe(2);
    const [files, lang, key] = calls.started!;
    expect(lang).toBe('en');
    expect(key).toBe(true);
    expect((files as { fid: string; renames: unknown }[]).map((f) => [f.fid, f.renames])).toEqual([['f1', { s1: 'P' }], ['f2', {}]]);
    const [fid, name, , folder, state, replace] = calls.saved!;
    expect([fid, name, folder, replace]).toEqual(['f1', 'Payroll.2024', undefined, undefined]);
    expect(Object.keys(state as object)).toEqual(['Payroll.2024.xlsx', 'b.xlsx']);
    // each poll asks the engine to hold its answer up to 500 ms; the running
    // answer that came at once waits out the tick, the end is taken at once;
    // then the fill: one tick and the short pause
    expect(d.api.job).toHaveBeenCalledWith('j1', 500);
    expect(calls.sleeps).toEqual([500, 250]);
  });

  it('sends the chosen folder and the job it updates, with the name trimmed', async () => {
    const { d, calls } = deps([snap({ state: 'done', result: { ok: true, files: [] } })]);
    await runExport(d, request([doc('f1', 'a.xlsx')], { name: ' Q3 ', folder: '/x/y', replace: 'job9' }));
    const [, name, , folder, , replace] = calls.saved!;
    expect([name, folder, replace]).toEqual(['Q3', '/x/y', 'job9']);
  });

  it('a failed save still shows the result, unsaved, with the error text', async () => {
    const { d } = deps([snap({ state: 'done', result: { ok: true, files: [] } })], async () => {
      throw new ApiError(500, 'E_WRITE_FAILED');
    });
    const out = await runExport(d, request([doc('f1', 'a.xlsx')]));
    expect(out).toMatchObject({ stage: 'done', saved: null, error: t('error.E_WRITE_FAILED') });
  });

  it('a running export at 100 percent is not done until its state says so', async () => {
    const { d, calls } = deps([snap({ percent: 100 }), snap({ percent: 100 }), snap({ state: 'cancelled', percent: 100 })]);
    const out = await runExport(d, request([doc('f1', 'a.xlsx')]));
    expect(out.stage).toBe('cancelled');
    expect(calls.saved).toBeUndefined();
  });

  it('a job that finished before the cancel shows its result', async () => {
    const { d } = deps([snap({}), snap({ state: 'done', result: { ok: true, files: [] } })]);
    expect((await runExport(d, request([doc('f1', 'a.xlsx')]))).stage).toBe('done');
  });

  it('a final check that fails shows the first failure of the first failing file', async () => {
    const { d, calls } = deps([
      snap({ state: 'done', result: { ok: false, files: [{ ok: true, failures: [] }, { ok: false, failures: ['leak_comments', 'x'] }] } }),
    ]);
    const out = await runExport(d, request([doc('f1', 'a.xlsx'), doc('f2', 'b.xlsx')]));
    expect(out).toMatchObject({ stage: 'failed', code: 'E_VALIDATION_FAILED · leak_comments' });
    expect(out.stage === 'failed' && out.error).toContain('Open the Check');
    expect(calls.saved).toBeUndefined();
  });

  it('a final check that fails without a failure listed keeps the general text', async () => {
    const { d } = deps([snap({ state: 'done', result: { ok: false, files: [] } })]);
    expect(await runExport(d, request([doc('f1', 'a.xlsx')]))).toMatchObject({
      stage: 'failed', error: t('ex.final_check_failed'), code: null,
    });
  });

  it.each([
    [2, { code: 'E_VALIDATION_FAILED', params: { reason: 'leak_in_zone', file: 2 } }, 'b.xlsx: The check found', 'E_VALIDATION_FAILED · leak_in_zone'],
    [1, { code: 'E_VALIDATION_FAILED', params: { reason: 'leak_in_zone', file: 1 } }, 'The check found', 'E_VALIDATION_FAILED · leak_in_zone'],
    [2, { code: 'E_VALIDATION_FAILED', params: { reason: 'package_invalid', part: 'xl/a.xml', file: 7 } }, 'pavilune could not produce', 'E_VALIDATION_FAILED · package_invalid · xl/a.xml'],
    [2, { code: 'E_OUT_OF_MEMORY', params: { file: 1 } }, 'a.xlsx: ', null],
    [1, undefined, 'The final check found a problem', null],
  ])('a failed job with %d files and error %j', async (count, error, start, code) => {
    const docs = [doc('f1', 'a.xlsx'), doc('f2', 'b.xlsx')].slice(0, count);
    const { d } = deps([snap({ state: 'failed', error })]);
    const out = await runExport(d, request(docs));
    expect(out.stage).toBe('failed');
    if (out.stage !== 'failed') return;
    expect(out.error.startsWith(start)).toBe(true);
    expect(out.code).toBe(code);
  });

  it('a poll that fails ends the run with its text', async () => {
    const { d } = deps([snap({})]);
    expect(await runExport(d, request([doc('f1', 'a.xlsx')]))).toMatchObject({ stage: 'failed', error: t('conn.unreachable') });
  });

  it('stops polling once the dialog is gone', async () => {
    const { d, calls } = deps([snap({}), snap({}), snap({})]);
    let alive = true;
    d.sleep = async () => {
      alive = false;
    };
    d.alive = () => alive;
    // the dialog goes while the first answer waits out its tick: no poll after it
    expect(await runExport(d, request([doc('f1', 'a.xlsx')]))).toEqual({ stage: 'cancelled' });
    expect(calls.polls).toBe(1);
  });

  it('shows the result when both the save and the fill are over', async () => {
    vi.useFakeTimers();
    let answer!: (v: unknown) => void;
    const { d } = deps([snap({ state: 'done', result: { ok: true, files: [] } })], () => new Promise((r) => (answer = r)));
    d.sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    let clock = 0;
    d.now = () => clock;
    let finished = false;
    const run = runExport(d, request([doc('f1', 'a.xlsx')])).then(() => (finished = true));
    // The save takes a tenth of a second: the fill needs a quarter in all.
    await vi.advanceTimersByTimeAsync(100);
    clock = 100;
    answer({ job: { id: 'j', name: 'n' }, path: '/p', folder: 'F' });
    await vi.advanceTimersByTimeAsync(149);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(finished).toBe(true);
  });
});
