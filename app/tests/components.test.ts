// @vitest-environment jsdom
import { createRawSnippet, flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import Icon from '../src/components/Icon.svelte';
import Modal from '../src/components/Modal.svelte';
import Wordmark from '../src/components/Wordmark.svelte';
import { ICON_PATHS } from '../src/lib/icons';
import { followSystemScheme, setTheme } from '../src/lib/services/settings';
import { createApi } from '../src/lib/api/api';
import { ApiClient } from '../src/lib/api/client';
import { stubModalDialogs } from './dialog-stub';

beforeAll(stubModalDialogs);

const mounted: ReturnType<typeof mount>[] = [];
afterEach(() => {
  mounted.splice(0).forEach((c) => unmount(c));
  document.body.innerHTML = '';
});

// each test passes its component's own props
function show(component: Component<any>, props: Record<string, unknown>) {
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(mount(component, { target, props }));
  flushSync();
  return target;
}

describe('Wordmark', () => {
  it.each([
    { text: undefined, marks: 1, plain: 'pavilune' },
    { text: 'No name here.', marks: 0, plain: 'No name here.' },
    { text: 'pavilune and pavilune again', marks: 2, plain: 'pavilune and pavilune again' },
    { text: 'Benvenuto in pavilune', marks: 1, plain: 'Benvenuto in pavilune' },
  ])('$text', ({ text, marks, plain }) => {
    const target = show(Wordmark, text === undefined ? {} : { text });
    expect(target.querySelectorAll('.wordmark').length).toBe(marks);
    expect(target.textContent).toBe(plain);
    for (const mark of target.querySelectorAll('.wordmark')) expect(mark.querySelector('b')?.textContent).toBeTruthy();
  });
});

describe('Icon', () => {
  it('draws every one of its names', () => {
    expect(Object.keys(ICON_PATHS).sort()).toEqual(
      ['info', 'search', 'home', 'grid', 'shield', 'compare', 'gear', 'sidebar-left', 'sidebar-right', 'plus', 'close', 'file', 'check', 'trash', 'folder', 'key', 'restore', 'doc', 'chat', 'copy', 'shield-file'].sort(),
    );
    for (const name of Object.keys(ICON_PATHS) as (keyof typeof ICON_PATHS)[]) {
      const target = show(Icon, { name });
      expect(target.querySelectorAll('path').length).toBe(ICON_PATHS[name].length);
      expect(target.querySelector('svg')?.getAttribute('width')).toBe('17');
    }
  });

  it.each([
    { name: 'sidebar-left', filled: true, bars: 1 },
    { name: 'sidebar-right', filled: true, bars: 1 },
    { name: 'sidebar-left', filled: false, bars: 0 },
    { name: 'file', filled: true, bars: 0 },
  ])('$name filled=$filled', ({ name, filled, bars }) => {
    const target = show(Icon, { name, filled, size: 20 });
    expect(target.querySelectorAll('rect').length).toBe(bars);
    expect(target.querySelector('svg')?.getAttribute('height')).toBe('20');
  });
});

describe('Modal', () => {
  const content = createRawSnippet(() => ({ render: () => '<p class="inside">body</p>' }));

  function modal(locked: boolean) {
    const closes: number[] = [];
    // props are read through getters: the owner decides when it closes
    const state = { open: true };
    const target = show(Modal, {
      get open() {
        return state.open;
      },
      labelledby: 'h',
      locked,
      onclose: () => closes.push(1),
      children: content,
    });
    return { target, closes, dialog: target.querySelector('dialog')!, state };
  }

  it.each([
    { locked: false, closes: 1 },
    { locked: true, closes: 0 },
  ])('Esc with locked=$locked', ({ locked, closes }) => {
    const m = modal(locked);
    expect(m.dialog.hasAttribute('open')).toBe(true);
    expect(m.dialog.getAttribute('aria-labelledby')).toBe('h');
    const esc = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    m.dialog.querySelector('.inside')!.dispatchEvent(esc);
    expect(esc.defaultPrevented).toBe(true);
    expect(m.closes.length).toBe(closes);
    // closing is the owner's decision: the dialog is still shown
    expect(m.dialog.hasAttribute('open')).toBe(true);
  });

  it('a refused cancel stays open and asks the owner', () => {
    const m = modal(false);
    const cancel = new Event('cancel', { cancelable: true });
    m.dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(m.closes.length).toBe(1);
  });

  it('key presses do not travel past the dialog', () => {
    const m = modal(false);
    let reached = 0;
    const count = () => reached++;
    window.addEventListener('keydown', count);
    try {
      m.dialog.querySelector('.inside')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }));
    } finally {
      window.removeEventListener('keydown', count);
    }
    expect(reached).toBe(0);
  });

  it.each([
    { kind: 'sheet', classes: 'sheet' },
    { kind: 'window', classes: 'sheet window' },
    { kind: 'wide', classes: 'sheet window wide' },
  ])('kind $kind', ({ kind, classes }) => {
    const target = show(Modal, { open: false, labelledby: 'h', kind, children: content });
    const dialog = target.querySelector('dialog')!;
    expect([...dialog.classList].filter((c) => c !== '').sort()).toEqual(classes.split(' ').sort());
    expect(dialog.hasAttribute('open')).toBe(false);
    expect(dialog.querySelector('.inside')).toBeNull();
  });
});

describe('theme follows the system', () => {
  it('applies dark for "system" on a dark system, follows changes, and "light" ignores the system', async () => {
    let dark = true;
    const listeners: (() => void)[] = [];
    window.matchMedia = ((query: string) => ({
      get matches() {
        return query.includes('dark') && dark;
      },
      addEventListener: (_: string, f: () => void) => listeners.push(f),
      removeEventListener: (_: string, f: () => void) => listeners.splice(listeners.indexOf(f), 1),
    })) as unknown as typeof window.matchMedia;
    const api = createApi(new ApiClient(async () => new Response('{}', { status: 500 })));
    const stop = followSystemScheme();
    await setTheme(api, 'system');
    expect(document.documentElement.dataset.theme).toBe('dark');
    dark = false;
    listeners.forEach((f) => f());
    expect(document.documentElement.dataset.theme).toBe('light');
    await setTheme(api, 'light');
    dark = true;
    listeners.forEach((f) => f());
    expect(document.documentElement.dataset.theme).toBe('light');
    stop();
    expect(listeners.length).toBe(0);
  });
});
