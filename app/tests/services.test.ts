import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createApi } from '../src/lib/api/api';
import { ApiClient, type Fetch } from '../src/lib/api/client';
import { SHELL_GLOBAL } from '../src/lib/api/shell';
import { EngineConnection, type RootState } from '../src/lib/services/connection.svelte';
import {
  applySettings,
  dailyUpdateCheck,
  installUpdate,
  onboardingNeeded,
  runUpdateCheck,
  setLanguage,
  updateCheckDue,
} from '../src/lib/services/settings';
import type { SettingsDocument } from '../src/lib/api/types';
import { shared } from '../src/lib/shared.svelte';

type Route = (url: string, init: RequestInit) => Response | Error | Promise<Response | Error>;

/** A fake engine: each request goes to the first route whose prefix matches. */
function engine(routes: Record<string, Route>) {
  const seen: { method: string; url: string; body?: unknown }[] = [];
  const impl: Fetch = async (url, init) => {
    seen.push({ method: init.method ?? 'GET', url, body: init.body ? JSON.parse(init.body as string) : undefined });
    const key = Object.keys(routes).find((k) => url.includes(k));
    const answer = key ? await routes[key](url, init) : new TypeError('down');
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { seen, impl };
}
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const unauthorized = () => json(401, { error: { code: 'E_UNAUTHORIZED', params: {} } });

const doc = (general: SettingsDocument['general'], updates: SettingsDocument['updates'] = {}): SettingsDocument => ({
  schema_version: 1,
  general,
  updates,
  privacy: { remember_recent_files: false },
});

function installShell(handler: (command: string, args: unknown) => unknown) {
  const calls: string[] = [];
  (globalThis as Record<string, unknown>)[SHELL_GLOBAL] = {
    invoke: async (command: string, args: unknown) => {
      calls.push(command);
      return handler(command, args);
    },
    listen: () => () => {},
  };
  return calls;
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>)[SHELL_GLOBAL];
  shared.updateAvailable = null;
});

describe('settings document', () => {
  it('applies theme and language from the document', () => {
    applySettings(doc({ theme: 'dark', ui_language: 'de' }));
    expect(shared.theme).toBe('dark');
    expect(shared.languageSetting).toBe('de');
    expect(shared.lang).toBe('de');
    expect(shared.settings?.general?.theme).toBe('dark');
  });

  it('keeps a refused language on the page and the old stored document', async () => {
    applySettings(doc({ theme: 'light', ui_language: 'en' }));
    const { seen, impl } = engine({ '/api/settings': () => json(422, { error: { code: 'E_SETTINGS_INVALID', params: { count: 1 } } }) });
    await setLanguage(createApi(new ApiClient(impl)), 'fr');
    expect(seen[0]).toMatchObject({ method: 'PUT', body: { general: { ui_language: 'fr' } } });
    expect(shared.lang).toBe('fr');
    expect(shared.languageSetting).toBe('fr');
    expect(shared.settings?.general?.ui_language).toBe('en');
  });

  it('applies the stored document a save answers', async () => {
    const { impl } = engine({ '/api/settings': () => json(200, doc({ theme: 'system', ui_language: 'it' })) });
    await setLanguage(createApi(new ApiClient(impl)), 'it');
    expect(shared.settings?.general?.ui_language).toBe('it');
    expect(shared.lang).toBe('it');
  });

  it.each([
    { name: 'first run not completed', d: doc({ first_run_completed: false, onboarding_ack_version: 3 }), want: true },
    { name: 'an older onboarding', d: doc({ first_run_completed: true, onboarding_ack_version: 2 }), want: true },
    { name: 'done', d: doc({ first_run_completed: true, onboarding_ack_version: 3 }), want: false },
    { name: 'no document yet', d: null, want: false },
  ])('onboarding needed: $name', ({ d, want }) => {
    expect(onboardingNeeded(d)).toBe(want);
  });
});

