// Start-up against the real engine: the token from the address, the pages
// shown when the engine cannot be used, and the stopped page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisite, startEngine } from './harness.mjs';

const skip = missingPrerequisite();

describe('start-up and connection', { skip: skip ?? false }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function withEngine(fn) {
    const engine = await startEngine();
    const context = await browser.newContext({ locale: 'en-GB' });
    const page = await context.newPage();
    try {
      await fn(engine, page);
    } finally {
      await context.close();
      await engine.stop();
    }
  }

  it('takes the token from the address, removes it and shows the home screen', () =>
    withEngine(async (engine, page) => {
      await page.goto(engine.url);
      await page.locator('.home h1').waitFor();
      assert.equal(await page.locator('.home h1').textContent(), 'Use AI without exposing your data');
      assert.ok(!page.url().includes('token'), 'the token is gone from the address');
      assert.equal(await page.evaluate(() => document.body.classList.contains('app')), true);
    }));

  it('without a token shows the connection page and asks nothing', () =>
    withEngine(async (engine, page) => {
      const asked = [];
      page.on('request', (r) => {
        if (r.url().includes('/api/')) asked.push(r.url());
      });
      await page.goto(engine.origin + '/');
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.locator('h1').textContent(), 'The pavilune engine cannot be reached');
      assert.match(await alert.locator('p').textContent(), /^Open pavilune from the link morva-dev shows/);
      assert.equal(await page.getByRole('button').count(), 0);
      assert.deepEqual(asked, []);
    }));

  it('a token the engine refuses shows the no-token page', () =>
    withEngine(async (engine, page) => {
      await page.goto(`${engine.origin}/#token=${'x'.repeat(43)}`);
      await page.getByRole('alert').waitFor();
      assert.match(await page.getByRole('alert').locator('p').textContent(), /access code/);
    }));

  it('an engine that does not answer shows the unreachable page, and Try again connects', () =>
    withEngine(async (engine, page) => {
      // The page itself comes from the engine; only its API requests fail,
      // as when the engine stops after serving the page.
      await page.route('**/api/**', (route) => route.abort('connectionrefused'));
      await page.goto(engine.url);
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.match(await alert.locator('p').textContent(), /^The local engine does not answer/);
      await page.unroute('**/api/**');
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.locator('.home').waitFor();
    }));

  it('inside the shell: engine_info, then the engine; its exit shows the stopped page', () =>
    withEngine(async (engine, page) => {
      // The page object the desktop shell injects, answering with the real
      // engine's port and token, as the shell does for its child.
      await page.addInitScript(
        ({ port, token }) => {
          const handlers = {};
          window.__shellEvents = handlers;
          window.__PAVILUNE_SHELL__ = {
            invoke: async (command) => {
              if (command === 'engine_info') return { port, token };
              if (command === 'check_update') throw 'not_configured';
              throw 'failed';
            },
            listen: (event, handler) => {
              (handlers[event] ??= []).push(handler);
              return () => {};
            },
          };
        },
        { port: engine.port, token: engine.token },
      );
      await page.goto(engine.origin + '/');
      await page.locator('.home').waitFor();
      await engine.kill();
      await page.evaluate(() => window.__shellEvents['engine-exited']?.forEach((h) => h(null)));
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.locator('h1').textContent(), 'pavilune needs to restart');
      assert.equal(await page.locator('.home').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Restart' }).isEnabled(), true);
      assert.equal(await page.evaluate(() => document.body.classList.contains('app')), false);
    }));
});

if (skip) console.log(`# browser tests skipped: ${skip}`);
