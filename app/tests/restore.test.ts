import { describe, expect, it } from 'vitest';
import { ApiError } from '../src/lib/api/client';
import type { JobSnapshot, RestoreJobOpened } from '../src/lib/api/types';
import { translator } from '../src/lib/i18n';
import {
  baseName,
  issueLine,
  pointsToCheck,
  RestoreSession,
  restoredAll,
  restoredCount,
  restoredName,
  shortfall,
  type RestoreResult,
  type RestoreRoutes,
} from '../src/lib/services/restore.svelte';

describe('names', () => {
  it.each([
    ['Budget Q3.XLSX', 'Budget Q3_restored.xlsx'],
    ['a.b.Csv', 'a.b_restored.csv'],
    ['.report', '.report'],
    ['notes', 'notes'],
    ['x.', 'x_restored.'],
  ])('%s → %s', (name, want) => {
    expect(restoredName(name)).toBe(want);
  });

  it.each([
    ['/home/u/AI outputs/answer.xlsx', 'answer.xlsx'],
    ['C:\\Users\\u\\answer.csv', 'answer.csv'],
    ['plain.csv', 'plain.csv'],
  ])('base name of %s', (path, want) => {
    expect(baseName(path)).toBe(want);
  });
});

const result = (over: Partial<RestoreResult> = {}): RestoreResult => ({
  ok: true,
  cells: 10,
  inside: 2,
  ambiguous: 0,
  formulas: 0,
  unverified: 0,
  issues: [],
  ...over,
});

describe('done view texts', () => {
  const t = translator('en');
  it.each([
    {
      what: 'six references of ten values',
      issue: { sheet: 'Data', col: 3, kind: 'ambiguous', count: 10, cells: ['C2', 'C3', 'C4', 'C5', 'C6', 'C7'] },
      place: 'Sheet “Data”, column C',
      refs: '(C2, C3, C4, C5, C6, C7, …)',
    },
    {
      what: 'every reference given',
      issue: { sheet: '', col: 28, kind: 'partial', count: 2, cells: ['AB2', 'AB9'] },
      place: 'Column AB',
      refs: '(AB2, AB9)',
    },
    { what: 'no references', issue: { sheet: '', col: 1, kind: 'partial', count: 4, cells: [] }, place: 'Column A', refs: '' },
  ])('$what', ({ issue, place, refs }) => {
    const line = issueLine(issue, t);
    expect(line.place).toBe(place);
    expect(line.refs).toBe(refs);
    expect(line.text).toContain(issue.kind === 'ambiguous' ? 'match more than one' : 'not recognised');
  });

  it.each([
    { over: {}, all: true, line: null },
    { over: { ok: false, ambiguous: 2 }, all: false, line: '12 restored, 2 ambiguous, 0 not restored' },
    { over: { ambiguous: 1 }, all: false, line: '12 restored, 1 ambiguous, 0 not restored' },
    { over: { ok: false, cells: 8, not_restored: 3, unencodable: 3 }, all: false, line: '10 restored, 0 ambiguous, 3 not restored' },
  ])('shortfall of $over', ({ over, all, line }) => {
    expect(restoredAll(result(over))).toBe(all);
    expect(shortfall(result(over), t)).toBe(line);
  });

  it('names a value the file could not hold', () => {
    const line = issueLine({ sheet: '', col: 2, kind: 'unencodable', count: 3, cells: ['B2', 'B5'] }, t);
    expect(line.text).toContain('encoding');
    expect(line.refs).toBe('(B2, B5, …)');
  });

  it.each([
    { over: {}, restored: 12, points: 0 },
    { over: { ok: false, not_restored: 2 }, restored: 12, points: 1 },
    { over: { cells: 0, inside: 0 }, restored: 0, points: 0 },
    { over: { unverified: 3 }, restored: 12, points: 1 },
    { over: { issues: [{ sheet: 's', col: 1, kind: 'partial', count: 1, cells: [] }], unverified: 1 }, restored: 12, points: 2 },
  ])('counts of $over', ({ over, restored, points }) => {
    expect(restoredCount(result(over))).toBe(restored);
    expect(pointsToCheck(result(over))).toBe(points);
  });
});

const snap = (state: JobSnapshot['state'], over: Partial<JobSnapshot> = {}): JobSnapshot => ({
  id: 'j1',
  state,
  phase: null,
  percent: 0,
  elapsed_s: 0,
  eta_s: null,
  ...over,
});

