// The way back against the real engine: a workbook is exported with its Key
// and filed as a job (through the API, as the export dialog does), then the
// restore dialog and the AI chat, in a browser, take the job from the picker.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisite, startEngine } from './harness.mjs';
import { dialogsPage, openDialog } from './pages.mjs';

const skip = missingPrerequisite();

const FIRST = ['Laura', 'Marco', 'Giulia', 'Paolo', 'Chiara', 'Luca', 'Sara', 'Davide', 'Elena', 'Matteo'];
const LAST = ['Bianchi', 'Rossi', 'Ferrari', 'Esposito', 'Romano', 'Colombo', 'Ricci', 'Marino', 'Greco', 'Bruno'];

/** Twelve people, each name once, and a column that stays as it is. */
function peopleCsv() {
  const lines = ['Name,City'];
  for (let i = 0; i < 12; i++) lines.push(`${FIRST[i % 10]} ${LAST[(i * 3 + 1) % 10]},Torino`);
  return lines.join('\n') + '\n';
}

const column = (csv, index) =>
  csv
    .trim()
    .split(/\r?\n/)
    .slice(1)
    .map((line) => line.split(',')[index]);

/** Answers why the engine cannot take this road yet, or null. */
async function missingRoute(engine) {
  const routes = [
    ['POST', '/api/files/0000000000000000/jobs', 'the export job'],
    ['POST', '/api/files/0000000000000000/save', 'saving an export as a job'],
  ];
  for (const [method, route, what] of routes) {
    const probe = await fetch(engine.origin + route, {
      method,
      headers: { Authorization: `Bearer ${engine.token}`, 'Content-Type': 'application/json' },
      body: '{}',
    });
    // The router's own answer (no error envelope) means the route is missing.
    if ((probe.status === 404 || probe.status === 405) && !(await probe.text()).includes('"error"')) {
      return `the engine has no route for ${what} yet`;
    }
  }
  return null;
}

