import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../src/lib/api/client';
import type { JobSnapshot, TextConversion } from '../src/lib/api/types';
import {
  Converter,
  leftPoints,
  legend,
  QaSession,
  segments,
  type Direction,
  type QaRoutes,
} from '../src/lib/services/qa.svelte';

describe('marks', () => {
  it.each([
    {
      what: 'plain around one mark',
      text: 'Ask Anna Verdi now',
      marks: [{ start: 4, end: 14, kind: 'value' }],
      want: ['Ask ', '[value:Anna Verdi]', ' now'],
    },
    {
      what: 'marks on the first and last characters',
      text: 'AB-CD',
      marks: [
        { start: 0, end: 2, kind: 'value' },
        { start: 3, end: 5, kind: 'computed' },
      ],
      want: ['[value:AB]', '-', '[computed:CD]'],
    },
    {
      what: 'neighbouring marks',
      text: 'XY',
      marks: [
        { start: 0, end: 1, kind: 'real' },
        { start: 1, end: 2, kind: 'ambiguous' },
      ],
      want: ['[real:X]', '[ambiguous:Y]'],
    },
    {
      what: 'an emoji before the mark counts two units',
      text: '😀 Città 12',
      marks: [{ start: 3, end: 8, kind: 'value' }],
      want: ['😀 ', '[value:Città]', ' 12'],
    },
    {
      what: 'two emoji and a mark after them',
      text: '👍🏽 ok Rossi',
      marks: [{ start: 8, end: 13, kind: 'value' }],
      want: ['👍🏽 ok ', '[value:Rossi]'],
    },
    { what: 'no marks', text: 'plain', marks: [], want: ['plain'] },
    { what: 'empty text', text: '', marks: [], want: [] },
    {
      what: 'a mark past the end is clamped',
      text: 'abc',
      marks: [{ start: 1, end: 9, kind: 'value' }],
      want: ['a', '[value:bc]'],
    },
  ])('$what', ({ text, marks, want }) => {
    const shown = segments(text, marks).map((s) => (s.kind ? `[${s.kind}:${s.text}]` : s.text));
    expect(shown).toEqual(want);
    expect(shown.every((s) => s !== '')).toBe(true);
  });

  it.each([
    { counts: { value: 2, real: 0, computed: 1, ambiguous: 3 }, want: ['value', 'computed', 'ambiguous'] },
    { counts: { computed: 4 }, want: ['computed'] },
    { counts: { value: 0, real: 0, computed: 0, ambiguous: 0 }, want: [] },
    { counts: undefined, want: [] },
    { counts: { ambiguous: 1, real: 1, value: 1 }, want: ['value', 'real', 'ambiguous'] },
  ])('legend of $counts', ({ counts, want }) => {
    expect(legend(counts).map((l) => l.kind)).toEqual(want);
  });
});

const reply = (text: string): TextConversion => ({ text: `<${text}>`, marks: [], counts: {} });

describe('points to check', () => {
  const conversion = {
    text: 'Max and Moritz met Max at Mario Rossi',
    marks: [
      { start: 0, end: 3, kind: 'ambiguous' },
      { start: 8, end: 14, kind: 'value' },
      { start: 19, end: 22, kind: 'ambiguous' },
      { start: 26, end: 37, kind: 'real' },
    ],
    counts: { ambiguous: 2, value: 1, real: 1 },
  };
  it.each([
    { direction: 'from_ai' as const, want: ['Max'] },
    { direction: 'to_ai' as const, want: ['Mario Rossi'] },
  ])('$direction lists what it left, each text once', ({ direction, want }) => {
    expect(leftPoints(direction, conversion)).toEqual(want);
  });
  it('lists nothing without a result or marks left', () => {
    expect(leftPoints('from_ai', null)).toEqual([]);
    expect(leftPoints('from_ai', { text: 'ok', marks: [], counts: {} })).toEqual([]);
  });
});