const opened = (candidates: string[]): RestoreJobOpened => ({
  job: { id: 'J', name: 'Budget', created: '', used: '', originals: [], shared: [], key: 'k', report: null },
  path: '/jobs/Budget',
  from_ai: { name: 'AI outputs', path: '/jobs/Budget/AI outputs' },
  candidates: candidates.map((name) => ({ name, path: `/jobs/Budget/AI outputs/${name}`, where: 'from_ai', modified: '' })),
});

/** A fake engine for restore runs: each derived path ends as the table says. */
function engine(ends: Record<string, 'ok' | 'bad_format' | 'job_failed' | 'key' | 'cancel' | 'password'> = {}) {
  const calls: string[] = [];
  let current = '';
  let polls = 0;
  const routes: RestoreRoutes = {
    forgetRestore: async () => {
      calls.push('forget');
    },
    restoreUpload: async (_role, file) => {
      calls.push(`upload ${file.name}`);
      current = file.name;
    },
    restoreByPath: async (path) => {
      calls.push(`by-path ${baseName(path)}`);
      current = baseName(path);
      if (ends[current] === 'bad_format') throw new ApiError(415, 'E_UNSUPPORTED_FORMAT');
      return {};
    },
    startRestore: async (password) => {
      calls.push(`start${password ? ` with ${password.length}` : ''}`);
      if (ends[current] === 'password') throw new ApiError(400, password ? 'E_BAD_PASSWORD' : 'E_FILE_ENCRYPTED');
      polls = 0;
      return snap('running', { percent: 5 });
    },
    restoreJob: async () => {
      polls++;
      const end = ends[current] ?? 'ok';
      if (polls < 2) return snap('running', { percent: 60 });
      if (end === 'cancel') return snap('cancelled');
      if (end === 'job_failed') return snap('failed', { error: { code: 'E_OUT_OF_MEMORY' } });
      if (end === 'key') return snap('failed', { error: { code: 'E_KEY_MISMATCH' } });
      return snap('done', { percent: 100, result: result({ cells: current.length }) });
    },
    cancelRestore: async () => {
      calls.push('cancel');
    },
    saveRestored: async () => {
      calls.push('save');
      return { name: `${current}_restored`, path: `/jobs/Budget/restored/${current}`, folder: '~/jobs/Budget/restored' };
    },
    restoreOutput: async () => ({ blob: new Blob(['x']), name: 'out_restored.xlsx' }),
    reveal: async (r) => {
      calls.push(`reveal ${r.what}`);
    },
  };
  return { routes, calls };
}

function session(
  ends: Parameters<typeof engine>[0] = {},
  over: Partial<RestoreRoutes> = {},
  saveBlob?: (blob: Blob, name: string) => Promise<boolean>,
) {
  const { routes, calls } = engine(ends);
  const waits: number[] = [];
  const saved: string[] = [];
  const s = new RestoreSession({
    routes: { ...routes, ...over },
    describeError: (e) => `text of ${(e as ApiError).code}`,
    noFileText: () => 'no file',
    saveBlob:
      saveBlob ??
      (async (_b, name) => {
        saved.push(name);
        return true;
      }),
    sleep: async (ms) => {
      waits.push(ms);
    },
  });
  return { s, calls, waits, saved };
}

async function pickJob(s: RestoreSession, candidates: string[]) {
  await s.open();
  s.onjob('/jobs/Budget', opened(candidates));
  s.setReady(true);
}

