// The pre-export check's failures: a check, samples or linked-files request
// that fails leaves the check pending with its reason (never "no issues"),
// and "Try again" asks once more.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../src/lib/api/client';
import { errorText } from '../src/lib/api/errors';
import type { Inventory } from '../src/lib/api/types';
import { translator } from '../src/lib/i18n';
import { newDocState } from '../src/lib/services/documents';
import { CHECK_DELAY_MS, composeWindow, LINKED_DELAY_MS, type WindowApi } from '../src/lib/services/window';

const t = translator('en');

const inv = (fid: string): Inventory => ({
  fid,
  name: `${fid}.xlsx`,
  format: 'xlsx',
  sheets: [
    {
      id: 's1', name: 'S', state: 'visible', kind: 'worksheet', rows: 10, cols: 3, header_row: 1,
      columns: [{ col: 2, label: 'Name', suggested: true }],
    },
  ],
});

type Outcome = 'ok' | 'fail';

function setup(plan: { check: Outcome[]; samples: Outcome[]; cross: Outcome[] }) {
  const answer = <T>(list: Outcome[], ok: T) => vi.fn(async () => {
    if (list.shift() === 'fail') throw new ApiError(500, 'E_OUT_OF_MEMORY');
    return ok;
  });
  const api = {
    check: answer(plan.check, { findings: [], residuals: [] }),
    samples: answer(plan.samples, { zones: {}, sheets: {} }),
    crossCheck: answer(plan.cross, { files: [] }),
  } as unknown as WindowApi;
  const win = composeWindow({
    api,
    inside: () => false,
    invoke: async () => undefined,
    t: () => t,
    lang: () => 'en',
    errorText: (e) => errorText(t, e, false),
  });
  return { win, api: api as unknown as Record<'check' | 'samples' | 'crossCheck', ReturnType<typeof vi.fn>> };
}

describe('pre-export check failures', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['check', { check: ['fail', 'ok'], samples: ['ok', 'ok'], cross: [] }],
    ['samples', { check: ['ok', 'ok'], samples: ['fail', 'ok'], cross: [] }],
  ] as const)('a failed %s request keeps the file pending with the error until a retry succeeds', async (_, plan) => {
    const { win, api } = setup({ check: [...plan.check], samples: [...plan.samples], cross: [] });
    win.tabs.docs = [newDocState(inv('a'))];
    win.dialogs.check = true;
    win.check.sync();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    const text = t('error.E_OUT_OF_MEMORY');
    expect(win.check.summaries[0].fresh).toBe(false);
    expect(win.check.summaries[0].check).toBeNull();
    expect(win.check.summaries[0].checkError).toBe(text);
    expect(win.check.pending).toBe(true);
    expect(win.banners.error).toBe(text);
    // the same plan is not asked again by itself
    win.check.sync();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS * 3);
    expect(api.check).toHaveBeenCalledTimes(1);
    win.check.retry();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(api.check).toHaveBeenCalledTimes(2);
    expect(win.check.summaries[0].fresh).toBe(true);
    expect(win.check.summaries[0].checkError).toBeNull();
    expect(win.check.pending).toBe(false);
  });

  it('a failed linked-files check stays pending with its reason until a retry succeeds', async () => {
    const { win, api } = setup({ check: ['ok', 'ok'], samples: ['ok', 'ok'], cross: ['fail', 'ok'] });
    win.tabs.docs = [newDocState(inv('a')), newDocState(inv('b'))];
    win.dialogs.check = true;
    win.check.sync();
    await vi.advanceTimersByTimeAsync(LINKED_DELAY_MS);
    expect(win.check.summaries.every((s) => s.fresh)).toBe(true);
    expect(win.linked.current).toBe(false);
    expect(win.check.pending).toBe(true);
    expect(win.linked.error).toBe(t('error.E_OUT_OF_MEMORY'));
    win.check.retry();
    await vi.advanceTimersByTimeAsync(LINKED_DELAY_MS);
    expect(api.crossCheck).toHaveBeenCalledTimes(2);
    expect(win.linked.current).toBe(true);
    expect(win.check.pending).toBe(false);
  });
});

describe('saving the results again', () => {
  it('saves one file at a time and shows a failed write', async () => {
    const order: string[] = [];
    let release!: () => void;
    const api = {
      download: vi.fn(async (fid: string) => ({ blob: new Blob([fid]), name: `${fid}_morva.xlsx` })),
    } as unknown as WindowApi;
    const saveBlob = vi.fn(async (_b: Blob, name: string) => {
      order.push(name);
      if (name.startsWith('a')) await new Promise<void>((r) => (release = r));
      else throw new ApiError(0, 'E_WRITE_FAILED');
      return true;
    });
    const win = composeWindow({
      api, inside: () => false, invoke: async () => undefined, t: () => t, lang: () => 'en',
      errorText: (e) => errorText(t, e, false), saveBlob,
    });
    win.tabs.docs = [newDocState(inv('a')), newDocState(inv('b'))];
    const saving = win.exports.saveAgain('output');
    await vi.waitFor(() => expect(order).toEqual(['a_morva.xlsx']));
    expect(api.download).toHaveBeenCalledTimes(1);
    release();
    await saving;
    expect(order).toEqual(['a_morva.xlsx', 'b_morva.xlsx']);
    expect(win.banners.error).toBe(t('error.E_WRITE_FAILED'));
  });
});
