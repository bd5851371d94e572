// The contract with the engine: every request the API object builds has a
// route with its method and path in the engine's own route table, which the
// build writes (`morva-dev --print-routes` into build/release/api-routes.json;
// $MORVA_ROUTES names another). `make test` sets $MORVA_ROUTES, so there a
// missing table fails; elsewhere the test waits for an engine build.
import { existsSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { createApi, type Api } from '../src/lib/api/api';
import { ApiClient, type Fetch } from '../src/lib/api/client';

interface Route {
  method: string;
  path: string;
}

const given = process.env.MORVA_ROUTES;
const tablePath = given ?? new URL('../../build/release/api-routes.json', import.meta.url).pathname;
const present = existsSync(tablePath);

/** The engine router's rule: literal segments, and "{name}" segments that
 *  take one non-empty segment; the query is not part of the path. */
function routeOf(table: Route[], method: string, url: string): Route | undefined {
  const parts = url.split('?')[0].split('/');
  return table.find((route) => {
    const segments = route.path.split('/');
    if (route.method !== method || segments.length !== parts.length) return false;
    return segments.every((s, i) => (/^\{.+\}$/.test(s) ? parts[i] !== '' : s === parts[i]));
  });
}

const file = () => Object.assign(new Blob(['a,b\n']), { name: 'people.csv' });
const plan = { sheet: 's1', col: 1 };
const range = { sheet: 's1', row1: 1, col1: 1, row2: 2, col2: 2 };

/** One call of every API operation. The type makes the list whole: an
 *  operation added to the API without a line here fails the type check. */
const CALLS: Record<Exclude<keyof Api, 'client'>, (api: Api) => Promise<unknown>> = {
  health: (api) => api.health(),
  startup: (api) => api.startup(),
  settings: (api) => api.settings(),
  updateSettings: (api) => api.updateSettings({ general: { theme: 'dark' } }),
  recent: (api) => api.recent(),
  clearRecent: (api) => api.clearRecent(),
  upload: (api) => api.upload(file(), true),
  openPath: (api) => api.openPath('/home/u/people.csv'),
  open: (api) => api.open('f1', 'pw'),
  closeFile: (api) => api.closeFile('f1'),
  forget: (api) => api.forget(),
  rows: (api) => api.rows('f1', 's1', 0, 200),
  outputRows: (api) => api.outputRows('f1', 's1', 0, 200),
  pivots: (api) => api.pivots('f1'),
  pivotRows: (api) => api.pivotRows('f1', 's1', 0, 200),
  find: (api) => api.find('f1', { text: 'x', match_case: false, whole_word: false, whole_cell: false }),
  check: (api) => api.check('f1', [plan], [range]),
  samples: (api) => api.samples('f1', [plan], [range], 'en'),
  crossCheck: (api) => api.crossCheck([{ fid: 'f1', columns: [plan], ranges: [] }]),
  startGroupJob: (api) => api.startGroupJob([{ fid: 'f1', columns: [plan], ranges: [] }], 'en', true),
  startJob: (api) => api.startJob('f1', [plan], [range], 'en'),
  job: (api) => api.job('j1'),
  groupJob: (api) => api.groupJob('j1'),
  restoreJob: (api) => api.restoreJob('j1'),
  textJob: (api) => api.textJob('j1'),
  cancelJob: (api) => api.cancelJob('j1'),
  cancelRestore: (api) => api.cancelRestore('j1'),
  download: async (api) => {
    for (const what of ['output', 'report', 'key'] as const) await api.download('f1', what);
  },
  saveJob: (api) => api.saveJob('f1', 'job', 'en'),
  reopenJob: (api) => api.reopenJob('2024 job'),
  jobSecret: (api) => api.jobSecret('2024 job'),
  profiles: (api) => api.profiles(),
  profile: (api) => api.profile('p1'),
  deleteProfile: (api) => api.deleteProfile('p1'),
  saveProfile: (api) => api.saveProfile('f1', { columns: [plan], ranges: [] }, {}, 'Names'),
  applyProfile: (api) => api.applyProfile('f1', {}),
  restoreUpload: async (api) => {
    for (const role of ['derived', 'original'] as const) await api.restoreUpload(role, file());
  },
  restoreKey: (api) => api.restoreKey(new Blob(['k'])),
  restoreByPath: (api) => api.restoreByPath('/home/u/people.csv'),
  restoreFromJob: (api) => api.restoreFromJob({ id: 'j' }),
  startRestore: (api) => api.startRestore('pw'),
  restoreOutput: (api) => api.restoreOutput(),
  saveRestored: (api) => api.saveRestored(),
  forgetRestore: (api) => api.forgetRestore(),
  textCached: (api) => api.textCached('/home/u/people.csv'),
  prepareText: (api) => api.prepareText(),
  convertText: (api) => api.convertText('to_ai', 'x'),
  workspace: (api) => api.workspace(),
  setWorkspace: (api) => api.setWorkspace(null),
  chooseFolder: (api) => api.chooseFolder('Choose'),
  jobs: (api) => api.jobs(),
  reveal: (api) => api.reveal({ what: 'root' }),
};

/** Every request of every operation, as method and path. */
async function requests(): Promise<{ operation: string; method: string; url: string }[]> {
  const sent: { operation: string; method: string; url: string }[] = [];
  let operation = '';
  const fetchImpl: Fetch = async (url, init) => {
    sent.push({ operation, method: init.method ?? 'GET', url });
    return new Response(JSON.stringify({ fid: 'f1' }), { status: 200, headers: { 'Content-Type': 'application/json' } });
  };
  const api = createApi(new ApiClient(fetchImpl));
  for (const [name, call] of Object.entries(CALLS)) {
    operation = name;
    await call(api);
  }
  return sent;
}

describe.skipIf(!present && !given)('the engine route table', () => {
  const table = (): Route[] => JSON.parse(readFileSync(tablePath, 'utf8')) as Route[];

  it('is there and lists the API', () => {
    expect(present, `${tablePath} is missing: build the engine (cmake --build build/release)`).toBe(true);
    expect(table().filter((r) => r.path.startsWith('/api/')).length).toBeGreaterThan(20);
  });

  it('routes every request the interface makes, with its method', async () => {
    const routes = table();
    const sent = await requests();
    expect(new Set(sent.map((s) => s.operation))).toEqual(new Set(Object.keys(CALLS)));
    const unrouted = sent.filter((s) => !routeOf(routes, s.method, s.url)).map((s) => `${s.operation}: ${s.method} ${s.url}`);
    expect(unrouted).toEqual([]);
  });
});

describe('the route rule', () => {
  const table: Route[] = [
    { method: 'GET', path: '/api/files/{fid}/sheets/{sid}/rows' },
    { method: 'POST', path: '/api/files/{fid}/open' },
  ];
  it.each([
    { method: 'GET', url: '/api/files/f1/sheets/s1/rows?start=0&count=5', routed: true },
    { method: 'POST', url: '/api/files/f1/sheets/s1/rows', routed: false },
    { method: 'GET', url: '/api/files/f1/sheets//rows', routed: false },
    { method: 'GET', url: '/api/files/f1/sheets/s1/rows/more', routed: false },
    { method: 'POST', url: '/api/files/f1/open', routed: true },
    { method: 'POST', url: '/api/files/f1/opened', routed: false },
  ])('$method $url routed: $routed', ({ method, url, routed }) => {
    expect(routeOf(table, method, url) !== undefined).toBe(routed);
  });
});