describe('restore session', () => {
  it('opens in the pick view and shows the picker only after the workspace is cleared', async () => {
    let answer!: () => void;
    const { s, calls } = session({}, { forgetRestore: () => new Promise<void>((r) => (answer = r)) });
    const opening = s.open();
    expect(s.state).toMatchObject({ stage: 'pick', pickerShown: false });
    answer();
    await opening;
    expect(s.state.pickerShown).toBe(true);
    expect(calls).toEqual([]);
  });

  it.each([
    { candidates: ['a.xlsx'], chosen: ['a.xlsx'] },
    { candidates: ['a.xlsx', 'b.xlsx'], chosen: [] },
    { candidates: [], chosen: [] },
  ])('ticks the only candidate of $candidates', async ({ candidates, chosen }) => {
    const { s } = session();
    await pickJob(s, candidates);
    expect(s.state.chosen.map(baseName)).toEqual(chosen);
  });

  it('keeps the order of ticking and moves a re-ticked path to the end', async () => {
    const { s } = session();
    await pickJob(s, ['a', 'b', 'c']);
    const p = (n: string) => `/jobs/Budget/AI outputs/${n}`;
    s.tick(p('b'), true);
    s.tick(p('a'), true);
    s.tick(p('b'), true);
    s.tick(p('c'), true);
    s.tick(p('a'), false);
    expect(s.state.chosen).toEqual([p('b'), p('c')]);
  });

  it('lists a path chosen in the shell once and ticks it', async () => {
    const { s } = session();
    await pickJob(s, ['a']);
    s.addPath('/else/answer.xlsx');
    s.addPath('/else/answer.xlsx');
    expect(s.state.candidates.map((c) => `${c.name}:${c.where}`)).toEqual(['a:from_ai', 'answer.xlsx:chosen']);
    expect(s.state.chosen.map(baseName)).toEqual(['a', 'answer.xlsx']);
  });

  it('restores one ticked file, files it into the job and polls every 500 ms', async () => {
    const { s, calls, waits } = session();
    await pickJob(s, ['answer.xlsx']);
    expect(s.canRun()).toBe(true);
    await s.run();
    expect(calls).toEqual(['forget', 'by-path answer.xlsx', 'start', 'save']);
    expect(waits).toEqual([500, 500]);
    expect(s.state).toMatchObject({ stage: 'done', result: { cells: 11 }, saved: { name: 'answer.xlsx_restored' } });
    expect(s.state.results.map((r) => r.name)).toEqual(['answer.xlsx']);
  });

  it('restores only the ticked paths when a derived file was uploaded too', async () => {
    const { s, calls } = session();
    await pickJob(s, ['a.xlsx', 'b.xlsx']);
    await s.upload(new File(['x'], 'up.xlsx'));
    expect(s.state.chosen).toEqual([]);
    s.tick('/jobs/Budget/AI outputs/b.xlsx', true);
    await s.run();
    expect(calls.filter((c) => c.startsWith('by-path') || c.startsWith('upload'))).toEqual(['upload up.xlsx', 'by-path b.xlsx']);
  });

  it('runs the uploaded file alone when nothing is ticked', async () => {
    const { s, calls } = session();
    await s.open();
    s.onjob(null);
    s.setReady(true);
    await s.upload(new File(['x'], 'Budget Q3.XLSX'));
    await s.run();
    expect(calls).toEqual(['forget', 'upload Budget Q3.XLSX', 'start', 'save']);
    expect(s.state.position).toEqual({ n: 1, total: 1, name: 'Budget Q3.XLSX' });
  });

  it('records a refused second file of three and goes on', async () => {
    const { s } = session({ 'b.xlsx': 'bad_format' });
    await pickJob(s, ['a.xlsx', 'b.xlsx', 'c.xlsx']);
    for (const n of ['a.xlsx', 'b.xlsx', 'c.xlsx']) s.tick(`/jobs/Budget/AI outputs/${n}`, true);
    await s.run();
    const st = s.state;
    expect(st.stage).toBe('done');
    expect(st.results).toEqual([
      { name: 'a.xlsx', result: expect.objectContaining({ cells: 6 }) },
      { name: 'b.xlsx', error: 'text of E_UNSUPPORTED_FORMAT' },
      { name: 'c.xlsx', result: expect.objectContaining({ cells: 6 }) },
    ]);
  });

  it.each([
    { what: 'a refused one-file start', end: 'bad_format' as const, stage: 'pick', error: 'text of E_UNSUPPORTED_FORMAT' },
    { what: 'a failed one-file job', end: 'job_failed' as const, stage: 'failed', error: 'text of E_OUT_OF_MEMORY' },
    { what: 'a Key that cannot be confirmed', end: 'key' as const, stage: 'pick', error: 'text of E_KEY_MISMATCH' },
    { what: 'a cancelled job', end: 'cancel' as const, stage: 'cancelled', error: null },
  ])('$what ends in $stage', async ({ end, stage, error }) => {
    const { s } = session({ 'x.xlsx': end });
    await pickJob(s, ['x.xlsx']);
    await s.run();
    expect(s.state).toMatchObject({ stage, error });
    expect(s.state.pickerShown).toBe(stage === 'pick');
  });

  it('a job failing without an error of its own says that no file was produced', async () => {
    const { s } = session({}, { restoreJob: async () => snap('failed') });
    await pickJob(s, ['x.xlsx']);
    await s.run();
    expect(s.state).toMatchObject({ stage: 'failed', error: 'no file' });
  });

  it('a failed poll ends the run as failed', async () => {
    const { s } = session({}, { restoreJob: async () => Promise.reject(new ApiError(0, 'E_INTERNAL')) });
    await pickJob(s, ['a.xlsx', 'b.xlsx']);
    s.tick('/jobs/Budget/AI outputs/a.xlsx', true);
    s.tick('/jobs/Budget/AI outputs/b.xlsx', true);
    await s.run();
    expect(s.state).toMatchObject({ stage: 'failed', error: 'text of E_INTERNAL', results: [] });
  });

  it('asks for the password without an error first, then with the engine text, and sends it once', async () => {
    const { s, calls } = session({ 'x.xlsx': 'password' });
    await pickJob(s, ['x.xlsx']);
    await s.run();
    expect(s.state).toMatchObject({ stage: 'pick', needPassword: true, error: null, pickerShown: true, ready: false });
    s.setReady(true);
    expect(s.canRun()).toBe(false);
    s.setPassword('secret');
    expect(s.canRun()).toBe(true);
    await s.run();
    expect(s.state).toMatchObject({ stage: 'pick', error: 'text of E_BAD_PASSWORD', password: '' });
    expect(calls.filter((c) => c.startsWith('start'))).toEqual(['start', 'start with 6']);
  });

  it('keeps nothing saved when filing into the job fails, and offers saving a copy that closes', async () => {
    const { s, saved } = session({}, { saveRestored: async () => Promise.reject(new ApiError(404, 'E_FILE_NOT_FOUND')) });
    await pickJob(s, ['x.xlsx']);
    await s.run();
    expect(s.state).toMatchObject({ stage: 'done', saved: null });
    expect(await s.saveCopy()).toBe(true);
    expect(saved).toEqual(['out_restored.xlsx']);
  });

  it.each([
    {
      what: 'a failed write shows its error',
      save: async () => Promise.reject(new ApiError(0, 'E_WRITE_FAILED')),
      error: 'text of E_WRITE_FAILED',
    },
    { what: 'a cancelled save dialog', save: async () => false, error: null },
  ])('keeps the dialog open and the copy reachable after $what', async ({ save, error }) => {
    let answer!: (written: boolean | Error) => void;
    const pending = new Promise<boolean | Error>((r) => (answer = r));
    let fetched = 0;
    const { s } = session(
      {},
      {
        saveRestored: async () => Promise.reject(new ApiError(404, 'E_FILE_NOT_FOUND')),
        restoreOutput: async () => {
          fetched += 1;
          return { blob: new Blob(['x']), name: 'out_restored.xlsx' };
        },
      },
      async () => {
        const given = await pending;
        if (given instanceof Error) throw given;
        return save();
      },
    );
    await pickJob(s, ['x.xlsx']);
    await s.run();
    const closing = s.saveCopy();
    let closed: boolean | null = null;
    void closing.then((c) => (closed = c));
    await Promise.resolve();
    await Promise.resolve();
    expect(closed).toBeNull(); // the save dialog has not answered yet
    answer(true);
    expect(await closing).toBe(false);
    expect(s.state).toMatchObject({ stage: 'done', error });
    expect(s.state.result).not.toBeNull();
    // The restored copy is still there to save: asking again fetches it again.
    expect(await s.saveCopy()).toBe(false);
    expect(fetched).toBe(2);
  });

  it('waits for the progress view to fill before recording the entry', async () => {
    const { routes } = engine();
    const waits: number[] = [];
    const s = new RestoreSession({
      routes,
      describeError: () => 'x',
      noFileText: () => 'x',
      saveBlob: async () => true,
      sleep: async (ms) => {
        waits.push(ms);
      },
      fillWait: (last) => (last === 60 ? 1234 : 0),
    });
    await pickJob(s, ['x.xlsx']);
    await s.run();
    expect(waits).toEqual([500, 500, 1234]);
  });

  it('reveals the saved file in its job folder', async () => {
    const { s, calls } = session();
    await pickJob(s, ['x.xlsx']);
    await s.run();
    await s.reveal();
    expect(calls.at(-1)).toBe('reveal restored:x.xlsx_restored');
  });

  it('cancel asks the engine to cancel the followed job', async () => {
    const { routes, calls } = engine();
    const s: RestoreSession = new RestoreSession({
      routes,
      describeError: () => 'x',
      noFileText: () => 'x',
      saveBlob: async () => true,
      // The progress view's Cancel, pressed while the run waits for its first poll.
      sleep: async () => s.cancel(),
    });
    await pickJob(s, ['x.xlsx']);
    expect(s.state.job).toBeNull();
    s.cancel();
    await s.run();
    expect(calls.filter((c) => c === 'cancel')).toEqual(['cancel', 'cancel']);
  });

  it('try again returns to the pick view with a new picker', async () => {
    const { s } = session({ 'x.xlsx': 'cancel' });
    await pickJob(s, ['x.xlsx']);
    await s.run();
    s.tryAgain();
    expect(s.state).toMatchObject({ stage: 'pick', pickerShown: true, ready: false });
  });
});
