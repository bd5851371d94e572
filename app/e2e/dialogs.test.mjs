// Onboarding, Settings and the job source picker against the real engine, in
// a browser (no desktop shell): what the user sees and what the engine stores.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisite, startEngine } from './harness.mjs';
import { dialogsPage, openDialog } from './pages.mjs';

const skip = missingPrerequisite();

/** A job folder as the engine files it: only its manifest, which is all the
 *  job list reads. */
async function fakeJob(root, name, originals, created, used = '') {
  const data = path.join(root, name, 'Data');
  await mkdir(data, { recursive: true });
  const manifest = { version: 1, created, used, originals, shared: [`${name}_morva.xlsx`], key: 'Key.morvakey', report: null };
  await writeFile(path.join(data, '.pavilune.json'), JSON.stringify(manifest));
}

describe('onboarding, settings and the job source picker', { skip: skip ?? false }, () => {
  let browser;
  let engine;
  before(async () => {
    browser = await launchBrowser();
    engine = await startEngine();
  });
  after(async () => {
    await browser?.close();
    await engine?.stop();
  });

  it('onboarding: Escape does nothing, German redraws at once, Start stores the completion, reload keeps German', async () => {
    const fresh = await startEngine({ onboarded: false });
    const context = await browser.newContext({ locale: 'en-GB' });
    try {
      const page = await context.newPage();
      await page.goto(dialogsPage(fresh));
      const dialog = await openDialog(page, 'onboarding');
      await dialog.getByRole('heading', { name: 'Welcome to pavilune' }).waitFor();
      await page.keyboard.press('Escape');
      assert.equal(await dialog.isVisible(), true);
      await dialog.getByLabel('Language').selectOption({ label: 'Deutsch' });
      await dialog.getByRole('heading', { name: 'Willkommen bei pavilune' }).waitFor();
      for (let i = 0; i < 4; i++) await dialog.getByRole('button', { name: 'Weiter' }).click();
      const start = dialog.getByRole('button', { name: 'Loslegen' });
      assert.equal(await start.isDisabled(), true);
      await page.keyboard.press('Escape');
      await dialog.locator('.ob-step input[type=checkbox]').check();
      await start.click();
      await dialog.waitFor({ state: 'hidden' });
      const stored = await fresh.api('GET', '/api/settings');
      assert.equal(stored.general.first_run_completed, true);
      assert.equal(stored.general.onboarding_ack_version, 3);
      assert.equal(stored.general.ui_language, 'de');
      // The page drops the token from its address, so it is loaded anew with it.
      await page.goto(dialogsPage(fresh));
      await page.locator('.home').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
      assert.equal(await page.locator('dialog.onboarding[open]').count(), 0);
      const settings = await openDialog(page, 'settings');
      await settings.getByRole('heading', { name: 'Einstellungen' }).waitFor();
    } finally {
      await context.close();
      await fresh.stop();
    }
  });

  it('Settings in a browser: only the General tab, no recent files', async () => {
    const context = await browser.newContext({ locale: 'en-GB' });
    const page = await context.newPage();
    await page.goto(dialogsPage(engine));
    const dialog = await openDialog(page, 'settings');
    await dialog.getByRole('heading', { name: 'Settings' }).waitFor();
    assert.deepEqual(await dialog.getByRole('tab').allTextContents(), ['General']);
    assert.equal(await dialog.getByText('Recent files').count(), 0);
    // The theme changes at once; the engine has it once the save is answered.
    const saved = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'PUT');
    await dialog.getByRole('button', { name: 'Dark' }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await saved;
    assert.equal((await engine.api('GET', '/api/settings')).general.theme, 'dark');
    await context.close();
  });

  it('the picker lists three jobs, then finds "Città.xlsx" by "citta"', async () => {
    const root = path.join(engine.home, 'Documents', 'Pavilune');
    const jobs = [
      ['Budget 2026', ['Budget.xlsx']],
      ['Staff', ['Staff list.csv']],
      ['Suppliers', ['Suppliers.xlsx']],
      ['Branches', ['Città.xlsx']],
      ['Contracts', ['Contracts.xlsm']],
    ];
    for (const [i, [name, originals]] of jobs.entries()) await fakeJob(root, name, originals, `2026-01-0${9 - i}T10:00:00+00:00`);
    const context = await browser.newContext({ locale: 'en-GB' });
    const page = await context.newPage();
    await page.goto(dialogsPage(engine));
    const dialog = await openDialog(page, 'restore');
    const picker = dialog.locator('.jobsrc');
    // The newest job opens by itself; its Key file is missing, so the engine
    // refuses it and the list stays.
    await picker.locator('.err').waitFor();
    assert.deepEqual(await picker.locator('.jobrow b').allTextContents(), ['Budget 2026', 'Staff', 'Suppliers']);
    await picker.getByRole('button', { name: 'Other jobs (2)' }).click();
    const search = picker.getByRole('searchbox', { name: 'Search by job or file name' });
    await search.fill('citta');
    await picker.locator('.jobrow').first().waitFor();
    assert.deepEqual(await picker.locator('.jobrow b').allTextContents(), ['Branches']);
    await search.fill('CITTA');
    assert.deepEqual(await picker.locator('.jobrow b').allTextContents(), ['Branches']);
    await search.fill('nothing like it');
    await picker.getByText('No job matches the search.').waitFor();
    await context.close();
  });
});
