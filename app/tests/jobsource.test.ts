import { describe, expect, it } from 'vitest';
import { ApiError } from '../src/lib/api/client';
import type { JobRecord, RestoreJobOpened } from '../src/lib/api/types';
import { translator } from '../src/lib/i18n';
import {
  firstJobWithKey,
  foldForSearch,
  hiddenJobs,
  JobSource,
  jobLine,
  jobMatches,
  shownJobs,
  type JobSourceRoutes,
} from '../src/lib/services/jobsource.svelte';

const job = (id: string, over: Partial<JobRecord> = {}): JobRecord => ({
  id,
  name: `Job ${id}`,
  created: '2026-03-01T10:00:00Z',
  used: '',
  originals: [`${id}.xlsx`],
  shared: [],
  key: `${id}.morvakey`,
  report: null,
  ...over,
});

describe('search', () => {
  const citta = job('a', { name: 'Budget', originals: ['Notes.csv', 'Città.xlsx'] });
  it.each([
    { search: 'citta', hit: true },
    { search: 'CITTA', hit: true },
    { search: '  Città ', hit: true },
    { search: 'cittá', hit: true },
    { search: 'budg', hit: true },
    { search: 'notes.c', hit: true },
    { search: 'città.xlsx2', hit: false },
    { search: 'ville', hit: false },
    { search: '', hit: true },
    { search: '   ', hit: true },
  ])('"$search" → $hit', ({ search, hit }) => {
    expect(jobMatches(citta, search)).toBe(hit);
  });

  it('folds decomposed and composed forms alike', () => {
    expect(foldForSearch('Cafe\u0301')).toBe(foldForSearch('Café'));
    expect(foldForSearch('ÅNGSTRÖM')).toBe('angstrom');
  });
});

describe('rows', () => {
  const five = ['1', '2', '3', '4', '5'].map((id) => job(id));
  five[3] = job('4', { originals: ['Città.xlsx'] });
  it.each([
    { expanded: false, search: 'citta', want: ['1', '2', '3'] },
    { expanded: true, search: '', want: ['1', '2', '3', '4', '5'] },
    { expanded: true, search: 'citta', want: ['4'] },
    { expanded: true, search: 'nothing', want: [] },
  ])('expanded=$expanded search="$search"', ({ expanded, search, want }) => {
    expect(shownJobs(five, expanded, search).map((j) => j.id)).toEqual(want);
  });

  it.each([
    { n: 0, hidden: 0 },
    { n: 3, hidden: 0 },
    { n: 4, hidden: 1 },
    { n: 9, hidden: 6 },
  ])('$n jobs hide $hidden', ({ n, hidden }) => {
    expect(hiddenJobs(Array.from({ length: n }, (_, i) => job(String(i))))).toBe(hidden);
  });

  it('opens the first job with a Key even beyond the collapsed rows', () => {
    const list = [job('1', { key: null }), job('2', { key: null }), job('3', { key: null }), job('4'), job('5')];
    expect(firstJobWithKey(list)?.id).toBe('4');
    expect(firstJobWithKey([job('1', { key: null })])).toBeUndefined();
  });
});

describe('row line', () => {
  const t = translator('en');
  const date = (iso: string) => `<${iso.slice(0, 10)}>`;
  it.each([
    { what: 'never used', over: { used: '' }, want: 'created <2026-03-01> · j.xlsx' },
    { what: 'used later', over: { used: '2026-03-05T09:00:00Z' }, want: 'used <2026-03-05> · j.xlsx' },
    { what: 'used at creation', over: { used: '2026-03-01T10:00:00Z' }, want: 'created <2026-03-01> · j.xlsx' },
    { what: 'no Key', over: { key: null }, want: 'created <2026-03-01> · j.xlsx · no Key' },
    { what: 'no originals', over: { originals: [] }, want: 'created <2026-03-01>' },
  ])('$what', ({ over, want }) => {
    expect(jobLine(job('j', over), t, date)).toBe(want);
  });
});

function opened(path: string, name: string): RestoreJobOpened {
  return { job: job('x', { name }), path, from_ai: null, candidates: [] };
}

function routes(over: Partial<JobSourceRoutes> = {}) {
  const calls: string[] = [];
  const r: JobSourceRoutes = {
    jobs: async () => ({ jobs: [] }),
    workspace: async () => ({ folder: '/h/Documents/Pavilune', display: '~/Documents/Pavilune', default: true, cloud: null, writable: true }),
    restoreFromJob: async (j) => {
      calls.push(j.path ? `job path ${j.path}` : `job ${j.id}`);
      return opened(j.path ?? `/jobs/${j.id}`, j.path ? 'Elsewhere' : `Job ${j.id}`);
    },
    chooseFolder: async () => ({ folder: null }),
    restoreKey: async (f) => {
      calls.push(`key ${(f as File).name}`);
    },
    restoreUpload: async (_role, f, add) => {
      calls.push(`original ${f.name}${add ? ' +' : ''}`);
    },
    ...over,
  };
  return { r, calls };
}

function picker(over: Partial<JobSourceRoutes> = {}) {
  const { r, calls } = routes(over);
  const jobsSeen: (string | null)[] = [];
  const source = new JobSource({
    routes: r,
    describeError: (e) => `failed ${(e as ApiError).code ?? 'x'}`,
    text: (key) => key,
    onjob: (path) => jobsSeen.push(path),
  });
  return { source, calls, jobsSeen };
}

