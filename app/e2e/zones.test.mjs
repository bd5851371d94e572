// Marking zones against the real engine: the grid over a real file, a zone
// made by mouse and keyboard, undo and redo, the 300-column limit, and a
// million-row sheet scrolled to its end with at most two page requests open.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BENCH_UI, launchBrowser, missingPrerequisite, startEngine } from './harness.mjs';

const skip = missingPrerequisite({ bench: true });

/** People with a code column that nothing suggests (column B). */
function peopleCsv() {
  const first = ['Laura', 'Marco', 'Giulia', 'Paolo', 'Chiara', 'Luca', 'Sara', 'Davide', 'Elena', 'Matteo'];
  const last = ['Bianchi', 'Rossi', 'Ferrari', 'Esposito', 'Romano', 'Colombo', 'Ricci', 'Marino', 'Greco', 'Bruno'];
  const lines = ['Name,Code,Email'];
  for (let i = 0; i < 40; i++) {
    const f = first[i % 10];
    const l = last[(i * 3) % 10];
    lines.push(`${f} ${l},K${100 + i},${f.toLowerCase()}.${l.toLowerCase()}@example.com`);
  }
  return lines.join('\n') + '\n';
}

const wideCsv = () => {
  const head = Array.from({ length: 400 }, (_, i) => `c${i + 1}`).join(',');
  const row = Array.from({ length: 400 }, (_, i) => String(i)).join(',');
  return `${head}\n${row}\n${row}\n`;
};

function longCsv(rows) {
  const parts = ['n,v\n'];
  for (let i = 1; i < rows; i++) parts.push(`${i},x${i % 97}\n`);
  return parts.join('');
}

describe('marking zones', { skip: skip ?? false }, () => {
  let browser;
  let engine;
  let dir;
  before(async () => {
    browser = await launchBrowser();
    engine = await startEngine({ ui: BENCH_UI });
    dir = await mkdtemp(path.join(tmpdir(), 'pavilune-zones-'));
  });
  after(async () => {
    await browser?.close();
    await engine?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  /** Opens a file on the zone page; answers the page and the grid. */
  async function open(name, text, context) {
    const fixture = path.join(dir, name);
    await writeFile(fixture, text);
    const page = await context.newPage();
    const url = new URL(engine.url);
    url.search = '?zones';
    await page.goto(url.href);
    await page.locator('input[type=file]').setInputFiles(fixture);
    const grid = page.locator('.grid');
    await grid.waitFor();
    return { page, grid };
  }

  it('shows the header row and the suggested columns tinted; a zone made by mouse and Return is undone and redone', async () => {
    const context = await browser.newContext({ locale: 'en-GB' });
    const { page, grid } = await open('people.csv', peopleCsv(), context);
    const cell = (row, col) => grid.locator(`.g-c[data-row="${row}"][data-col="${col}"]`);
    await page.waitForFunction(() => !document.querySelector('.g-c[data-row="2"][data-col="1"].loading'));
    assert.equal(await grid.locator('.g-row.hdr').first().getAttribute('aria-rowindex'), '1');
    assert.equal(await cell(1, 2).textContent().then((s) => s.trim()), 'Code');
    const tinted = await grid.locator('.g-c.zc[data-row="2"]').evaluateAll((els) => els.map((e) => e.dataset.col));
    assert.ok(tinted.length > 0, 'some suggested column is tinted');
    assert.ok(!tinted.includes('2'), 'the code column is not suggested');

    const cards = page.locator('.zone-card');
    const before = await cards.count();
    await cell(2, 2).click();
    await cell(10, 2).click({ modifiers: ['Shift'] });
    await page.keyboard.press('Escape');
    await page.keyboard.press('Enter');
    await cards.nth(before).waitFor();
    assert.equal(await cards.count(), before + 1);
    assert.match(await cards.nth(before).textContent(), /B2:B10/);
    assert.match(await cards.nth(before).textContent(), /9 cells/);
    assert.ok(await cell(5, 2).evaluate((e) => e.classList.contains('zc')));

    await page.keyboard.press('Control+z');
    await page.waitForFunction((n) => document.querySelectorAll('.zone-card').length === n, before);
    await page.keyboard.press('Control+Shift+z');
    await page.waitForFunction((n) => document.querySelectorAll('.zone-card').length === n, before + 1);
    await context.close();
  });

  it('shows 300 of 400 columns', async () => {
    const context = await browser.newContext({ locale: 'en-GB' });
    const { grid } = await open('wide.csv', wideCsv(), context);
    assert.equal(await grid.locator('.g-ch').count(), 300);
    assert.equal(await grid.locator('.g-ch').last().textContent().then((s) => s.trim()), 'KN');
    await context.close();
  });

  it('scrolls a million-row sheet to its end with never more than two page requests open', async () => {
    const rows = 1_000_000;
    const context = await browser.newContext({ locale: 'en-GB' });
    let inFlight = 0;
    let peak = 0;
    let pages = 0;
    await context.route(/\/api\/files\/[^/]+\/sheets\/[^/]+\/rows/, async (route) => {
      inFlight++;
      pages++;
      peak = Math.max(peak, inFlight);
      try {
        const response = await route.fetch();
        await route.fulfill({ response });
      } finally {
        inFlight--;
      }
    });
    const { page, grid } = await open('long.csv', longCsv(rows), context);
    await grid.locator('.g-c[data-row="2"][data-col="1"]:not(.loading)').waitFor();
    await grid.locator('.g-c[data-row="2"][data-col="1"]').click();
    await page.keyboard.press('Escape');
    for (const fraction of [0.25, 0.5, 0.75]) {
      await grid.evaluate((el, f) => (el.scrollTop = el.scrollHeight * f), fraction);
      await grid.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    }
    await page.keyboard.press('Control+End');
    const last = grid.locator(`.g-c[data-row="${rows}"][data-col="2"]:not(.loading)`);
    await last.waitFor({ timeout: 30_000 });
    assert.equal((await last.textContent()).trim(), `x${(rows - 1) % 97}`);
    assert.ok(peak <= 2, `at most two page requests were open (saw ${peak})`);
    assert.ok(pages >= 2);
    await context.close();
  });

  it('finds 12,345 matches, holds 10,000 and says so in the page language', async () => {
    const lines = ['id,note'];
    for (let i = 1; i <= 12345; i++) lines.push(`${i},needle ${i}`);
    const context = await browser.newContext({ locale: 'en-GB' });
    const { page, grid } = await open('needles.csv', lines.join('\n') + '\n', context);
    await grid.locator('.g-c[data-row="2"][data-col="1"]:not(.loading)').waitFor();
    await grid.locator('.g-c[data-row="2"][data-col="1"]').click();
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+f');
    await page.locator('.find-input').fill('needle');
    const status = page.locator('.find-status');
    await page.waitForFunction(() => /of/.test(document.querySelector('.find-status')?.textContent ?? ''));
    assert.equal((await status.textContent()).trim(), '1 of 12,345 (first 10,000 shown)');
    await page.locator('.find-input').press('Shift+Enter');
    assert.equal((await status.textContent()).trim(), '10,000 of 12,345 (first 10,000 shown)');
    await context.close();
  });
});
