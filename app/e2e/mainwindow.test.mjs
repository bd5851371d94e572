// The main window against the real engine, as the desktop shell runs it: the
// page finds a stand-in for the shell's page object (it records the commands
// the page sends and answers the file dialog with paths chosen by the test),
// and talks to a real morva-dev. Covers opening several files one by one,
// a failed opening, closing the only changed file, the export command with a
// stale check, the menu's German texts and the repeat filter of menu commands.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisite, startEngine } from './harness.mjs';
import { confirmAllAndContinue } from './pages.mjs';

const skip = missingPrerequisite();

/** A small people list: names and e-mail addresses the analysis suggests. */
function peopleCsv(seed) {
  const first = ['Laura', 'Marco', 'Giulia', 'Paolo', 'Chiara', 'Luca', 'Sara', 'Davide'];
  const last = ['Bianchi', 'Rossi', 'Ferrari', 'Esposito', 'Romano', 'Colombo', 'Ricci', 'Marino'];
  const lines = ['Name,Code,Email,Amount'];
  for (let i = 0; i < 24; i++) {
    const f = first[(i + seed) % 8];
    const l = last[(i * 3 + seed) % 8];
    lines.push(`${f} ${l},K${100 + i},${f.toLowerCase()}.${l.toLowerCase()}@example.com,${(i + 1) * 17}`);
  }
  return lines.join('\n') + '\n';
}

/** The stand-in for the shell's page object, installed before the page runs. */
function fakeShell({ port, token }) {
  const calls = [];
  const handlers = {};
  const shell = {
    calls,
    pick: [],
    emit(event, payload) {
      for (const h of handlers[event] ?? []) h(payload);
    },
  };
  Object.defineProperty(window, '__testShell', { value: shell });
  Object.defineProperty(window, '__PAVILUNE_SHELL__', {
    value: Object.freeze({
      invoke: async (command, args) => {
        calls.push({ command, args: args instanceof Uint8Array ? null : JSON.parse(JSON.stringify(args ?? {})) });
        if (command === 'engine_info') return { port, token };
        if (command === 'pick_files') return shell.pick.shift() ?? [];
        if (command === 'check_update') throw 'not_configured';
        return null;
      },
      listen: (event, handler) => {
        (handlers[event] ??= []).push(handler);
        return () => (handlers[event] = handlers[event].filter((h) => h !== handler));
      },
    }),
  });
}

