// What the browser tests share: the real engine started for a test (its
// development command, on a free port, with a private home), and Debian's
// Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');

/** The engine program under test: $MORVA_DEV, else the release tree that make builds. */
export const morvaDev = process.env.MORVA_DEV
  ? path.resolve(process.env.MORVA_DEV)
  : path.join(repoRoot, 'build', 'release', 'bin', 'morva-dev');

export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

/** The test bench's built page, a folder of its own beside the interface's. */
export const BENCH_UI = path.join(repoRoot, 'app', 'dist-bench');

/** Why the browser tests cannot run here, or null; with `bench`, the test
 *  bench's page must be built too. */
export function missingPrerequisite({ bench = false } = {}) {
  if (!existsSync(morvaDev)) return `the engine program ${morvaDev} is not built`;
  if (!existsSync(CHROMIUM)) return `no browser at ${CHROMIUM}`;
  if (!existsSync(path.join(repoRoot, 'app', 'dist', 'index.html'))) return 'the interface is not built (npm run build)';
  if (bench && !existsSync(path.join(BENCH_UI, 'index.html'))) return 'the test bench is not built (npm run build)';
  return null;
}

const LINE = /Pavilune engine on (http:\/\/\S+?)\s+\(open: (\S+)\)/;

/** Starts morva-dev on a free port with its own home folder; answers its
 *  origin, the page address with the token, and a stop function. Unless
 *  `onboarded` is false, the first-start walk is recorded as done, so the
 *  main window shows without it. `ui` names the page folder to serve
 *  (BENCH_UI for the test bench) instead of the interface's. */
export async function startEngine({ onboarded = true, ui } = {}) {
  const home = await mkdtemp(path.join(tmpdir(), 'pavilune-e2e-'));
  for (const sub of ['config', 'state', 'cache', 'data', 'Documents']) await mkdir(path.join(home, sub), { recursive: true });
  const child = spawn(morvaDev, ['--port', '0', '--no-browser', ...(ui ? ['--ui', ui] : [])], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_STATE_HOME: path.join(home, 'state'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_DATA_HOME: path.join(home, 'data'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const announced = await new Promise((resolve, reject) => {
    let settled = false;
    const fail = (error) => {
      if (settled) return;
      settled = true;
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      rm(home, { recursive: true, force: true }).finally(() => reject(error));
    };
    let out = '';
    const timer = setTimeout(() => fail(new Error(`morva-dev printed no address; stderr: ${stderr.slice(-2000)}`)), 20_000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = LINE.exec(out);
      if (m && !settled) {
        settled = true;
        clearTimeout(timer);
        resolve({ origin: m[1], url: m[2] });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`morva-dev ended with ${code}; stderr: ${stderr.slice(-2000)}`));
    });
  });
  const token = new URL(announced.url).hash.replace(/^#token=/, '');
  if (onboarded) {
    const done = await fetch(announced.origin + '/api/settings', {
      method: 'PUT',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ general: { first_run_completed: true, onboarding_ack_version: 3 } }),
    });
    if (!done.ok) throw new Error(`recording the onboarding as done: ${done.status}`);
  }
  return {
    ...announced,
    token,
    port: Number(new URL(announced.origin).port),
    home,
    /** Kills the engine at once, as a crash would. */
    kill: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
      await rm(home, { recursive: true, force: true });
    },
    /** A request to the engine with the token, from the test itself. */
    api: async (method, route, body) => {
      const response = await fetch(announced.origin + route, {
        method,
        headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
        body: body ? JSON.stringify(body) : undefined,
      });
      if (!response.ok) throw new Error(`${method} ${route}: ${response.status}`);
      return response.status === 204 ? null : response.json();
    },
  };
}

/** Debian's Chromium, headless, with nothing that talks to the network on
 *  its own; playwright gives it a new empty profile. */
export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