describe('converter', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function converter(route?: (d: Direction, text: string) => Promise<TextConversion>) {
    const sent: string[] = [];
    const errors: unknown[] = [];
    const c = new Converter(
      route ??
        (async (d, text) => {
          sent.push(`${d}:${text}`);
          return reply(text);
        }),
      (e) => errors.push(e),
    );
    return { c, sent, errors };
  }

  it('sends one request 250 ms after the last key of a direction', async () => {
    const { c, sent } = converter();
    c.type('to_ai', 'M');
    await vi.advanceTimersByTimeAsync(200);
    c.type('to_ai', 'Ma');
    await vi.advanceTimersByTimeAsync(200);
    c.type('to_ai', 'Mario');
    await vi.advanceTimersByTimeAsync(249);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual(['to_ai:Mario']);
    expect(c.state.result.to_ai?.text).toBe('<Mario>');
  });

  it('keeps a timer, a text and a result per direction', async () => {
    const { c, sent } = converter();
    c.type('to_ai', 'question');
    await vi.advanceTimersByTimeAsync(100);
    c.type('from_ai', 'answer');
    await vi.advanceTimersByTimeAsync(150);
    expect(sent).toEqual(['to_ai:question']);
    await vi.advanceTimersByTimeAsync(100);
    expect(sent).toEqual(['to_ai:question', 'from_ai:answer']);
    const s = c.state;
    expect([s.result.to_ai?.text, s.result.from_ai?.text]).toEqual(['<question>', '<answer>']);
  });

  it.each(['', '   ', '\n\t'])('blank text %j empties the result without a request', async (blank) => {
    const { c, sent } = converter();
    c.type('from_ai', 'x');
    await vi.advanceTimersByTimeAsync(250);
    c.type('from_ai', blank);
    await vi.advanceTimersByTimeAsync(250);
    expect(sent).toEqual(['from_ai:x']);
    expect(c.state.result.from_ai).toBeNull();
  });

  it('drops a reply that arrives after the text changed', async () => {
    const pending: { text: string; resolve: (c: TextConversion) => void }[] = [];
    const { c } = converter((_d, text) => new Promise((resolve) => pending.push({ text, resolve })));
    c.type('to_ai', 'first');
    await vi.advanceTimersByTimeAsync(250);
    c.type('to_ai', 'second');
    await vi.advanceTimersByTimeAsync(250);
    pending[1].resolve(reply('second'));
    await vi.advanceTimersByTimeAsync(0);
    pending[0].resolve(reply('first'));
    await vi.advanceTimersByTimeAsync(0);
    expect(c.state.result.to_ai?.text).toBe('<second>');
  });

  it('a late reply to a text typed again is kept', async () => {
    let resolve!: (c: TextConversion) => void;
    const { c } = converter(() => new Promise((r) => (resolve = r)));
    c.type('to_ai', 'same');
    await vi.advanceTimersByTimeAsync(250);
    c.type('to_ai', 'sam');
    c.type('to_ai', 'same');
    resolve(reply('same'));
    await vi.advanceTimersByTimeAsync(0);
    expect(c.state.result.to_ai?.text).toBe('<same>');
  });

  it('a failure reaches the error handler and keeps the previous result', async () => {
    let fail = false;
    const { c, errors } = converter(async (_d, text) => {
      if (fail) throw new ApiError(400, 'E_INVALID_PLAN', { reason: 'text_too_long' });
      return reply(text);
    });
    c.type('to_ai', 'ok');
    await vi.advanceTimersByTimeAsync(250);
    fail = true;
    c.type('to_ai', 'too long');
    await vi.advanceTimersByTimeAsync(250);
    expect(errors).toHaveLength(1);
    expect(c.state.result.to_ai?.text).toBe('<ok>');
  });

  it('clearing drops pending conversions', async () => {
    const { c, sent } = converter();
    c.type('to_ai', 'gone');
    c.clear();
    await vi.advanceTimersByTimeAsync(500);
    expect(sent).toEqual([]);
    expect(c.state.input).toEqual({ to_ai: '', from_ai: '' });
  });
});

const job = (state: JobSnapshot['state'], over: Partial<JobSnapshot> = {}): JobSnapshot => ({
  id: 'p1',
  state,
  phase: null,
  percent: 0,
  elapsed_s: 0,
  eta_s: null,
  ...over,
});

function routes(over: Partial<QaRoutes> = {}) {
  const calls: string[] = [];
  let polls = 0;
  const r: QaRoutes = {
    forgetRestore: async () => {
      calls.push('forget');
    },
    textCached: async (path) => {
      calls.push(`cached ${path}`);
      return { ready: false };
    },
    restoreFromJob: async (j) => {
      calls.push(`job ${j.path}`);
      return { job: { id: 'J', name: 'Budget' } as never, path: j.path ?? '', from_ai: null, candidates: [] };
    },
    prepareText: async (password) => {
      calls.push(password ? `prepare with ${password.length}` : 'prepare');
      polls = 0;
      return job('running');
    },
    textJob: async () => {
      polls++;
      return polls < 2 ? job('running', { percent: 40 }) : job('done');
    },
    convertText: async (d, text) => {
      calls.push(`convert ${d} ${text}`);
      return reply(text);
    },
    ...over,
  };
  return { r, calls };
}

function qa(over: Partial<QaRoutes> = {}) {
  const { r, calls } = routes(over);
  const waits: number[] = [];
  const s = new QaSession({
    routes: r,
    describeError: (e) => `text of ${(e as ApiError).code}`,
    sleep: async (ms) => {
      waits.push(ms);
    },
  });
  return { s, calls, waits };
}

const given = { job: { name: 'Budget' }, path: '/jobs/Budget' };

