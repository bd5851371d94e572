// What a new user meets in the browser against the real engine: the jobs
// folder changed in Settings and the next export landing there, the report
// opened from the export's result, a damaged workbook named in its error,
// and a second page of the same browser leaving the first one's files alone.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisite, startEngine } from './harness.mjs';
import { confirmAllAndContinue, openDialog } from './pages.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const BOOKS = path.join(here, 'fixtures', 'export_books.py');
const PYTHON = '/usr/bin/python3';

const skip = missingPrerequisite();

describe('a new user in the browser', { skip: skip ?? false }, () => {
  let browser;
  let engine;
  let dir;

  before(async () => {
    browser = await launchBrowser();
    engine = await startEngine();
    dir = await mkdtemp(path.join(tmpdir(), 'pavilune-newuser-'));
    await run(PYTHON, [BOOKS, dir]);
    // A workbook whose package is cut short: a zip header and nothing usable.
    await writeFile(path.join(dir, 'Budget 2026.xlsx'), Buffer.from('PK\u0003\u0004 this workbook was cut short'));
  });
  after(async () => {
    await browser?.close();
    await engine?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  async function openBook(page, name) {
    await page.setInputFiles('input.hidden-input', path.join(dir, name));
    await page.locator('.filetab .fname', { hasText: name }).waitFor();
  }

  it('the jobs folder changed in Settings takes the next export, whose report opens from the result', async () => {
    const chosen = path.join(engine.home, 'Elsewhere');
    await mkdir(chosen);
    const context = await browser.newContext({ locale: 'en-GB', viewport: { width: 1280, height: 860 } });
    try {
      const page = await context.newPage();
      // The folder dialog runs where the engine runs; here it answers at once.
      await page.route('**/api/workspace/choose', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ folder: chosen }) }),
      );
      await page.goto(engine.url);
      await page.locator('.win').waitFor();

      const settings = await openDialog(page, 'settings');
      const row = settings.locator('.wsfield');
      await row.locator('.mono', { hasText: 'Pavilune' }).waitFor();
      await row.getByRole('button', { name: 'Change…' }).click();
      await row.getByRole('button', { name: 'Use the default folder' }).waitFor();
      const root = (await engine.api('GET', '/api/workspace')).folder;
      assert.ok(root.startsWith(chosen), `jobs go to ${root}`);
      await settings.getByRole('button', { name: 'Close' }).click();

      await openBook(page, 'people.xlsx');
      await page.locator('.export-btn:not([disabled])').waitFor();
      await page.keyboard.press('Control+e');
      const dialog = await confirmAllAndContinue(page);
      await dialog.getByRole('checkbox', { name: /I have checked that the zones cover/ }).check();
      await dialog.locator('button[type="submit"]').click();
      await dialog.getByRole('heading', { name: 'Morva double ready' }).waitFor({ timeout: 60_000 });

      const jobs = await readdir(root);
      assert.equal(jobs.length, 1, `one job in the chosen folder: ${jobs}`);

      const opened = context.waitForEvent('page');
      await dialog.getByRole('button', { name: 'Open the report' }).click();
      const report = await opened;
      await report.waitForLoadState();
      assert.equal(await report.locator('h1').textContent(), 'people_morva.xlsx');
      const body = await report.locator('body').textContent();
      assert.ok(body.includes('people.xlsx'), 'the input is named as the user knows it');
      assert.ok(!body.includes('input.xlsx') && !body.includes('output.xlsx'), 'no private copy names');
    } finally {
      await context.close();
    }
  });

  it('a damaged workbook is named in its error, with why', async () => {
    const context = await browser.newContext({ locale: 'en-GB' });
    try {
      const page = await context.newPage();
      await page.goto(engine.url);
      await page.locator('.win').waitFor();
      await page.setInputFiles('input.hidden-input', path.join(dir, 'Budget 2026.xlsx'));
      await page
        .getByText('“Budget 2026.xlsx” could not be opened: the file is damaged or is not a valid spreadsheet.')
        .waitFor();
    } finally {
      await context.close();
    }
  });

  it('a second page waits, saying why, and leaves the first one its files until it is closed', async () => {
    const context = await browser.newContext({ locale: 'en-GB' });
    try {
      const first = await context.newPage();
      await first.goto(engine.url);
      await first.locator('.win').waitFor();
      await openBook(first, 'people.xlsx');
      await first.locator('.export-btn:not([disabled])').waitFor();

      const second = await context.newPage();
      await second.goto(engine.url);
      await second.getByRole('heading', { name: 'pavilune is open in another tab' }).waitFor();
      assert.equal(await second.locator('.win').count(), 0);

      // The first page's file is still open on the engine and its check runs.
      await first.bringToFront();
      await first.keyboard.press('Control+e');
      await first.waitForFunction(() => {
        const text = document.querySelector('#cp-headline')?.textContent;
        return text && text !== 'Analysing…';
      });
      assert.equal(await first.getByText('The file was not found').count(), 0);

      await first.close();
      await second.locator('.win').waitFor();
    } finally {
      await context.close();
    }
  });
});