describe('main window', { skip: skip ?? false }, () => {
  let browser;
  let engine;
  let dir;
  const files = {};
  before(async () => {
    browser = await launchBrowser();
    engine = await startEngine();
    dir = await mkdtemp(path.join(tmpdir(), 'pavilune-window-'));
    for (const [i, name] of ['north.csv', 'south.csv', 'east.csv'].entries()) {
      files[name] = path.join(dir, name);
      await writeFile(files[name], peopleCsv(i));
    }
  });
  after(async () => {
    await browser?.close();
    await engine?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  /** A window inside the stand-in shell, on the home screen; answers the
   *  page and the list of file requests it made. */
  async function openWindow(viewport = { width: 1280, height: 800 }) {
    const context = await browser.newContext({ locale: 'en-GB', viewport });
    await context.addInitScript(fakeShell, { port: engine.port, token: engine.token });
    const page = await context.newPage();
    const requests = [];
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname.startsWith('/api/')) {
        requests.push({ method: r.method(), path: url.pathname, add: r.headers()['x-morva-add'] ?? null, body: r.postData() });
      }
    });
    await page.goto(engine.origin + '/');
    await page.locator('.home h1').waitFor();
    const calls = (command) =>
      page.evaluate((c) => window.__testShell.calls.filter((x) => x.command === c).map((x) => x.args), command);
    const pick = (paths) => page.evaluate((p) => window.__testShell.pick.push(p), paths);
    return { context, page, requests, calls, pick };
  }

  const registrations = (requests) =>
    requests.filter((r) => r.method === 'POST' && r.path === '/api/files/by-path').map((r) => [path.basename(JSON.parse(r.body).path), r.add]);

  it('opens three files chosen on the home screen one by one, the first without the add header', async () => {
    const { context, page, requests, calls, pick } = await openWindow();
    await pick([files['north.csv'], files['south.csv'], files['east.csv']]);
    await page.locator('.action.primary').click();
    await page.locator('.filetab').nth(2).waitFor();
    assert.deepEqual(registrations(requests), [
      ['north.csv', null],
      ['south.csv', '1'],
      ['east.csv', '1'],
    ]);
    assert.equal(await page.locator('.filetab.on .fname').textContent().then((s) => s.trim()), 'east.csv');
    assert.equal((await calls('fit_for_work')).length, 1);
    assert.equal(await page.locator('.fnote').count(), 1);
    await context.close();
  });

  it('keeps the first file when the second fails, and never tries the third', async () => {
    const { context, page, requests, pick } = await openWindow();
    await pick([files['north.csv'], path.join(dir, 'missing.csv'), files['east.csv']]);
    await page.locator('.action.primary').click();
    await page.locator('.errbar').waitFor();
    assert.equal(await page.locator('.filetab').count(), 1);
    assert.deepEqual(registrations(requests).map(([name]) => name), ['north.csv', 'missing.csv']);
    await context.close();
  });

  it('asks before closing the only changed file, then has the engine forget the session', async () => {
    const { context, page, requests, calls, pick } = await openWindow();
    await pick([files['north.csv']]);
    await page.locator('.action.primary').click();
    const header = page.locator('.g-ch[data-col="2"]');
    await header.waitFor();
    assert.equal(await page.locator('.filetab .fdot').count(), 0);
    await header.dblclick();
    await page.locator('.filetab .fdot').waitFor();
    await page.waitForFunction(() => window.__testShell.calls.some((c) => c.command === 'set_unsaved' && c.args.value === true));
    await page.locator('.filetab .fclose').click();
    const question = page.locator('#close-title');
    await question.waitFor();
    assert.equal(await question.textContent(), 'Close “north.csv”?');
    await page.locator('.confirm-ok').click();
    await page.locator('.home h1').waitFor();
    await page.waitForFunction(() => window.__testShell.calls.filter((c) => c.command === 'set_unsaved').at(-1)?.args.value === false);
    assert.ok(requests.some((r) => r.method === 'DELETE' && r.path === '/api/session'));
    assert.equal(requests.filter((r) => r.method === 'DELETE' && r.path.startsWith('/api/files/')).length, 0);
    assert.deepEqual((await calls('set_unsaved')).map((a) => a.value), [false, true, false]);
    await context.close();
  });

  it('opens a file dropped on the window once, from the shell’s paths, ignoring the page’s own drop', async () => {
    const { context, page, requests } = await openWindow();
    await page.evaluate((file) => {
      window.__testShell.emit('drag-enter', {});
      const data = new DataTransfer();
      data.items.add(new File(['Name\nAda\n'], 'north.csv', { type: 'text/csv' }));
      const win = document.querySelector('.win');
      win.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
      win.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      window.__testShell.emit('drag-drop', { paths: [file] });
    }, files['north.csv']);
    await page.locator('.filetab').waitFor();
    await page.locator('.g-ch[data-col="1"]').waitFor();
    assert.deepEqual(registrations(requests), [['north.csv', null]]);
    assert.equal(requests.filter((r) => r.method === 'POST' && r.path === '/api/files').length, 0);
    assert.equal(await page.locator('.filetab').count(), 1);
    await context.close();
  });

  it('lets the shell close the window again once a stopped engine took the window away', async () => {
    const { context, page, calls, pick } = await openWindow();
    await pick([files['north.csv']]);
    await page.locator('.action.primary').click();
    await page.locator('.g-ch[data-col="2"]').dblclick();
    await page.waitForFunction(() => window.__testShell.calls.some((c) => c.command === 'set_unsaved' && c.args.value === true));
    await page.evaluate(() => window.__testShell.emit('engine-exited', null));
    await page.locator('.state-page').waitFor();
    assert.deepEqual((await calls('set_unsaved')).map((a) => a.value), [false, true, false]);
    await context.close();
  });

  it('opens the Check panel, not the Export dialog, for Ctrl+E once the zones changed after a check', async () => {
    const { context, page, requests, pick } = await openWindow();
    await pick([files['north.csv']]);
    await page.locator('.action.primary').click();
    await page.locator('.g-ch[data-col="2"]').waitFor();
    // Nothing is checked while the Check panel is closed.
    assert.equal(requests.filter((r) => r.path.endsWith('/check')).length, 0);
    await page.locator('[data-tool="check"]').click();
    await page.locator('[data-dialog="check"] dialog[open]').waitFor();
    // The check has finished when the busy badge gives way.
    await page.locator('[data-tool="check"] .badge.busy').waitFor({ state: 'detached' });
    assert.equal(requests.filter((r) => r.path.endsWith('/check')).length, 1);
    await page.keyboard.press('Escape');
    await page.locator('[data-dialog="check"] dialog[open]').waitFor({ state: 'detached' });
    await page.locator('.g-ch[data-col="2"]').dblclick();
    await page.locator('[data-tool="check"] .badge', { hasText: '!' }).waitFor();
    await page.keyboard.press('Control+e');
    await page.locator('[data-dialog="check"] dialog[open]').waitFor();
    assert.equal(await page.locator('[data-dialog="export"] dialog[open]').count(), 0);
    await context.close();
  });

  it('stops the inspector grip at 520 pixels and keeps the width for the next start', async () => {
    const { context, page, pick } = await openWindow();
    await pick([files['north.csv']]);
    await page.locator('.action.primary').click();
    await page.locator('.g-ch[data-col="1"]').waitFor();
    await page.keyboard.press('Control+Alt+s');
    await page.locator('.zcard').first().click();
    const panel = page.locator('.panel.insp');
    await panel.waitFor();
    assert.equal(await panel.evaluate((e) => e.getBoundingClientRect().width), 280);
    const grip = await panel.locator('.grip').boundingBox();
    // The panel clips the part of the grip outside its edge.
    await page.mouse.move(grip.x + grip.width - 2, grip.y + 40);
    await page.mouse.down();
    await page.mouse.move(grip.x - 600, grip.y + 40, { steps: 4 });
    assert.equal(await panel.locator('.grip.active').count(), 1);
    // The engine's answer, not only the request: the next window must not
    // start before the width is stored.
    const put = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'PUT');
    await page.mouse.up();
    const saved = await put;
    assert.equal(saved.ok(), true);
    assert.deepEqual(JSON.parse(saved.request().postData()).window, { zones_width: 240, inspector_width: 520 });
    assert.equal(await panel.evaluate((e) => e.getBoundingClientRect().width), 520);
    assert.equal(await panel.locator('.grip.active').count(), 0);
    await context.close();

    const again = await openWindow();
    await again.pick([files['north.csv']]);
    await again.page.locator('.action.primary').click();
    await again.page.locator('.g-ch[data-col="1"]').waitFor();
    await again.page.keyboard.press('Control+Alt+s');
    await again.page.locator('.zcard').first().click();
    assert.equal(await again.page.locator('.panel.insp').evaluate((e) => e.getBoundingClientRect().width), 520);
    await again.context.close();
    await engine.api('PUT', '/api/settings', { window: { zones_width: 240, inspector_width: 280 } });
  });

  it('describes a zone of date and number columns by their two lines alone; Placeholders hides the fake language', async () => {
    const ledger = path.join(dir, 'ledger.csv');
    const rows = ['Name,Born,Amount'];
    for (let i = 0; i < 20; i++) {
      const name = ['Laura Bianchi', 'Marco Rossi', 'Sara Ricci'][i % 3];
      rows.push(`${name},19${60 + i}-0${1 + (i % 9)}-1${i % 10},${(i + 3) * 41}.5`);
    }
    await writeFile(ledger, rows.join('\n') + '\n');
    const { context, page, pick } = await openWindow();
    await pick([ledger]);
    await page.locator('.action.primary').click();
    const cell = (row, col) => page.locator(`.g-c[data-row="${row}"][data-col="${col}"]`);
    await cell(2, 3).waitFor();
    await page.waitForFunction(() => !document.querySelector('.g-c[data-row="2"][data-col="2"].loading'));
    const panel = page.locator('.panel.insp');
    const families = () => panel.locator('.family').allTextContents();

    await cell(2, 2).click();
    await cell(10, 3).click({ modifiers: ['Shift'] });
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+Alt+s');
    await page.locator('.zcard', { hasText: 'B2:C10' }).click();
    await panel.waitFor();
    assert.deepEqual(await families(), ['Dates shifted consistently', 'Scaled numbers: same proportions']);
    assert.equal(await panel.locator('.strategies').count(), 0);
    assert.equal(await panel.locator('.fake-lang').count(), 0);

    // The names column, suggested by the analysis: a text zone with its language.
    await page.locator('.zcard', { hasText: 'Name' }).click();
    await panel.locator('.strategies').waitFor();
    await panel.locator('.fake-lang').waitFor();
    assert.deepEqual(await families(), ['Fake first and last names']);
    await panel.locator('input[value="placeholder"]').check();
    await panel.locator('.fake-lang').waitFor({ state: 'detached' });
    assert.deepEqual(await families(), []);
    await panel.locator('input[value="auto"]').check();
    await panel.locator('.fake-lang').waitFor();
    await context.close();
  });

  it('clears the changed dots and lets the window close without a question after an export', async () => {
    const { context, page, requests, calls, pick } = await openWindow();
    await pick([files['north.csv'], files['south.csv']]);
    await page.locator('.action.primary').click();
    await page.locator('.filetab').nth(1).waitFor();
    await page.locator('.g-ch[data-col="2"]').dblclick();
    await page.locator('.filetab .fdot').waitFor();
    await page.waitForFunction(() => window.__testShell.calls.some((c) => c.command === 'set_unsaved' && c.args.value === true));

    // Ctrl+E goes through the Check panel while its points are open.
    await page.keyboard.press('Control+e');
    await page.locator('dialog.checkview #cp-headline').waitFor();
    const dialog = await confirmAllAndContinue(page);
    // Nothing was exported yet: the dots and the shell's flag still stand.
    assert.equal(await page.locator('.filetab .fdot').count(), 1);
    await dialog.getByRole('checkbox', { name: /I have checked that the zones cover/ }).check();
    await dialog.locator('button[type="submit"]').click();
    await dialog.getByRole('heading', { name: 'Morva doubles ready' }).waitFor({ timeout: 60_000 });

    await page.locator('.filetab .fdot').waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__testShell.calls.filter((c) => c.command === 'set_unsaved').at(-1)?.args.value === false);
    assert.deepEqual((await calls('set_unsaved')).map((a) => a.value), [false, true, false]);
    assert.equal(requests.filter((r) => r.method === 'POST' && r.path === '/api/jobs/export').length, 1);

    // Home closes both files at once: nothing is left to ask about.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await page.locator('header.tb .tool').first().click();
    await page.locator('.home h1').waitFor();
    assert.equal(await page.locator('#close-title').count(), 0);
    assert.ok(requests.some((r) => r.method === 'DELETE' && r.path === '/api/session'));
    await context.close();
  });

  it('fits the toolbar into the narrowest window in every language, the export button on one line', async () => {
    try {
      for (const language of ['it', 'en', 'es', 'fr', 'pt', 'de']) {
        await engine.api('PUT', '/api/settings', { general: { ui_language: language } });
        // The shell never makes its window narrower than 900 pixels.
        const { context, page, pick } = await openWindow({ width: 900, height: 700 });
        await pick([files['north.csv']]);
        await page.locator('.action.primary').click();
        await page.locator('.export-btn:not([disabled])').waitFor();
        const fit = await page.evaluate(() => {
          const bar = document.querySelector('header.tb');
          const button = document.querySelector('.tb .export-btn');
          const text = document.createRange();
          text.selectNodeContents(button);
          return {
            overflow: bar.scrollWidth - bar.clientWidth,
            inside: button.getBoundingClientRect().right <= bar.getBoundingClientRect().right,
            lines: new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size,
            label: document.querySelector('.tb .tool .label').getBoundingClientRect().width,
          };
        });
        assert.deepEqual(fit, { overflow: 0, inside: true, lines: 1, label: 1 }, language);
        await context.close();
      }
    } finally {
      await engine.api('PUT', '/api/settings', { general: { ui_language: 'en' } });
    }
  });

  it('sends the menu texts in German and runs repeated menu commands once within 300 ms', async () => {
    await engine.api('PUT', '/api/settings', { general: { ui_language: 'de' } });
    try {
      const { context, page, calls, pick } = await openWindow();
      await page.waitForFunction(() =>
        window.__testShell.calls.some((c) => c.command === 'set_menu_labels' && c.args.labels['menu.open'] === 'Öffnen…'),
      );
      const labels = (await calls('set_menu_labels')).at(-1).labels;
      // Chromium here runs on Linux: the Windows-and-Linux text.
      assert.equal(labels['menu.file'], 'Datei');
      assert.equal(labels['menu.recent'], 'Zuletzt verwendet');

      await pick([files['north.csv']]);
      await page.locator('.action.primary').click();
      await page.locator('.g-ch[data-col="1"]').waitFor();
      await page.keyboard.press('Control+f');
      await page.locator('.find-input').fill('a');
      const status = page.locator('.find-status');
      await status.filter({ hasText: /^1 / }).waitFor();
      const total = (await status.textContent()).split(' ').at(-1);
      // The menu's events, with the page's clock held so that the gaps are exact.
      const at = (n) =>
        page.evaluate(
          (gaps) => {
            const real = Date.now;
            window.__menuClock ??= real();
            try {
              for (const gap of gaps) {
                window.__menuClock += gap;
                const now = window.__menuClock;
                Date.now = () => now;
                window.__testShell.emit('menu', 'find_next');
              }
            } finally {
              Date.now = real;
            }
          },
          n,
        );
      await at([0, 200, 200]);
      await status.filter({ hasText: new RegExp(`^2 .* ${total}$`) }).waitFor();
      await at([301]);
      await status.filter({ hasText: new RegExp(`^3 .* ${total}$`) }).waitFor();
      await context.close();
    } finally {
      await engine.api('PUT', '/api/settings', { general: { ui_language: 'en' } });
    }
  });
});