const file = (name: string) => new File(['x'], name);

describe('the picker', () => {
  it('opens the most recent job with a Key at start', async () => {
    const { source, calls, jobsSeen } = picker({ jobs: async () => ({ jobs: [job('1', { key: null }), job('2'), job('3')] }) });
    await source.start();
    const s = source.state;
    expect(calls).toEqual(['job 2']);
    expect(s).toMatchObject({ mode: 'jobs', selected: '2', ready: true, label: 'Job 2', opening: false, folder: '~/Documents/Pavilune' });
    expect(jobsSeen).toEqual(['/jobs/2']);
  });

  it.each([
    { what: 'no job with a Key', over: { jobs: async () => ({ jobs: [job('1', { key: null })] }) }, error: null },
    {
      what: 'the list cannot be read',
      over: { jobs: async () => Promise.reject(new ApiError(500, 'E_INTERNAL')) },
      error: 'failed E_INTERNAL',
    },
  ])('starts by hand when $what', async ({ over, error }) => {
    const { source, calls, jobsSeen } = picker(over);
    await source.start();
    expect(source.state).toMatchObject({ mode: 'manual', ready: false, error });
    expect(calls).toEqual([]);
    expect(jobsSeen).toEqual([null]);
  });

  it('a listed job that fails to open clears the selection and shows the engine text', async () => {
    const { source } = picker({ restoreFromJob: async () => Promise.reject(new ApiError(404, 'E_FILE_NOT_FOUND')) });
    await source.openJob('7');
    expect(source.state).toMatchObject({ selected: null, ready: false, opening: false, error: 'failed E_FILE_NOT_FOUND' });
  });

  it('a folder chosen elsewhere adds its row; a listed job afterwards removes it', async () => {
    const { source, calls } = picker({ chooseFolder: async () => ({ folder: '/else/Job 9' }) });
    await source.chooseElsewhere();
    expect(source.state).toMatchObject({ selected: 'path:/else/Job 9', otherName: 'Elsewhere', ready: true, label: 'Elsewhere' });
    await source.openJob('2');
    expect(source.state).toMatchObject({ selected: '2', otherName: null, label: 'Job 2' });
    expect(calls).toEqual(['job path /else/Job 9', 'job 2']);
  });

  it('a folder that is not a job shows the picker\u2019s own text', async () => {
    const { source } = picker({
      chooseFolder: async () => ({ folder: '/tmp/plain' }),
      restoreFromJob: async () => Promise.reject(new ApiError(404, 'E_FILE_NOT_FOUND', { reason: 'no_key' })),
    });
    await source.chooseElsewhere();
    expect(source.state).toMatchObject({ selected: null, error: 'js.not_job', ready: false });
  });

  it('a cancelled folder dialog changes nothing', async () => {
    const { source, calls } = picker();
    await source.start();
    const before = source.state;
    await source.chooseElsewhere();
    expect(source.state).toEqual(before);
    expect(calls).toEqual([]);
  });

  it('sends three originals in turn, the later two added, and is ready with the Key', async () => {
    const { source, calls } = picker();
    await source.start();
    await source.choose('original', [file('a.xlsx'), file('b.xlsx'), file('c.csv')]);
    expect(source.state.ready).toBe(false);
    await source.choose('key', [file('k.morvakey')]);
    expect(calls).toEqual(['original a.xlsx', 'original b.xlsx +', 'original c.csv +', 'key k.morvakey']);
    expect(source.state).toMatchObject({ ready: true, label: 'a.xlsx, b.xlsx, c.csv' });
    await source.choose('original', [file('d.xlsx'), file('e.xlsx')]);
    expect(calls.slice(4)).toEqual(['original d.xlsx', 'original e.xlsx +']);
    expect(source.state.label).toBe('d.xlsx, e.xlsx');
  });

  it('stops at the failing original and leaves the item without a name', async () => {
    const sent: string[] = [];
    const { source } = picker({
      restoreUpload: async (_r, f) => {
        sent.push(f.name);
        if (f.name === 'bad.doc') throw new ApiError(415, 'E_UNSUPPORTED_FORMAT');
      },
    });
    await source.choose('key', [file('k.morvakey')]);
    await source.choose('original', [file('a.xlsx'), file('bad.doc'), file('c.xlsx')]);
    expect(sent).toEqual(['a.xlsx', 'bad.doc']);
    expect(source.state.picks.original).toEqual({ name: null, busy: false, error: 'failed E_UNSUPPORTED_FORMAT' });
    expect(source.state.ready).toBe(false);
  });

  it('is not ready while an item uploads', async () => {
    let release!: () => void;
    const { source } = picker({ restoreKey: () => new Promise<void>((r) => (release = r)) });
    await source.choose('original', [file('a.xlsx')]);
    const pending = source.choose('key', [file('k.morvakey')]);
    expect(source.state).toMatchObject({ ready: false, picks: { key: { name: 'k.morvakey', busy: true } } });
    release();
    await pending;
    expect(source.state.ready).toBe(true);
  });

  it('collapsing empties the search', () => {
    const { source } = picker();
    source.expand(true);
    source.setSearch('citta');
    source.expand(false);
    expect(source.state).toMatchObject({ expanded: false, search: '' });
  });
});
