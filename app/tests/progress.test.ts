import { describe, expect, it } from 'vitest';
import type { JobSnapshot } from '../src/lib/api/types';
import { translator } from '../src/lib/i18n';
import {
  EXPORT_STEPS,
  durationText,
  fillWaitMs,
  initialTick,
  progressView,
  step,
  stepLines,
  tick,
  type TickState,
} from '../src/lib/services/progress';

const t = translator('en');

const snap = (over: Partial<JobSnapshot> = {}): JobSnapshot => ({
  id: 'j1', state: 'running', phase: 'scan', percent: 40, elapsed_s: 2, eta_s: 10, ...over,
});

describe('step', () => {
  it.each([
    // displayed, target, done, expected
    [0, 40, false, 10], // a quarter of the gap
    [39.9, 40, false, 40], // the smallest step, never past the target
    [40, 40, false, 40 + 59.5 * 0.003], // at the target: creep towards 99.5
    [99.5, 100, false, 99.5], // a running job reporting 100 stops at 99.5
    [99.5, 99.5, false, 99.5],
    [10, 0, false, 10], // nothing reported yet: no creep
    [50, 100, true, 100], // done: full at once, the result follows without waiting
    [0, 40, true, 100],
    [100, 100, true, 100],
  ])('step(%d, %d, %s) = %d', (displayed, target, done, expected) => {
    expect(step(displayed, target, done)).toBeCloseTo(expected, 9);
  });

  it('a running job at 100 percent never shows complete, however long it runs', () => {
    let value = 0;
    for (let i = 0; i < 10_000; i++) value = step(value, 100, false);
    expect(value).toBeLessThan(100);
    expect(value).toBeLessThanOrEqual(99.5);
  });
});

describe('fill wait', () => {
  it.each([
    // last percent, final snapshot at, now, wait
    [0, 1000, 1000, 250], // one tick to fill, then the pause
    [97, 1000, 1000, 250],
    [97, 1000, 1100, 150], // the save took a tenth of a second
    [97, 1000, 9000, 0], // long past: no wait, never negative
    [100, 0, 0, 150], // already full: only the pause
  ])('from %d percent', (last, at, now, expected) => {
    expect(fillWaitMs(last, at, now)).toBe(expected);
  });
});

describe('tick', () => {
  const run = (state: TickState, job: JobSnapshot | null, saving: boolean, now: number) => tick(state, job, saving, now);

  it('restarts the bar for a new job', () => {
    let s = initialTick(0);
    for (let i = 1; i <= 30; i++) s = run(s, snap({ percent: 80 }), false, i * 100);
    expect(s.displayed).toBeGreaterThan(70);
    s = run(s, snap({ id: 'j2', percent: 80 }), false, 3100);
    expect(s.displayed).toBe(20); // from 0, a quarter of the gap
  });

  it('marks a stall only after the percent has not moved for more than 1.2 s', () => {
    let s = initialTick(0);
    s = run(s, snap({ percent: 30 }), false, 100);
    s = run(s, snap({ percent: 30 }), false, 1300);
    expect(s.stalled).toBe(false);
    s = run(s, snap({ percent: 30 }), false, 1301);
    expect(s.stalled).toBe(true);
    const before = s.displayed;
    s = run(s, snap({ percent: 31 }), false, 1400);
    expect(s.stalled).toBe(false);
    expect(s.displayed).toBeGreaterThan(before);
  });

  it.each([
    ['saving', snap({ percent: 30 }), true],
    ['done', snap({ state: 'done', percent: 97 }), false],
  ])('is never stalled while %s, and aims at 100', (_, job, saving) => {
    let s = initialTick(0);
    for (let i = 1; i <= 40; i++) s = run(s, job, saving, i * 1000);
    expect(s.stalled).toBe(false);
    expect(s.displayed).toBe(100);
  });
});

