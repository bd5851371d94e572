// Screenshots of the Check panel and the Export dialog in both themes, taken
// in the main window served by the real engine with a workbook made for it.
// Writes docs/interface/check-*.png and export-*.png.
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchBrowser, missingPrerequisite, repoRoot, startEngine } from '../e2e/harness.mjs';

const run = promisify(execFile);
const BOOKS = path.join(repoRoot, 'app', 'e2e', 'fixtures', 'export_books.py');

const missing = missingPrerequisite();
if (missing) {
  console.error(`screenshots: ${missing}`);
  process.exit(1);
}

const out = path.join(repoRoot, 'docs', 'interface');
await mkdir(out, { recursive: true });
const dir = await mkdtemp(path.join(tmpdir(), 'pavilune-shots-'));
await run('/usr/bin/python3', [BOOKS, dir]);
const engine = await startEngine();
const browser = await launchBrowser();

async function shot(page, name) {
  const file = path.join(out, `${name}.png`);
  await page.screenshot({ path: file });
  console.log(`screenshots: ${path.relative(repoRoot, file)}`);
}

try {
  for (const theme of ['light', 'dark']) {
    await engine.api('PUT', '/api/settings', { general: { theme, ui_language: 'en' } });
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: 'en-GB' });
    const page = await context.newPage();
    await page.goto(engine.url);
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    await page.setInputFiles('input.hidden-input', [path.join(dir, 'macros.xlsm')]);
    await page.locator('.export-btn:not([disabled])').waitFor();
    await page.keyboard.press('Control+e');
    await page.locator('dialog.checkview li.cp').first().waitFor();
    // the panel's entrance animation has ended
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
    await shot(page, `check-en-${theme}`);
    const confirmAll = page.locator('dialog.checkview').getByRole('button', { name: 'Confirm all', exact: true });
    if (await confirmAll.count()) {
      await confirmAll.click();
      await page.locator('dialog[aria-labelledby="cp-all-title"]').getByRole('button', { name: 'Confirm all' }).click();
    }
    await page.locator('dialog.checkview').getByRole('button', { name: 'Continue' }).click();
    await page.locator('dialog.exportdlg form').waitFor();
    await page.locator('dialog.exportdlg .saveto .folder:not(:empty)').waitFor();
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
    await shot(page, `export-en-${theme}`);
    await context.close();
  }
} finally {
  await browser.close();
  await engine.stop();
  await rm(dir, { recursive: true, force: true });
}
