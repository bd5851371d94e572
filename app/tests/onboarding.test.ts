import { describe, expect, it } from 'vitest';
import { filterNotices, noticeLines } from '../src/lib/services/notices';
import { Onboarding, ONBOARDING_STEPS } from '../src/lib/services/onboarding.svelte';

function walk(store: (flag: boolean) => Promise<void> = async () => {}) {
  const events: string[] = [];
  const o = new Onboarding({
    storeRememberRecent: async (flag) => {
      events.push(`store ${flag}`);
      await store(flag);
    },
    recentChanged: () => events.push('recent changed'),
    ondone: () => events.push('done'),
  });
  return { o, events };
}

describe('onboarding', () => {
  it.each([
    { moves: [], step: 0 },
    { moves: ['back'], step: 0 },
    { moves: ['next', 'next'], step: 2 },
    { moves: ['next', 'next', 'next', 'next', 'next', 'next'], step: ONBOARDING_STEPS - 1 },
    { moves: ['next', 'next', 'back'], step: 1 },
  ])('$moves ends on step $step', ({ moves, step }) => {
    const { o } = walk();
    for (const m of moves) (m === 'next' ? o.next() : o.back());
    expect(o.state.step).toBe(step);
  });

  it('Start is possible only on the last step with the box ticked', () => {
    const { o } = walk();
    o.setAccepted(true);
    expect(o.canStart()).toBe(false);
    for (let i = 0; i < ONBOARDING_STEPS; i++) o.next();
    expect(o.canStart()).toBe(true);
    o.setAccepted(false);
    expect(o.canStart()).toBe(false);
  });

  it.each([
    { remember: true, events: ['store true', 'recent changed', 'done'] },
    { remember: false, events: ['store false', 'recent changed', 'done'] },
  ])('Start stores remember-recent $remember, then reports done', async ({ remember, events }) => {
    const w = walk();
    for (let i = 0; i < ONBOARDING_STEPS; i++) w.o.next();
    w.o.setRememberRecent(remember);
    w.o.setAccepted(true);
    await w.o.start();
    expect(w.events).toEqual(events);
  });

  it('a refused recent-files setting still reports done and keeps the boxes', async () => {
    const w = walk(async () => Promise.reject(new Error('refused')));
    for (let i = 0; i < ONBOARDING_STEPS; i++) w.o.next();
    w.o.setAccepted(true);
    await w.o.start();
    expect(w.events).toEqual(['store true', 'done']);
    expect(w.o.state).toEqual({ step: 4, accepted: true, rememberRecent: true });
  });

  it('does not start before acceptance', async () => {
    const w = walk();
    for (let i = 0; i < ONBOARDING_STEPS; i++) w.o.next();
    await w.o.start();
    expect(w.events).toEqual([]);
  });

  it('each opening starts over', () => {
    const { o } = walk();
    o.next();
    o.setAccepted(true);
    o.setRememberRecent(false);
    o.reset();
    expect(o.state).toEqual({ step: 0, accepted: false, rememberRecent: true });
  });
});

const NOTICES = [
  'Third-party software',
  '',
  '== Interface',
  '- svelte (MIT)',
  '== Engine',
  '- zlib (Zlib)',
  '- libzip-free container code',
  '- PCRE2 (BSD-3-Clause)',
  'a line that is not listed',
  '== Licence texts',
  '- not a component: inside the texts',
].join('\n');

describe('notices', () => {
  it('lists headings and components before the licence texts', () => {
    expect(noticeLines(NOTICES)).toEqual([
      { kind: 'section', text: 'Interface' },
      { kind: 'component', text: 'svelte (MIT)' },
      { kind: 'section', text: 'Engine' },
      { kind: 'component', text: 'zlib (Zlib)' },
      { kind: 'component', text: 'libzip-free container code' },
      { kind: 'component', text: 'PCRE2 (BSD-3-Clause)' },
    ]);
  });

  it('reads the whole text when it has no licence texts heading', () => {
    expect(noticeLines('== A\r\n- one\r\n- two').map((l) => l.text)).toEqual(['A', 'one', 'two']);
  });

  it.each([
    { search: 'zip', want: ['libzip-free container code'] },
    { search: ' ZLIB ', want: ['zlib (Zlib)'] },
    { search: 'bsd', want: ['PCRE2 (BSD-3-Clause)'] },
    { search: 'engine', want: [] },
    { search: '', want: ['Interface', 'svelte (MIT)', 'Engine', 'zlib (Zlib)', 'libzip-free container code', 'PCRE2 (BSD-3-Clause)'] },
  ])('search "$search"', ({ search, want }) => {
    expect(filterNotices(noticeLines(NOTICES), search).map((l) => l.text)).toEqual(want);
  });
});
