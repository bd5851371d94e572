import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../src/lib/api/client';
import { errorText } from '../src/lib/api/errors';
import { translator } from '../src/lib/i18n';
import { CHECK_DELAY_MS, CROSS_DELAY_MS, PreCheck, type CheckedFile } from '../src/lib/services/precheck';
import { makeZone, wholeColumns, type Zone } from '../src/lib/zones/model';

const t = translator('en');
const dims = { rows: 10, cols: 5, header_row: 1 };
const zonesOn = (...cols: number[]): Zone[] => {
  const list: Zone[] = [];
  for (const c of cols) list.push(makeZone([wholeColumns('s1', c, c, dims)], list));
  return list;
};

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

function fakeApi() {
  const checks: Pending[] = [];
  const samples: Pending[] = [];
  const crosses: Pending[] = [];
  const deferred = (list: Pending[]) => () => new Promise((resolve, reject) => list.push({ resolve, reject }));
  const api = {
    check: vi.fn(deferred(checks)),
    samples: vi.fn(deferred(samples)),
    crossCheck: vi.fn(deferred(crosses)),
  };
  return { api, checks, samples, crosses };
}

describe('pre-export check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const fake = fakeApi();
    let changes = 0;
    const pre = new PreCheck({
      api: fake.api as never,
      errorText: (e) => errorText(t, e, false),
      onchange: () => changes++,
    });
    return { ...fake, pre, changes: () => changes };
  }

  it('asks nothing while the panel is closed', async () => {
    const { pre, api } = setup();
    pre.update([{ fid: 'a', zones: zonesOn(1) }], 'en', false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(api.check).not.toHaveBeenCalled();
  });

  it('asks 350 ms after the last change, and once per plan', async () => {
    const { pre, api } = setup();
    const one: CheckedFile = { fid: 'a', zones: zonesOn(1) };
    pre.update([one], 'en', true);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS - 1);
    const two: CheckedFile = { fid: 'a', zones: zonesOn(1, 2) };
    pre.update([two], 'en', true);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS - 1);
    expect(api.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.check).toHaveBeenCalledTimes(1);
    expect(api.samples).toHaveBeenCalledWith('a', expect.any(Array), [], 'en');
    pre.update([two], 'en', true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(api.check).toHaveBeenCalledTimes(1);
    // a language change asks again (the samples depend on it)
    pre.update([two], 'fr', true);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(api.check).toHaveBeenCalledTimes(2);
  });

  it('a file is fresh only with an answer for its plan as it is now', async () => {
    const { pre, checks, samples } = setup();
    const file: CheckedFile = { fid: 'a', zones: zonesOn(1) };
    expect(pre.fresh({ fid: 'a', zones: [] })).toBe(true);
    pre.update([file], 'en', true);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(pre.fresh(file)).toBe(false);
    checks[0].resolve({ findings: [], residuals: [] });
    samples[0].resolve({ zones: { z: [{ from: 'a', to: 'b' }] }, sheets: { s1: 'New' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(pre.fresh(file)).toBe(true);
    expect(pre.state('a').sheetProposals).toEqual({ s1: 'New' });
    expect(pre.fresh({ fid: 'a', zones: zonesOn(1, 2) })).toBe(false);
  });

  it('drops an answer that arrives after the plan moved on', async () => {
    const { pre, checks, samples } = setup();
    pre.update([{ fid: 'a', zones: zonesOn(1) }], 'en', true);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    const newer: CheckedFile = { fid: 'a', zones: zonesOn(1, 2) };
    pre.update([newer], 'en', true);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    checks[0].resolve({ findings: [{ kind: 'inside', sheet: 's1', col: 9 }] });
    samples[0].resolve({ zones: {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(pre.fresh(newer)).toBe(false);
    expect(pre.state('a').check).toBeNull();
    checks[1].resolve({ findings: [] });
    samples[1].resolve({ zones: {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(pre.state('a').check).toEqual({ findings: [] });
  });

  it.each([
    ['the check', 0],
    ['the samples', 1],
  ])('a failure of %s keeps the file pending with the error, and a retry asks again', async (_, which) => {
    const { pre, checks, samples, api } = setup();
    const file: CheckedFile = { fid: 'a', zones: zonesOn(1) };
    pre.update([file], 'en', true);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    const failing = which === 0 ? checks[0] : samples[0];
    const other = which === 0 ? samples[0] : checks[0];
    other.resolve(which === 0 ? { zones: {} } : { findings: [] });
    failing.reject(new ApiError(500, 'E_OUT_OF_MEMORY'));
    await vi.advanceTimersByTimeAsync(0);
    expect(pre.fresh(file)).toBe(false);
    expect(pre.state('a').check).toBeNull();
    expect(pre.state('a').error).toBe(t('error.E_OUT_OF_MEMORY'));
    // the same plan is not asked again by itself
    pre.update([file], 'en', true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(api.check).toHaveBeenCalledTimes(1);
    pre.retry([file]);
    expect(pre.state('a').error).toBeNull();
    checks[1].resolve({ findings: [] });
    samples[1].resolve({ zones: {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(pre.fresh(file)).toBe(true);
  });

  it('the linked check: current alone, asked 400 ms after a change with two files, pending on failure', async () => {
    const { pre, crosses, api } = setup();
    const a: CheckedFile = { fid: 'a', zones: zonesOn(1) };
    const b: CheckedFile = { fid: 'b', zones: zonesOn(2) };
    expect(pre.linkedCurrent([a])).toBe(true);
    expect(pre.cross([a])).toEqual({});
    pre.update([a, b], 'en', true);
    expect(pre.cross([a, b])).toBeNull();
    await vi.advanceTimersByTimeAsync(CROSS_DELAY_MS - 1);
    expect(api.crossCheck).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    crosses[0].reject(new ApiError(500, 'E_INTERNAL', { correlation_id: 'c1' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(pre.linkedCurrent([a, b])).toBe(false);
    expect(pre.crossError()).toContain('c1');
    pre.retry([a, b]);
    crosses[1].resolve({ files: [{ fid: 'a', columns: [{ sheet: 's1', col: 3, count: 2, label: 'Name' }] }] });
    await vi.advanceTimersByTimeAsync(0);
    expect(pre.linkedCurrent([a, b])).toBe(true);
    expect(pre.cross([a, b])).toEqual({ a: [{ sheet: 's1', col: 3, count: 2, label: 'Name' }] });
    // closing the second file clears the result
    pre.update([a], 'en', true);
    expect(pre.linkedCurrent([a, b])).toBe(false);
  });
});