describe('progress view', () => {
  it.each([
    ['waiting, nothing elapsed', snap({ phase: null, percent: 0, elapsed_s: 0 }), 0, false, false, 'Starting…', '', true],
    ['waiting, time elapsed', snap({ phase: null, percent: 0, elapsed_s: 4 }), 0, false, false, 'Starting…', '4 s', true],
    ['estimate shown from 3 s', snap({ eta_s: 3 }), 40, false, false, 'Reading the file…', '40% · about 3 s', false],
    ['short estimate: only the percentage', snap({ eta_s: 2.9 }), 40.7, false, false, 'Reading the file…', '40%', false],
    ['no estimate', snap({ eta_s: null }), 40, false, false, 'Reading the file…', '40%', false],
    ['stalled hides the estimate', snap({ eta_s: 60 }), 40, true, false, 'Reading the file…', '40%', false],
    ['near the end', snap({ eta_s: 60 }), 90, false, false, 'Reading the file…', 'Almost done…', false],
    ['saving', snap({ state: 'done' }), 50, false, true, 'Saving…', '', false],
  ])('%s', (_, job, displayed, stalled, saving, phase, right, waiting) => {
    const view = progressView(t, job, displayed, stalled, saving, 'phase.');
    expect(view.phase).toBe(phase);
    expect(view.right).toBe(right);
    expect(view.waiting).toBe(waiting);
  });

  it.each([
    [89.9, false, false, false],
    [90, false, false, true],
    [10, true, false, true],
    [10, false, true, true],
  ])('bar at %d (stalled %s, saving %s): almost %s', (displayed, stalled, saving, almost) => {
    expect(progressView(t, snap(), displayed, stalled, saving, 'phase.').almost).toBe(almost);
  });

  it('shows the cells when the snapshot has them, else a non-breaking space', () => {
    expect(progressView(t, snap({ cells: { done: 1200, total: 5000 } }), 10, false, false, 'phase.').cells).toBe('1,200 of 5,000 cells');
    expect(progressView(t, snap(), 10, false, false, 'phase.').cells).toBe('\u00a0');
  });

  it('leaves the count out until the first cell is counted, the phase saying what runs', () => {
    const view = progressView(t, snap({ cells: { done: 0, total: 1_200_006 } }), 3, false, false, 'phase.');
    expect(view.cells).toBe('\u00a0');
    expect(view.phase).toBe('Reading the file…');
  });

  it('shows the smoothed time left rather than the last estimate of the engine', () => {
    expect(progressView(t, snap({ eta_s: 39 }), 40, false, false, 'phase.', 12).right).toBe('40% · about 12 s');
  });
});

describe('time left', () => {
  const run = (estimates: (number | null)[]) => {
    let s = initialTick(0);
    const shown: (number | null)[] = [];
    estimates.forEach((eta, i) => {
      // one estimate a second, ten ticks between them
      for (let k = 0; k < 10; k++) {
        const now = i * 1000 + k * 100;
        s = tick(s, snap({ eta_s: eta }), false, now + 100, now);
      }
      shown.push(s.eta === null ? null : Math.round(s.eta));
    });
    return shown;
  };

  it('takes the first estimate as it is and counts down between estimates', () => {
    expect(run([20, 20, 20])).toEqual([19, 18, 17]);
  });

  it('damps estimates that jump back and forth', () => {
    const shown = run([7, 17, 39, 7, 7]) as number[];
    // the engine swung by 32 s; the shown time moves by far less
    expect(Math.max(...shown) - Math.min(...shown)).toBeLessThan(12);
    for (const v of shown) expect(v).toBeGreaterThanOrEqual(0);
  });

  it('forgets the estimate of another job and a job without one', () => {
    let s = initialTick(0);
    s = tick(s, snap({ eta_s: 50 }), false, 100, 0);
    s = tick(s, snap({ id: 'j2', eta_s: 5 }), false, 200, 100);
    expect(s.eta).toBe(5);
    s = tick(s, snap({ id: 'j2', eta_s: null }), false, 300, 200);
    expect(s.eta).toBeNull();
  });
});

describe('durations', () => {
  it.each([
    [-3, '0 s'],
    [0.4, '0 s'],
    [59.4, '59 s'],
    [60, '1 min'],
    [3569, '59 min'],
    [3570, '1 h 00 min'],
    [3600 + 5 * 60, '1 h 05 min'],
    [26 * 3600 + 30 * 60, '26 h 30 min'],
  ])('%d s reads %s', (seconds, text) => {
    expect(durationText(t, seconds)).toBe(text);
  });
});

describe('step lines', () => {
  it('combines phases per step, with states and summed seconds', () => {
    const job = snap({
      steps: [
        { phase: 'collect', state: 'done', seconds: 1.5 },
        { phase: 'scan', state: 'done', seconds: null },
        { phase: 'rewrite', state: 'now', seconds: null },
        { phase: 'validate', state: 'done', seconds: 2 },
        { phase: 'commit', state: 'todo', seconds: 0.5 },
      ],
    });
    expect(stepLines(EXPORT_STEPS, job)).toEqual([
      { key: 'collect', state: 'done', seconds: 1.5 },
      { key: 'scan', state: 'done', seconds: null },
      { key: 'rewrite', state: 'now', seconds: null },
      { key: 'finish', state: 'now', seconds: 2.5 },
    ]);
  });

  it('without steps every step is still to do', () => {
    expect(stepLines(EXPORT_STEPS, null).map((s) => s.state)).toEqual(['todo', 'todo', 'todo', 'todo']);
  });
});