describe('update check', () => {
  const now = new Date('2026-12-15T12:00:00.000Z');
  const hoursAgo = (h: number, m = 0) => new Date(now.getTime() - (h * 60 + m) * 60_000).toISOString();

  it.each([
    { name: 'never checked', updates: { last_check: '' }, want: true },
    { name: 'field missing', updates: {}, want: true },
    { name: 'unreadable', updates: { last_check: 'yesterday' }, want: true },
    { name: '23 h 59 min ago', updates: { last_check: hoursAgo(23, 59) }, want: false },
    { name: 'exactly 24 h ago', updates: { last_check: hoursAgo(24) }, want: true },
    { name: 'in the future', updates: { last_check: hoursAgo(-1) }, want: true },
    { name: 'switched off', updates: { check_automatically: false, last_check: '' }, want: false },
  ])('due: $name', ({ updates, want }) => {
    expect(updateCheckDue(doc({}, updates), now)).toBe(want);
  });

  it.each([
    { name: 'a record', reply: { version: '2.0.0', notes: '' }, outcome: 'found', stored: true, available: { version: '2.0.0', notes: '' } },
    { name: 'null', reply: null, outcome: 'none', stored: true, available: null },
    { name: 'not configured', reply: new Error('not_configured'), outcome: 'not_configured', stored: false, available: 'kept' },
    { name: 'a failure', reply: 'unreachable', outcome: 'unreachable', stored: true, available: 'kept' },
  ])('outcome of $name', async ({ reply, outcome, stored, available }) => {
    const kept = { version: '1.9.0' };
    shared.updateAvailable = kept;
    installShell(() => {
      if (reply instanceof Error) throw reply;
      if (typeof reply === 'string') throw reply;
      return reply;
    });
    const before = doc({ theme: 'light' });
    applySettings(before);
    const { seen, impl } = engine({ '/api/settings': () => json(200, doc({ theme: 'dark' })) });
    await expect(runUpdateCheck(createApi(new ApiClient(impl)), () => now)).resolves.toBe(outcome);
    expect(seen.map((s) => s.body)).toEqual(stored ? [{ updates: { last_check: '2026-12-15T12:00:00.000Z' } }] : []);
    expect(shared.updateAvailable).toEqual(available === 'kept' ? kept : available);
    expect(shared.settings).toBe(before);
  });

  it('runs daily only inside the shell and only when due', async () => {
    const { seen, impl } = engine({ '/api/settings': () => json(200, {}) });
    const api = createApi(new ApiClient(impl));
    await dailyUpdateCheck(api, doc({}, { last_check: '' }), () => now);
    expect(seen).toEqual([]);
    const calls = installShell(() => null);
    await dailyUpdateCheck(api, doc({}, { last_check: hoursAgo(1) }), () => now);
    expect(calls).toEqual([]);
    await dailyUpdateCheck(api, doc({}, { last_check: '' }), () => now);
    expect(calls).toEqual(['check_update']);
  });

  it('install flags', async () => {
    installShell(() => {
      expect(shared.installing).toBe(true);
      throw 'install_failed';
    });
    await installUpdate();
    expect(shared.installing).toBe(false);
    expect(shared.installFailed).toBe(true);
  });
});

/** A virtual clock: sleeping advances it at once. */
function clock() {
  const c = { now: 0, sleep: async (ms: number) => void (c.now += ms) };
  return c;
}

