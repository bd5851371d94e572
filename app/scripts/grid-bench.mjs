// Benchmark of the sheet grid over a long sheet: opens a million-row file on
// the zone page of the real engine, jumps through it and scrolls to the end,
// and prints the latency of every page request and the page's JS heap before
// and after. The grid's cache is bounded, so the heap after a full scroll
// should stay near the heap after the first screen.
//
//   node scripts/grid-bench.mjs [rows]      (MORVA_DEV as for the browser tests)
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BENCH_UI, launchBrowser, missingPrerequisite, startEngine } from '../e2e/harness.mjs';

const rows = Number(process.argv[2] ?? 1_000_000);
const missing = missingPrerequisite({ bench: true });
if (missing) {
  console.error(`grid-bench: ${missing}`);
  process.exit(2);
}

const dir = await mkdtemp(path.join(tmpdir(), 'pavilune-gridbench-'));
const engine = await startEngine({ ui: BENCH_UI });
const browser = await launchBrowser();
try {
  const parts = ['n,name,amount\n'];
  for (let i = 1; i < rows; i++) parts.push(`${i},item ${i % 1013},${(i * 7) % 10007}\n`);
  const file = path.join(dir, 'long.csv');
  await writeFile(file, parts.join(''));

  const page = await browser.newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
  };
  const started = new Map();
  const latencies = [];
  page.on('request', (r) => {
    if (/\/sheets\/[^/]+\/rows/.test(r.url())) started.set(r, performance.now());
  });
  page.on('requestfinished', (r) => {
    const t0 = started.get(r);
    if (t0 !== undefined) latencies.push(performance.now() - t0);
  });

  const url = new URL(engine.url);
  url.search = '?zones';
  await page.goto(url.href);
  await page.locator('input[type=file]').setInputFiles(file);
  const grid = page.locator('.grid');
  await grid.locator('.g-c[data-row="2"][data-col="1"]:not(.loading)').waitFor({ timeout: 120_000 });
  const heapStart = await heap();

  const t0 = performance.now();
  for (let f = 0.05; f < 1; f += 0.05) {
    await grid.evaluate((el, x) => (el.scrollTop = el.scrollHeight * x), f);
    await grid.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  }
  await grid.focus();
  await page.keyboard.press('Control+End');
  await grid.locator(`.g-c[data-row="${rows}"][data-col="1"]:not(.loading)`).waitFor({ timeout: 120_000 });
  const toEnd = performance.now() - t0;
  const heapEnd = await heap();

  const sorted = [...latencies].sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
  console.log(
    JSON.stringify(
      {
        rows,
        page_requests: latencies.length,
        latency_ms: { p50: +pct(50).toFixed(1), p90: +pct(90).toFixed(1), max: +(sorted.at(-1) ?? 0).toFixed(1) },
        scroll_to_end_ms: +toEnd.toFixed(0),
        heap_bytes: { first_screen: heapStart, after_scroll: heapEnd },
      },
      null,
      2,
    ),
  );
} finally {
  await browser.close();
  await engine.stop();
  await rm(dir, { recursive: true, force: true });
}