describe('AI chat session', () => {
  it('opened without a job shows the picker once the workspace is cleared', async () => {
    const { s, calls } = qa();
    await s.open();
    expect(s.state).toMatchObject({ stage: 'source', pickerShown: true });
    expect(calls).toEqual(['forget']);
  });

  it('opened with a job whose maps are kept goes straight to ready without preparing', async () => {
    const { s, calls } = qa({
      textCached: async (path) => {
        calls.push(`cached ${path}`);
        return { ready: true };
      },
    });
    await s.open(given);
    expect(s.state).toMatchObject({ stage: 'ready', label: 'Budget', pickerShown: false });
    expect(calls).toEqual(['forget', 'cached /jobs/Budget']);
  });

  it('opened with a job prepares its maps, polling every 400 ms, then converts both texts', async () => {
    const { s, calls, waits } = qa();
    await s.open(given);
    expect(calls).toEqual(['forget', 'cached /jobs/Budget', 'job /jobs/Budget', 'prepare']);
    expect(waits).toEqual([400, 400]);
    expect(s.state.stage).toBe('ready');
  });

  it('a given job that cannot be opened returns to the source with the picker and the text', async () => {
    const { s } = qa({ restoreFromJob: async () => Promise.reject(new ApiError(404, 'E_FILE_NOT_FOUND')) });
    await s.open(given);
    expect(s.state).toMatchObject({ stage: 'source', pickerShown: true, error: 'text of E_FILE_NOT_FOUND' });
  });

  it('Continue reuses the kept maps of the chosen job', async () => {
    const { s, calls } = qa({
      textCached: async (path) => {
        calls.push(`cached ${path}`);
        return { ready: true };
      },
    });
    await s.open();
    s.onjob('/jobs/Other');
    s.setPickerReady(true);
    await s.continue();
    expect(s.state.stage).toBe('ready');
    expect(calls).toEqual(['forget', 'cached /jobs/Other']);
  });

  it.each([
    { what: 'hand-chosen files', folder: null, cached: 'never asked', want: ['forget', 'prepare'] },
    { what: 'a failing cache question', folder: '/jobs/X', cached: 'fails', want: ['forget', 'prepare'] },
  ])('Continue with $what prepares', async ({ folder, cached, want }) => {
    const { s, calls } = qa({
      textCached: async () => {
        if (cached === 'fails') throw new ApiError(0, 'E_INTERNAL');
        throw new Error('asked');
      },
    });
    await s.open();
    s.onjob(folder);
    await s.continue();
    expect(calls).toEqual(want);
    expect(s.state.stage).toBe('ready');
  });

  it('asks for the password quietly first, then shows the engine text, and empties the field', async () => {
    const { s, calls } = qa({
      prepareText: async (password) => {
        calls.push(password ? `prepare with ${password.length}` : 'prepare');
        throw new ApiError(400, password ? 'E_BAD_PASSWORD' : 'E_FILE_ENCRYPTED');
      },
    });
    await s.open();
    await s.continue();
    expect(s.state).toMatchObject({ stage: 'source', needPassword: true, error: null });
    s.setPassword('wrong');
    await s.continue();
    expect(s.state).toMatchObject({ stage: 'source', needPassword: true, error: 'text of E_BAD_PASSWORD', password: '' });
    expect(calls).toEqual(['forget', 'prepare', 'prepare with 5']);
  });

  it.each([
    { what: 'a failed job', end: job('failed', { error: { code: 'E_OUT_OF_MEMORY' } }), error: 'text of E_OUT_OF_MEMORY' },
    { what: 'a cancelled job', end: job('cancelled'), error: null },
  ])('$what returns to the source and the picker is no longer ready', async ({ end, error }) => {
    const { s } = qa({ textJob: async () => end });
    await s.open();
    s.setPickerReady(true);
    await s.continue();
    expect(s.state).toMatchObject({ stage: 'source', pickerReady: false, error });
  });

  it('a refused preparation of a given job brings the picker back', async () => {
    const { s } = qa({ prepareText: async () => Promise.reject(new ApiError(400, 'E_KEY_WRONG_ORIGINAL')) });
    await s.open(given);
    expect(s.state).toMatchObject({ stage: 'source', pickerShown: true, error: 'text of E_KEY_WRONG_ORIGINAL' });
  });

  it('a failed poll stops and shows its text', async () => {
    const { s } = qa({ textJob: async () => Promise.reject(new ApiError(0, 'E_INTERNAL')) });
    await s.open();
    await s.continue();
    expect(s.state).toMatchObject({ stage: 'source', error: 'text of E_INTERNAL' });
  });

  it('change job keeps the typed texts and converts them with the new maps', async () => {
    const { s, calls } = qa();
    await s.open();
    await s.continue();
    s.converter.type('to_ai', 'Mario Rossi');
    s.converter.type('from_ai', 'Anna Verdi');
    await s.changeJob();
    expect(s.state).toMatchObject({ stage: 'source', pickerShown: true, jobFolder: null });
    await s.continue();
    expect(calls.slice(-2).sort()).toEqual(['convert from_ai Anna Verdi', 'convert to_ai Mario Rossi']);
    expect(s.converter.state.result.to_ai?.text).toBe('<Mario Rossi>');
    s.destroy();
  });

  it('keeps the tab between openings, also in a new dialog, and clears the texts', async () => {
    const { s } = qa();
    await s.open();
    s.setTab('from_ai');
    s.converter.type('from_ai', 'x');
    s.close();
    await s.open();
    expect(s.state.tab).toBe('from_ai');
    expect(s.converter.state.input.from_ai).toBe('');
    s.destroy();
    const again = qa().s;
    expect(again.state.tab).toBe('from_ai');
    again.setTab('to_ai');
  });
});