describe('engine connection', () => {
  const ok = () => ({
    '/api/health': () => json(200, { status: 'ok', version: '1' }),
    '/api/settings': () => json(200, doc({ theme: 'light', ui_language: 'en' })),
    '/api/startup': () => json(200, { version: '1', first_run: false, settings_created: false, settings_reset: false, stale_temp_removed: 0 }),
  });

  beforeEach(() => applySettings(doc({ theme: 'system', ui_language: 'system' })));

  function inShell(info: (n: number) => unknown, routes: Record<string, Route>) {
    const c = clock();
    const { seen, impl } = engine(routes);
    const api = createApi(new ApiClient(impl));
    let n = 0;
    const healthAt: number[] = [];
    const invoked: string[] = [];
    const conn = new EngineConnection({
      api,
      inside: () => true,
      sleep: c.sleep,
      invoke: async (command) => {
        invoked.push(command);
        if (command !== 'engine_info') return null;
        const answer = info(n++);
        if (answer instanceof Error || typeof answer === 'string') throw answer;
        return answer;
      },
    });
    const origHealth = api.health;
    api.health = () => {
      healthAt.push(c.now);
      return origHealth();
    };
    return { conn, seen, c, healthAt, invoked };
  }

  it('waits for engine_info, then asks health on the announced port', async () => {
    const { conn, seen, healthAt } = inShell((n) => (n < 10 ? 'starting' : { port: 51234, token: 't' }), ok());
    await conn.connect();
    expect(healthAt).toEqual([2000]);
    expect(seen[0].url).toBe('http://127.0.0.1:51234/api/health');
    expect(conn.state).toBe<RootState>('ready');
    expect(conn.startup?.version).toBe('1');
  });

  it.each([
    { name: 'port 0', answer: { port: 0, token: 't' } },
    { name: 'a port that is not an integer', answer: { port: 12.5, token: 't' } },
    { name: 'an empty token', answer: { port: 5000, token: '' } },
    { name: 'the engine failed', answer: new Error('failed') },
    { name: 'the engine stopped', answer: 'stopped' },
  ])('$name: the engine-stopped page at once', async ({ answer }) => {
    const { conn, c, seen } = inShell(() => answer, ok());
    await conn.connect();
    expect(conn.state).toBe<RootState>('engine_stopped');
    expect(c.now).toBe(0);
    expect(seen).toEqual([]);
  });

  it('gives up after 15 s of "starting"', async () => {
    const { conn, c, invoked } = inShell(() => 'starting', ok());
    await conn.connect();
    expect(conn.state).toBe<RootState>('engine_stopped');
    expect(invoked.length).toBe(76);
    expect(c.now).toBe(15_200);
  });

  it('gives up after 10 s of an unreachable health route', async () => {
    const { conn, healthAt } = inShell(() => ({ port: 5000, token: 't' }), {});
    await conn.connect();
    expect(conn.state).toBe<RootState>('engine_stopped');
    expect(healthAt.length).toBe(101);
    expect(healthAt.at(-1)).toBe(10_000);
  });

  it('a 401 from health goes on, and the refused settings show the no-token page', async () => {
    const { conn, seen } = inShell(() => ({ port: 5000, token: 't' }), {
      '/api/health': unauthorized,
      '/api/settings': unauthorized,
      '/api/startup': unauthorized,
    });
    await conn.connect();
    expect(seen.map((s) => s.url.replace('http://127.0.0.1:5000', ''))).toEqual(['/api/health', '/api/settings', '/api/startup']);
    expect(conn.state).toBe<RootState>('no_token');
  });

  describe('in a browser', () => {
    function inBrowser(routes: Record<string, Route>, token: string | null) {
      const { seen, impl } = engine(routes);
      const api = createApi(new ApiClient(impl));
      if (token) api.client.setToken(token);
      const conn = new EngineConnection({ api, inside: () => false, invoke: () => Promise.reject(new Error('no shell')) });
      return { conn, seen };
    }

    it('without a token makes no request', async () => {
      const { conn, seen } = inBrowser(ok(), null);
      await conn.connect();
      expect(conn.state).toBe<RootState>('no_token');
      expect(seen).toEqual([]);
    });

    it('loads settings and notices together', async () => {
      const { conn, seen } = inBrowser(ok(), 'tok');
      await conn.connect();
      expect(seen.map((s) => s.url).sort()).toEqual(['/api/settings', '/api/startup']);
      expect(conn.state).toBe<RootState>('ready');
    });

    it.each([
      { name: 'unreachable', routes: {}, want: 'unreachable' },
      { name: 'an engine error', routes: { '/api/settings': () => json(500, {}), '/api/startup': ok()['/api/startup'] }, want: 'unreachable' },
      { name: 'a refused token', routes: { '/api/settings': () => json(500, {}), '/api/startup': unauthorized }, want: 'no_token' },
    ])('$name', async ({ routes, want }) => {
      const { conn } = inBrowser(routes as Record<string, Route>, 'tok');
      await conn.connect();
      expect(conn.state).toBe(want);
    });
  });

  it('restart: restarting while it runs, nothing changes when it fails', async () => {
    const c = clock();
    const api = createApi(new ApiClient(engine(ok()).impl));
    let restartOk = false;
    const conn = new EngineConnection({
      api,
      inside: () => true,
      sleep: c.sleep,
      invoke: async (command) => {
        if (command === 'restart_engine') {
          expect(conn.restarting).toBe(true);
          if (!restartOk) throw 'failed';
          return null;
        }
        return { port: 5000, token: 't' };
      },
    });
    conn.engineExited();
    await conn.restart();
    expect(conn.state).toBe<RootState>('engine_stopped');
    expect(conn.restarting).toBe(false);
    restartOk = true;
    await conn.restart();
    expect(conn.state).toBe<RootState>('ready');
    expect(conn.restarting).toBe(false);
  });
});
