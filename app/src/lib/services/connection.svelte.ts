// Start-up and the engine connection: what the window shows before the main
// window (or the test bench) exists, and how the interface finds the engine.
// Inside the shell the engine's address and token come from engine_info; in a
// browser the page's own origin serves the API and the token comes from the
// page address.
import type { Api } from '../api/api';
import { ApiError, UnreachableError } from '../api/client';
import { shellErrorText } from '../api/shell';
import type { StartupNotices } from '../api/types';
import { applySettings } from './settings';

export type RootState = 'loading' | 'engine_stopped' | 'no_token' | 'unreachable' | 'ready';

/** The internal error meaning that the engine is not there. */
export const ENGINE_STOPPED = 'E_ENGINE_STOPPED';

const INFO_STEP_MS = 200;
const INFO_LIMIT_MS = 15_000;
const HEALTH_STEP_MS = 100;
const HEALTH_LIMIT_MS = 10_000;

export interface ConnectionDeps {
  api: Api;
  inside: () => boolean;
  invoke: (command: string, args?: unknown) => Promise<unknown>;
  sleep?: (ms: number) => Promise<void>;
}

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class EngineConnection {
  state = $state<RootState>('loading');
  startup = $state.raw<StartupNotices | null>(null);
  restarting = $state(false);
  private readonly deps: Required<ConnectionDeps>;

  constructor(deps: ConnectionDeps) {
    this.deps = { sleep: realSleep, ...deps };
  }

  /** Inside the shell: engine_info until it names a port and token, then the
   *  health route until the engine answers. Fails with E_ENGINE_STOPPED. */
  async waitForEngine(): Promise<void> {
    const { api, invoke, sleep } = this.deps;
    let info: { port: number; token: string } | null = null;
    for (let elapsed = 0; elapsed <= INFO_LIMIT_MS && !info; elapsed += INFO_STEP_MS) {
      let reply: unknown;
      try {
        reply = await invoke('engine_info');
      } catch (error) {
        if (shellErrorText(error) !== 'starting') throw new Error(ENGINE_STOPPED);
        await sleep(INFO_STEP_MS);
        continue;
      }
      const { port, token } = (reply ?? {}) as { port?: unknown; token?: unknown };
      if (typeof port !== 'number' || !Number.isInteger(port) || port <= 0 || typeof token !== 'string' || token === '') {
        throw new Error(ENGINE_STOPPED);
      }
      info = { port, token };
    }
    if (!info) throw new Error(ENGINE_STOPPED);

    api.client.setBase(`http://127.0.0.1:${info.port}`);
    api.client.setToken(info.token);

    for (let elapsed = 0; elapsed <= HEALTH_LIMIT_MS; elapsed += HEALTH_STEP_MS) {
      try {
        await api.health();
        return;
      } catch (error) {
        // Any answer, even an error, means the engine listens: the requests
        // that follow report what is wrong.
        if (error instanceof ApiError) return;
        if (!(error instanceof UnreachableError)) throw error;
      }
      await sleep(HEALTH_STEP_MS);
    }
    throw new Error(ENGINE_STOPPED);
  }

  async connect(): Promise<void> {
    const { api, inside } = this.deps;
    if (inside()) {
      this.state = 'loading';
      try {
        await this.waitForEngine();
      } catch (error) {
        if (error instanceof Error && error.message === ENGINE_STOPPED) {
          this.state = 'engine_stopped';
          return;
        }
        throw error;
      }
    }
    if (!api.client.hasToken()) {
      this.state = 'no_token';
      return;
    }
    this.state = 'loading';
    const [doc, notices] = await Promise.allSettled([api.settings(), api.startup()]);
    if (doc.status === 'fulfilled' && notices.status === 'fulfilled') {
      applySettings(doc.value);
      this.startup = notices.value;
      this.state = 'ready';
      return;
    }
    const failures = [doc, notices].flatMap((r) => (r.status === 'rejected' ? [r.reason as unknown] : []));
    if (failures.some((e) => e instanceof ApiError && e.code === 'E_UNAUTHORIZED')) {
      this.state = 'no_token';
      return;
    }
    const other = failures.find((e) => !(e instanceof ApiError) && !(e instanceof UnreachableError));
    if (other !== undefined) throw other;
    this.state = inside() ? 'engine_stopped' : 'unreachable';
  }

  /** The engine-stopped page's button: restart the engine, then connect.
   *  A failed restart leaves the state as it was and shows nothing. */
  async restart(): Promise<void> {
    this.restarting = true;
    try {
      try {
        await this.deps.invoke('restart_engine', {});
      } catch {
        return;
      }
      await this.connect();
    } finally {
      this.restarting = false;
    }
  }

  /** The shell's "engine-exited": the engine-stopped page at once. */
  engineExited(): void {
    this.state = 'engine_stopped';
  }
}
