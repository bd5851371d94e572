// Screenshots of the home screen in both themes and several languages, taken
// from the built interface served by the real engine. Writes docs/interface/.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { BENCH_UI, launchBrowser, missingPrerequisite, repoRoot, startEngine } from '../e2e/harness.mjs';

const SHOTS = [
  { theme: 'light', language: 'en' },
  { theme: 'dark', language: 'en' },
  { theme: 'light', language: 'it' },
  { theme: 'dark', language: 'de' },
];

const missing = missingPrerequisite({ bench: true });
if (missing) {
  console.error(`screenshots: ${missing}`);
  process.exit(1);
}

const out = path.join(repoRoot, 'docs', 'interface');
await mkdir(out, { recursive: true });
const engine = await startEngine();
const browser = await launchBrowser();
try {
  for (const { theme, language } of SHOTS) {
    await engine.api('PUT', '/api/settings', { general: { theme, ui_language: language } });
    const context = await browser.newContext({ viewport: { width: 1280, height: 760 }, locale: 'en-GB' });
    const page = await context.newPage();
    await page.goto(engine.url);
    await page.locator('.home h1').waitFor();
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    const file = path.join(out, `home-${language}-${theme}.png`);
    await page.screenshot({ path: file });
    console.log(`screenshots: ${path.relative(repoRoot, file)}`);
    await context.close();
  }
  // The plain pages: the connection page without a token, and the bench,
  // whose page an engine of its own serves.
  await engine.api('PUT', '/api/settings', { general: { theme: 'light', ui_language: 'en' } });
  const bench = await startEngine({ ui: BENCH_UI });
  try {
    await bench.api('PUT', '/api/settings', { general: { theme: 'light', ui_language: 'en' } });
    for (const [name, address, ready] of [
      ['connection-en-light', engine.origin + '/', '.state-page h1'],
      ['bench-en-light', bench.url, '.open h2'],
    ]) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 760 }, locale: 'en-GB', colorScheme: 'light' });
      const page = await context.newPage();
      await page.goto(address);
      await page.locator(ready).waitFor();
      const file = path.join(out, `${name}.png`);
      await page.screenshot({ path: file });
      console.log(`screenshots: ${path.relative(repoRoot, file)}`);
      await context.close();
    }
  } finally {
    await bench.stop();
  }
} finally {
  await browser.close();
  await engine.stop();
}
