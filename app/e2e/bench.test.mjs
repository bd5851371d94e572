// The test bench against the real engine: upload a workbook, tick a column,
// export, download the morva double and the report.
import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BENCH_UI, launchBrowser, missingPrerequisite, repoRoot, startEngine } from './harness.mjs';

const skip = missingPrerequisite({ bench: true });

/** A small delimited-text workbook of people, made here so the test owns it. */
function peopleCsv() {
  const first = ['Laura', 'Marco', 'Giulia', 'Paolo', 'Chiara', 'Luca', 'Sara', 'Davide', 'Elena', 'Matteo'];
  const last = ['Bianchi', 'Rossi', 'Ferrari', 'Esposito', 'Romano', 'Colombo', 'Ricci', 'Marino', 'Greco', 'Bruno'];
  const lines = ['Name,Email,City,Amount'];
  for (let i = 0; i < 30; i++) {
    const f = first[i % 10];
    const l = last[(i * 3) % 10];
    lines.push(`${f} ${l},${f.toLowerCase()}.${l.toLowerCase()}@example.com,Torino,${100 + i * 7}`);
  }
  return lines.join('\n') + '\n';
}

describe('the interface build', { skip: skip ?? false }, () => {
  it('holds nothing of the test bench', async () => {
    const dist = path.join(repoRoot, 'app', 'dist');
    const files = (await readdir(dist, { recursive: true, withFileTypes: true })).filter((f) => f.isFile());
    assert.ok(files.some((f) => f.name.endsWith('.js')));
    for (const file of files) {
      const text = await readFile(path.join(file.parentPath, file.name), 'latin1');
      assert.ok(!text.includes('benchbar'), `${file.name} holds the bench`);
    }
  });
});

describe('test bench', { skip: skip ?? false }, () => {
  let browser;
  let engine;
  let dir;
  before(async () => {
    browser = await launchBrowser();
    engine = await startEngine({ ui: BENCH_UI });
    dir = await mkdtemp(path.join(tmpdir(), 'pavilune-bench-'));
  });
  after(async () => {
    await browser?.close();
    await engine?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('uploads a file, ticks a column, exports and downloads both files', async () => {
    const fixture = path.join(dir, 'people list.csv');
    await writeFile(fixture, peopleCsv());
    const context = await browser.newContext({ locale: 'en-GB', acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(engine.url);
    await page.getByRole('heading', { name: 'Open a spreadsheet' }).waitFor();
    assert.equal(await page.evaluate(() => document.body.classList.contains('app')), false);

    await page.locator('input[type=file]').setInputFiles(fixture);
    await page.locator('table.grid tbody tr').first().waitFor();
    assert.equal(await page.locator('.benchbar .file').textContent(), 'people list.csv');

    // Exactly the first column ticked, whatever the analysis suggested.
    await page.getByRole('button', { name: 'Clear selection' }).click();
    const run = page.getByRole('button', { name: 'Anonymize' });
    assert.equal(await run.isDisabled(), true);
    await page.locator('table.grid thead input[type=checkbox]').first().check();
    assert.match(await page.locator('.actions .count').textContent(), /^1 column selected · 0 cell ranges$/);
    await run.click();

    const result = page.locator('.result');
    await result.waitFor({ timeout: 120_000 });
    assert.equal(await result.getAttribute('class'), 'result');
    assert.match(await result.textContent(), /Morva double ready/);

    const saved = [];
    for (const name of ['Download the anonymized file', 'Download the report']) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name }).click()]);
      const target = path.join(dir, download.suggestedFilename());
      await download.saveAs(target);
      saved.push({ name: download.suggestedFilename(), bytes: await readFile(target) });
    }
    assert.equal(saved[0].name, 'people list_morva.csv');
    assert.equal(saved[1].name, 'people list_morva_report.html');
    const copy = saved[0].bytes.toString('utf8');
    assert.match(copy, /^Name,Email,City,Amount/);
    assert.ok(!copy.includes('Laura Bianchi'), 'the ticked column holds no original name');
    assert.ok(copy.includes('laura.bianchi@example.com'), 'an unticked column keeps its values');
    assert.ok(saved[1].bytes.length > 0);
    await context.close();
  });

  it('its settings dialog switches language and theme at once and stores them', async () => {
    const context = await browser.newContext({ locale: 'en-GB' });
    const page = await context.newPage();
    try {
      await page.goto(engine.url);
      await page.getByRole('heading', { name: 'Open a spreadsheet' }).waitFor();
      await page.getByRole('button', { name: 'Settings' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      const saved = () => page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'PUT');
      await Promise.all([saved(), dialog.getByLabel('Language').selectOption('fr')]);
      await page.getByRole('heading', { name: 'Ouvrir un classeur' }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
      await Promise.all([saved(), dialog.getByRole('button', { name: 'Sombre' }).click()]);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
      assert.equal(await dialog.getByRole('button', { name: 'Sombre' }).getAttribute('aria-pressed'), 'true');
      // Esc goes to the dialog's owner, which closes it
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      const stored = (await engine.api('GET', '/api/settings')).general;
      assert.equal(stored.ui_language, 'fr');
      assert.equal(stored.theme, 'dark');
    } finally {
      await context.close();
      await engine.api('PUT', '/api/settings', { general: { ui_language: 'system', theme: 'system' } });
    }
  });
});

if (skip) console.log(`# browser tests skipped: ${skip}`);
