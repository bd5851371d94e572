// Where the browser tests find the dialogs of this page: one place, so the
// tests do not change when the dialogs move.

/** The page address that hosts the dialogs. */
export function dialogsPage(engine) {
  const url = new URL(engine.url);
  url.search = '?bench&dialogs';
  return url.href;
}

const CLASSES = { restore: 'restore', qa: 'qa', 'qa-job': 'qa', onboarding: 'onboarding', settings: 'prefs', about: 'about' };

/** Opens one dialog and answers its locator once it shows. */
export async function openDialog(page, name) {
  await page.locator(`[data-open=${name}]`).click();
  const dialog = page.locator(`dialog.${CLASSES[name]}[open]`);
  await dialog.waitFor();
  return dialog;
}
