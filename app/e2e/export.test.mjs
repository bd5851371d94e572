// The check and the export in the main window against the real engine:
// workbooks made for the test are opened, checked, exported, filed as a job
// and downloaded; the downloaded copy is compared cell by cell.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisite, startEngine } from './harness.mjs';
import { confirmAllAndContinue } from './pages.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const BOOKS = path.join(here, 'fixtures', 'export_books.py');
// Debian's own Python carries openpyxl and xlwt.
const PYTHON = '/usr/bin/python3';

const skip = missingPrerequisite();

/** Whether the engine lacks a route: the router's own answer, without the
 *  engine's error envelope. */
async function routeMissing(engine, method, route) {
  const probe = await fetch(engine.origin + route, {
    method,
    headers: { Authorization: `Bearer ${engine.token}`, 'Content-Type': 'application/json' },
    body: method === 'GET' ? undefined : '{}',
  });
  const text = await probe.text();
  return (probe.status === 404 || probe.status === 405) && !text.includes('"error"');
}

describe('check and export', { skip: skip ?? false }, () => {
  let browser;
  let engine;
  let dir;
  let exportMissing;
  let crossMissing;

  before(async () => {
    browser = await launchBrowser();
    engine = await startEngine();
    dir = await mkdtemp(path.join(tmpdir(), 'pavilune-export-'));
    await run(PYTHON, [BOOKS, dir]);
    exportMissing = await routeMissing(engine, 'POST', '/api/jobs/export');
    crossMissing = await routeMissing(engine, 'POST', '/api/jobs/cross-check');
  });
  after(async () => {
    await browser?.close();
    await engine?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  /** The main window with the given workbooks opened in one go. */
  async function openBooks(...names) {
    const context = await browser.newContext({ locale: 'en-GB', acceptDownloads: true, viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    await page.goto(engine.url);
    await page.locator('.win').waitFor();
    await page.setInputFiles('input.hidden-input', names.map((n) => path.join(dir, n)));
    for (const n of names) await page.locator('.filetab .fname', { hasText: n }).waitFor();
    // the zones the analysis suggested are on the grid
    await page.locator('.export-btn:not([disabled])').waitFor();
    return { context, page };
  }

  const panel = (page) => page.locator('dialog.checkview');
  const exportDialog = (page) => page.locator('dialog.exportdlg');

  /** The Check panel after Ctrl+E, once its analysis has arrived. */
  async function checkWithShortcut(page) {
    await page.keyboard.press('Control+e');
    const headline = panel(page).locator('#cp-headline');
    await headline.waitFor();
    await page.waitForFunction(() => document.querySelector('#cp-headline')?.textContent !== 'Analysing…');
    return headline;
  }

  async function exportNow(page) {
    await exportDialog(page).getByRole('checkbox', { name: /I have checked that the zones cover/ }).check();
    await exportDialog(page).locator('button[type="submit"]').click();
  }

  it('two files, one without zones: its point has no Confirm and Continue stays disabled', async (t) => {
    if (crossMissing) {
      t.skip('the engine has no linked-files check route yet');
      return;
    }
    const { context, page } = await openBooks('people.xlsx', 'numbers.xlsx');
    try {
      await checkWithShortcut(page);
      const point = panel(page).locator('li[data-kind="no_zones"]');
      await point.waitFor();
      assert.equal(await point.getByRole('button', { name: 'Confirm' }).count(), 0);
      assert.equal(await panel(page).getByRole('button', { name: 'Continue' }).isDisabled(), true);
    } finally {
      await context.close();
    }
  });

  it('Ctrl+E analyses, Confirm all and Continue lead to the export; the job is filed with its Key and the copy changes only zone cells', async (t) => {
    const { context, page } = await openBooks('people.xlsx');
    try {
      // Every headline the panel shows, in order: a quick analysis may show
      // "Analysing…" for less time than a look at the page takes.
      await page.evaluate(() => {
        window.headlines = [];
        new MutationObserver(() => {
          const text = document.querySelector('dialog.checkview #cp-headline')?.textContent;
          if (text && window.headlines.at(-1) !== text) window.headlines.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.keyboard.press('Control+e');
      // the analysis shows first, then the points all at once
      await page.waitForFunction(() => {
        const text = document.querySelector('dialog.checkview #cp-headline')?.textContent;
        return text && text !== 'Analysing…';
      });
      assert.equal((await page.evaluate(() => window.headlines))[0], 'Analysing…');
      if (exportMissing) {
        t.skip('the engine has no export job route yet');
        return;
      }
      await confirmAllAndContinue(page);
      assert.equal(await exportDialog(page).locator('.exfiles .count').textContent(), '4 zones');
      await exportNow(page);
      await exportDialog(page).getByRole('heading', { name: 'Morva double ready' }).waitFor({ timeout: 60_000 });
      await exportDialog(page).locator('.savedline', { hasText: 'Morva double saved in' }).waitFor();

      const jobs = (await engine.api('GET', '/api/workspace/jobs')).jobs;
      assert.equal(jobs.length, 1);
      assert.ok(jobs[0].key, 'the job holds a Key');

      // the copy, then the Key
      const both = new Promise((resolve) => {
        const got = [];
        page.on('download', (d) => got.push(d) === 2 && resolve(got));
      });
      await exportDialog(page).getByRole('button', { name: 'Save a copy elsewhere…' }).click();
      const downloads = await both;
      const copy = downloads.find((d) => d.suggestedFilename().endsWith('.xlsx'));
      assert.equal(copy.suggestedFilename(), 'people_morva.xlsx');
      const saved = path.join(dir, 'downloaded.xlsx');
      await copy.saveAs(saved);
      // The suggested zones are the columns Name, Email, City and Amount.
      const { stdout } = await run(PYTHON, [BOOKS, 'compare', path.join(dir, 'people.xlsx'), saved, 'A,B,C,D']);
      const diff = JSON.parse(stdout);
      assert.deepEqual(diff.outside, [], 'the header and the column outside the zones are unchanged');
      assert.ok(diff.changed > diff.total / 2, `zone cells changed: ${diff.changed} of ${diff.total}`);
    } finally {
      await context.close();
    }
  });

  for (const [book, keep, name] of [
    ['macros.xlsm', true, 'macros_morva.xlsm'],
    ['macros.xlsm', false, 'macros_morva.xlsx'],
    ['legacy.xls', null, 'legacy_morva.xlsx'],
  ]) {
    it(`${book}${keep === null ? '' : keep ? ' with its macros kept' : ' with its macros removed'} becomes ${name}`, async (t) => {
      if (exportMissing) {
        t.skip('the engine has no export job route yet');
        return;
      }
      const { context, page } = await openBooks(book);
      try {
        await checkWithShortcut(page);
        if (keep !== null) {
          const choice = panel(page).locator('li[data-kind="vba"]');
          await choice.getByRole('radio', { name: keep ? /Keep the macros/ : /Remove the macros/ }).check();
        }
        await confirmAllAndContinue(page);
        await exportNow(page);
        await exportDialog(page).getByRole('heading', { name: 'Morva double ready' }).waitFor({ timeout: 60_000 });
        const download = page.waitForEvent('download');
        await exportDialog(page).getByRole('button', { name: 'Save a copy elsewhere…' }).click();
        assert.equal((await download).suggestedFilename(), name);
      } finally {
        await context.close();
      }
    });
  }

  it('a note holding a zone value, kept by choice, is listed as a warning of the result', async (t) => {
    const { context, page } = await openBooks('noted.xlsx');
    try {
      await checkWithShortcut(page);
      const link = panel(page).getByRole('button', { name: /pavilune also cleans: .*comments and notes/ });
      await link.click();
      const box = panel(page).getByRole('checkbox', { name: /^Comments and notes · 1/ });
      assert.equal(await box.isChecked(), true, 'cleaned unless the user keeps them');
      await box.uncheck();
      if (exportMissing) {
        t.skip('the engine has no export job route yet');
        return;
      }
      await confirmAllAndContinue(page);
      await exportNow(page);
      await exportDialog(page).getByRole('heading', { name: 'Morva double ready' }).waitFor({ timeout: 60_000 });
      const warning = exportDialog(page).locator('.wcheck li');
      assert.equal(
        await warning.textContent(),
        'Comments and notes: they still hold zone values because you chose not to clean them. You can clean them from the Check and export again.',
      );
    } finally {
      await context.close();
    }
  });

  it('a sheet renamed to a value of a zone fails the final check, with the code, reason and part', async (t) => {
    if (exportMissing) {
      t.skip('the engine has no export job route yet');
      return;
    }
    const jobsBefore = (await engine.api('GET', '/api/workspace/jobs')).jobs.length;
    const { context, page } = await openBooks('people.xlsx');
    try {
      await checkWithShortcut(page);
      await panel(page).getByRole('button', { name: 'Rename other sheets' }).click();
      // A real name of the Name zone, which the copy's workbook part would carry.
      const field = panel(page).getByRole('textbox', { name: 'New name for “People”' });
      await field.fill('Laura Bianchi');
      await field.press('Tab');
      await panel(page).locator('.cp-stats', { hasText: '1 sheet renamed' }).waitFor();
      await page.waitForFunction(() => document.querySelector('#cp-headline')?.textContent !== 'Analysing…');
      await confirmAllAndContinue(page);
      await exportNow(page);
      const dialog = exportDialog(page);
      await dialog.getByRole('heading', { name: 'Export failed' }).waitFor({ timeout: 60_000 });
      assert.equal(await dialog.locator('.failcode').textContent(), 'Code: E_VALIDATION_FAILED · leak_names · xl/workbook.xml');
      assert.match(
        await dialog.getByRole('alert').textContent(),
        /^A copy of original data would have stayed in this part of the file: Sheet, table and defined names\. /,
      );
      assert.equal((await engine.api('GET', '/api/workspace/jobs')).jobs.length, jobsBefore, 'no job is filed');
    } finally {
      await context.close();
    }
  });

  it('profiles: Save is disabled for a blank name; an all-unmatched profile leaves no zones and lists every reason', async () => {
    const first = await openBooks('people.xlsx');
    try {
      await first.page.locator('[data-tool="profiles"]').click();
      const dialog = first.page.locator('dialog.profiles');
      const name = dialog.getByRole('textbox', { name: 'Profile name' });
      await name.fill('   ');
      assert.equal(await dialog.getByRole('button', { name: 'Save', exact: true }).isDisabled(), true);
      await name.fill('People layout');
      await dialog.getByRole('button', { name: 'Save', exact: true }).click();
      await dialog.getByText('Profile “People layout” saved.').waitFor();
    } finally {
      await first.context.close();
    }
    const { context, page } = await browser.newContext({ locale: 'en-GB' }).then(async (c) => ({ context: c, page: await c.newPage() }));
    try {
      await page.goto(engine.url);
      await page.locator('.win').waitFor();
      await page.setInputFiles('input.hidden-input', [path.join(dir, 'numbers.xlsx')]);
      await page.locator('.filetab .fname', { hasText: 'numbers.xlsx' }).waitFor();
      await page.locator('[data-tool="profiles"]').click();
      const dialog = page.locator('dialog.profiles');
      const line = dialog.locator('.pf-list li', { hasText: 'People layout' });
      await line.getByRole('button', { name: 'Apply' }).click();
      const report = dialog.locator('.pf-result');
      await report.getByText('Profile “People layout” applied: 0 zones.').waitFor();
      const reasons = await report.locator('li').allTextContents();
      assert.ok(reasons.length >= 2, `every zone of the profile is listed: ${reasons.length}`);
      for (const r of reasons) assert.match(r, /: (1 header not found|sheet not found|no cells found)/);
      await dialog.getByRole('button', { name: 'Close' }).click();
      assert.equal(await page.locator('.export-btn').isDisabled(), true, 'the file has no zones');
    } finally {
      await context.close();
    }
  });
});
