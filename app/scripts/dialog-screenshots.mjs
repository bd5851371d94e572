// Screenshots of the restore dialog, the AI chat, onboarding, Settings and the
// notices, from the built interface served by the real engine, in both
// themes. Writes docs/interface/dialog-*.png.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, missingPrerequisite, repoRoot, startEngine } from '../e2e/harness.mjs';

const missing = missingPrerequisite();
if (missing) {
  console.error(`screenshots: ${missing}`);
  process.exit(1);
}

// Each view: how it is reached from the home screen, and what shows it is ready.
const VIEWS = [
  { name: 'onboarding-welcome', onboarding: true, steps: 0, ready: 'dialog.onboarding .ob-pair' },
  { name: 'onboarding-folder', onboarding: true, steps: 3, ready: 'dialog.onboarding .ob-tree' },
  { name: 'restore-by-hand', open: '[data-action=restore]', ready: 'dialog.restore .jobsrc .picks' },
  { name: 'qa-source', open: '[data-action=qa]', ready: 'dialog.qa .picks' },
  { name: 'settings', open: '.home-tb [data-tool=settings]', ready: 'dialog.prefs .prefs-row' },
];

const out = path.join(repoRoot, 'docs', 'interface');
await mkdir(out, { recursive: true });
const browser = await launchBrowser();
try {
  for (const theme of ['light', 'dark']) {
    for (const view of VIEWS) {
      const engine = await startEngine({ onboarded: !view.onboarding });
      try {
        await engine.api('PUT', '/api/settings', { general: { theme, ui_language: 'en' } });
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-GB', reducedMotion: 'reduce' });
        const page = await context.newPage();
        await page.goto(engine.url);
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
        if (view.open) await page.locator(view.open).click();
        for (let i = 0; i < (view.steps ?? 0); i++) await page.locator('dialog.onboarding .ob-foot .btn.accent').click();
        await page.locator(view.ready).first().waitFor();
        const file = path.join(out, `dialog-${view.name}-${theme}.png`);
        await page.screenshot({ path: file });
        console.log(`screenshots: ${path.relative(repoRoot, file)}`);
        await context.close();
      } finally {
        await engine.stop();
      }
    }
  }
} finally {
  await browser.close();
}
