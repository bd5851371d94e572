// Where the browser tests find the dialogs of the main window: one place, so
// the tests do not change when a dialog's opener moves.

/** The main window's address. */
export function dialogsPage(engine) {
  return engine.url;
}

// What opens each dialog from the home screen; the onboarding opens itself.
const OPENERS = { restore: '[data-action=restore]', qa: '[data-action=qa]', settings: '.home-tb [data-tool=settings]' };
const CLASSES = { restore: 'restore', qa: 'qa', onboarding: 'onboarding', settings: 'prefs', about: 'about' };

/** Opens one dialog and answers its locator once it shows. */
export async function openDialog(page, name) {
  if (OPENERS[name]) await page.locator(OPENERS[name]).click();
  const dialog = page.locator(`dialog.${CLASSES[name]}[open]`);
  await dialog.waitFor();
  return dialog;
}

/**
 * Settles every point of the Check panel as it is, goes on, and answers the
 * Export dialog's locator once its heading shows.
 */
export async function confirmAllAndContinue(page) {
  const panel = page.locator('dialog.checkview');
  await page.waitForFunction(() => document.querySelector('#cp-headline')?.textContent !== 'Analysing…');
  const all = panel.getByRole('button', { name: 'Confirm all', exact: true });
  if (await all.count()) {
    await all.click();
    await page.locator('dialog[aria-labelledby="cp-all-title"]').getByRole('button', { name: 'Confirm all' }).click();
  }
  await panel.getByRole('button', { name: 'Continue' }).click();
  const dialog = page.locator('dialog.exportdlg');
  await dialog.getByRole('heading', { name: /^Export the morva double/ }).waitFor();
  return dialog;
}