async function call(engine, method, route, body, headers = {}) {
  const raw = body instanceof Uint8Array || typeof body === 'string';
  const response = await fetch(engine.origin + route, {
    method,
    headers: {
      Authorization: `Bearer ${engine.token}`,
      ...(body !== undefined && !raw ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : raw ? body : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status}`);
  return response;
}

/** Exports the people list's name column with a Key and files it as a job:
 *  answers the saved job, the morva double's text and the values replaced. */
async function exportAsJob(engine, csv) {
  const uploaded = await call(engine, 'POST', '/api/files', csv, {
    'Content-Type': 'application/octet-stream',
    'X-File-Name': encodeURIComponent('people.csv'),
  });
  const { fid } = await uploaded.json();
  const inv = await (await call(engine, 'POST', `/api/files/${fid}/open`, {})).json();
  const sheet = inv.sheets[0].id;
  let job = await (
    await call(engine, 'POST', `/api/files/${fid}/jobs`, { columns: [{ sheet, col: 1 }], ranges: [], report_lang: 'en', key: true })
  ).json();
  while (job.state === 'running') {
    await new Promise((resolve) => setTimeout(resolve, 200));
    job = await (await call(engine, 'GET', `/api/jobs/${job.id}`)).json();
  }
  assert.equal(job.state, 'done', JSON.stringify(job.error ?? {}));
  const replaced = job.result?.replaced;
  const saved = await (await call(engine, 'POST', `/api/files/${fid}/save`, { name: 'People', lang: 'en' })).json();
  const morva = await (await call(engine, 'GET', `/api/files/${fid}/output`)).text();
  return { saved, morva, replaced };
}

describe('restore and AI chat', { skip: skip ?? false }, () => {
  let browser;
  let engine;
  let dir;
  let road = null;
  let exported;
  const original = peopleCsv();

  before(async () => {
    browser = await launchBrowser();
    engine = await startEngine();
    dir = await mkdtemp(path.join(tmpdir(), 'pavilune-restore-'));
    road = await missingRoute(engine);
    if (!road) exported = await exportAsJob(engine, original);
  });
  after(async () => {
    await browser?.close();
    await engine?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('restores the uploaded morva double from the job the picker opened', async (t) => {
    if (road) return t.skip(road);
    const morvaFile = path.join(dir, 'people_morva.csv');
    await writeFile(morvaFile, exported.morva);
    const context = await browser.newContext({ locale: 'en-GB', acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(dialogsPage(engine));
    const dialog = await openDialog(page, 'restore');
    await dialog.locator('.jobrow.on .jstate svg').waitFor();
    assert.equal(await dialog.locator('.jobrow.on b').textContent(), exported.saved.job.name);
    await dialog.locator('input[data-pick=derived]').setInputFiles(morvaFile);
    await dialog.locator('.picks.single li.ok').waitFor();
    await dialog.getByRole('button', { name: 'Restore', exact: true }).click();
    await dialog.getByRole('heading', { name: 'Restore completed' }).waitFor({ timeout: 60_000 });
    const count = Number((await dialog.locator('.run-head .sub').textContent()).replace(/\D/g, ''));
    assert.ok(exported.replaced > 0);
    assert.equal(count, exported.replaced);
    const restored = await (await call(engine, 'GET', '/api/restore/output')).text();
    assert.deepEqual(column(restored, 0), column(original, 0));
    assert.deepEqual(column(exported.morva, 1), column(original, 1));
    // Filed into the job, and a copy can still be saved elsewhere.
    assert.match(await dialog.locator('.savedline').textContent(), /^Saved in .*People/);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      dialog.getByRole('button', { name: 'Save a copy elsewhere…' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'people_morva_restored.csv');
    // A save that fails says why, and the restored copy stays there to be saved again.
    const output = '**/api/restore/output';
    await page.route(output, (route) =>
      route.fulfill({
        status: 404,
        contentType: 'application/json',
        body: JSON.stringify({ error: { code: 'E_FILE_NOT_FOUND', params: {} } }),
      }),
    );
    await dialog.getByRole('button', { name: 'Save a copy elsewhere…' }).click();
    const failure = dialog.locator('p.err[role=alert]');
    await failure.waitFor();
    assert.notEqual((await failure.textContent()).trim(), '');
    assert.ok(await dialog.getByRole('heading', { name: 'Restore completed' }).isVisible());
    await page.unroute(output);
    const [again] = await Promise.all([
      page.waitForEvent('download'),
      dialog.getByRole('button', { name: 'Save a copy elsewhere…' }).click(),
    ]);
    assert.equal(again.suggestedFilename(), 'people_morva_restored.csv');
    assert.equal(await failure.count(), 0);
    await context.close();
  });

  it('restores three files of the job, the second refused, as "2 of 3 files restored"', async (t) => {
    if (road) return t.skip(road);
    const outputs = path.join(exported.saved.path, 'AI outputs');
    await mkdir(outputs, { recursive: true });
    await writeFile(path.join(outputs, 'a answer.csv'), exported.morva);
    // A legacy workbook cannot be restored: its start is refused.
    const xls = path.join(dir, 'legacy.xls');
    execFileSync('/usr/bin/python3', ['-c', 'import sys,xlwt; b=xlwt.Workbook(); b.add_sheet("S").write(0,0,"x"); b.save(sys.argv[1])', xls]);
    await copyFile(xls, path.join(outputs, 'b answer.xlsx'));
    await writeFile(path.join(outputs, 'c answer.csv'), exported.morva);
    const context = await browser.newContext({ locale: 'en-GB' });
    const page = await context.newPage();
    await page.goto(dialogsPage(engine));
    const dialog = await openDialog(page, 'restore');
    await dialog.locator('.jobrow.on .jstate svg').waitFor();
    for (const name of ['a answer.csv', 'b answer.xlsx', 'c answer.csv']) await dialog.getByRole('checkbox', { name }).check();
    await dialog.getByRole('button', { name: 'Restore 3 files' }).click();
    await dialog.getByRole('heading', { name: '2 of 3 files restored' }).waitFor({ timeout: 90_000 });
    const lines = await dialog.locator('.rs-facts li').allTextContents();
    assert.equal(lines.length, 3);
    assert.match(lines[1], /b answer\.xlsx:\s*This format is not supported/);
    await context.close();
  });

  it('shows the restored name of the file while it runs', async (t) => {
    if (road) return t.skip(road);
    const file = path.join(dir, 'Budget Q3.XLSX');
    await writeFile(file, exported.morva);
    const context = await browser.newContext({ locale: 'en-GB' });
    const page = await context.newPage();
    await page.goto(dialogsPage(engine));
    const dialog = await openDialog(page, 'restore');
    await dialog.locator('.jobrow.on .jstate svg').waitFor();
    await dialog.locator('input[data-pick=derived]').setInputFiles(file);
    await dialog.locator('.picks.single li.ok').waitFor();
    // Every sub-title the dialog shows is recorded, however short the run.
    await page.evaluate(() => {
      window.__subtitles = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('dialog .run-head .sub')) window.__subtitles.push(el.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await dialog.getByRole('button', { name: 'Restore', exact: true }).click();
    // The run ends either way (the file holds delimited text, not a workbook).
    await dialog.locator('.okmark, .err').first().waitFor({ timeout: 60_000 });
    assert.ok((await page.evaluate(() => window.__subtitles)).includes('Budget Q3_restored.xlsx'));
    await context.close();
  });

  it('converts a real value to its fake after the typing pause and back, marks after an emoji, and reuses kept maps', async (t) => {
    if (road) return t.skip(road);
    const real = column(original, 0)[0];
    const context = await browser.newContext({ locale: 'en-GB' });
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const page = await context.newPage();
    await page.goto(dialogsPage(engine));
    let dialog = await openDialog(page, 'qa');
    await dialog.locator('.jobrow.on .jstate svg').waitFor();
    await dialog.getByRole('button', { name: 'Continue' }).click();
    const input = dialog.locator('textarea');
    await input.waitFor({ timeout: 60_000 });
    const sent = [];
    page.on('request', (r) => r.url().endsWith('/api/text/convert') && sent.push(r.postDataJSON().text));
    // Typed key by key: the question goes to the engine once the typing pauses,
    // not once per key (stalls of a busy machine may split it a few times).
    const typed = `Who is ${real}?`;
    await input.pressSequentially(typed, { delay: 15 });
    const mark = dialog.locator('.qa-out mark.qm.value');
    await mark.waitFor();
    // When a stall split the typing, the first conversion shows before the
    // last one is sent: wait for the whole question's.
    await dialog.locator('.qa-out').filter({ hasText: /\?$/ }).waitFor();
    assert.ok(
      sent.length >= 1 && sent.length * 3 <= typed.length,
      `conversions while typing: ${sent.length} for ${typed.length} keys`,
    );
    assert.equal(sent.at(-1), `Who is ${real}?`);
    const fake = await mark.textContent();
    assert.notEqual(fake, real);
    assert.equal(await dialog.locator('.qa-out').textContent(), `Who is ${fake}?`);
    await input.fill(`😀 ${real}`);
    await dialog.locator('.qa-out').filter({ hasText: `😀 ${fake}` }).waitFor();
    assert.equal(await mark.textContent(), fake);
    await dialog.getByRole('tab', { name: /Answer/ }).click();
    await input.fill(`The answer is ${fake}.`);
    await dialog.locator('.qa-out mark.qm.value').filter({ hasText: real }).waitFor();
    assert.equal(await dialog.locator('.qa-out').textContent(), `The answer is ${real}.`);
    await dialog.getByRole('button', { name: 'Copy' }).click();
    await dialog.getByRole('button', { name: 'Copied' }).waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    // Opened again for the same job, the engine's kept maps serve at once.
    const prepares = [];
    page.on('request', (r) => r.url().endsWith('/api/text/prepare') && prepares.push(r.url()));
    dialog = await openDialog(page, 'qa');
    await dialog.locator('.jobrow.on .jstate svg').waitFor();
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.locator('textarea').waitFor();
    assert.deepEqual(prepares, []);
    await context.close();
  });
});

if (skip) console.log(`# browser tests skipped: ${skip}`);
