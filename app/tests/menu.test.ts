import { describe, expect, it } from 'vitest';
import { translator } from '../src/lib/i18n';
import { CommandGate, isApple, keyAction, LABEL_KEYS, menuLabels, recentIndex, shortcutLabel, type KeyPress } from '../src/lib/services/menu';

describe('command gate', () => {
  it('runs one of a burst of repeats less than 300 ms apart, and the next after a longer pause', () => {
    const gate = new CommandGate();
    const runs = [0, 200, 400, 701].map((at) => gate.arrive('find_next', at));
    // 200 and 400 follow their previous arrival by 200 ms; 701 by 301 ms.
    expect(runs).toEqual([true, false, false, true]);
  });

  it('keeps the arrivals of different ids apart', () => {
    const gate = new CommandGate();
    expect(gate.arrive('open', 0)).toBe(true);
    expect(gate.arrive('export', 10)).toBe(true);
    expect(gate.arrive('open', 20)).toBe(false);
  });

  it('runs a repeat exactly 300 ms later once more only after more than 300 ms', () => {
    const gate = new CommandGate();
    gate.arrive('undo', 1000);
    expect(gate.arrive('undo', 1300)).toBe(false);
    expect(gate.arrive('undo', 1601)).toBe(true);
  });
});

describe('platform and labels', () => {
  it.each([
    ['MacIntel', 'Mozilla/5.0 (Macintosh)', true],
    ['', 'Mozilla/5.0 (iPad; CPU OS 17)', true],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)', false],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0)', false],
  ])('platform %s / %s is Apple: %s', (platform, ua, want) => {
    expect(isApple(platform, ua)).toBe(want);
  });

  it.each([
    [['mod', 'o'], false, 'Ctrl+O'],
    [['shift', 'alt', 'mod', 's'], false, 'Ctrl+Alt+Shift+S'],
    [['mod', 'alt', 's'], true, '⌥⌘S'],
    [['shift', 'mod', 'g'], true, '⇧⌘G'],
    [['enter'], false, '↵'],
    [['enter'], true, '↩'],
    [['mod', 'backspace'], false, 'Ctrl+⌫'],
  ] as const)('%j on Apple %s is %s', (keys, apple, want) => {
    expect(shortcutLabel(keys, apple)).toBe(want);
  });

  it('sends every label key, with the Windows and Linux substitutes only off Apple platforms', () => {
    const de = translator('de');
    const linux = menuLabels(de, false);
    const mac = menuLabels(de, true);
    expect(Object.keys(linux)).toEqual([...LABEL_KEYS]);
    expect(linux['menu.file']).toBe('Datei');
    expect(mac['menu.file']).toBe('Ablage');
    expect(linux['menu.recent']).toBe('Zuletzt verwendet');
    expect(mac['menu.recent']).toBe('Benutzte Dokumente');
    expect(linux['menu.open']).toBe(mac['menu.open']);
    // No key is sent untranslated.
    expect(Object.entries(linux).filter(([k, v]) => v === k)).toEqual([]);
  });

  it.each([
    ['recent_0', 0],
    ['recent_9', 9],
    ['recent_clear', null],
    ['recent_', null],
    ['open', null],
  ])('recent index of %s is %s', (id, want) => {
    expect(recentIndex(id)).toBe(want);
  });
});

describe('keyboard shortcuts', () => {
  const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  const open = { fileOpen: true, textEditing: false };
  const cases: { name: string; e: KeyPress; ctx?: { fileOpen: boolean; textEditing: boolean }; want: unknown }[] = [
    { name: 'Ctrl+= zooms in', e: press('=', { ctrlKey: true }), want: { kind: 'zoom', step: 1 } },
    { name: 'Cmd+- zooms out', e: press('-', { metaKey: true }), want: { kind: 'zoom', step: -1 } },
    { name: 'Ctrl+0 resets the zoom', e: press('0', { ctrlKey: true }), want: { kind: 'zoom', step: 0 } },
    { name: 'zoom needs an open file', e: press('=', { ctrlKey: true }), ctx: { fileOpen: false, textEditing: false }, want: null },
    { name: 'Ctrl+Alt+S by its physical key', e: press('ß', { ctrlKey: true, altKey: true, code: 'KeyS' }), want: { kind: 'command', id: 'toggle_zones' } },
    { name: 'Ctrl+Alt+I', e: press('i', { ctrlKey: true, altKey: true }), want: { kind: 'command', id: 'toggle_inspector' } },
    { name: 'Ctrl+O without a file', e: press('O', { ctrlKey: true }), ctx: { fileOpen: false, textEditing: false }, want: { kind: 'command', id: 'open' } },
    { name: 'Ctrl+E', e: press('e', { ctrlKey: true }), want: { kind: 'command', id: 'export' } },
    { name: 'Ctrl+F needs a file', e: press('f', { ctrlKey: true }), ctx: { fileOpen: false, textEditing: false }, want: null },
    { name: 'Ctrl+Shift+G', e: press('G', { ctrlKey: true, shiftKey: true }), want: { kind: 'command', id: 'find_prev' } },
    { name: 'Ctrl+Z outside a field', e: press('z', { ctrlKey: true }), want: { kind: 'command', id: 'undo' } },
    { name: 'Ctrl+Shift+Z outside a field', e: press('Z', { ctrlKey: true, shiftKey: true }), want: { kind: 'command', id: 'redo' } },
    { name: 'Ctrl+Z in a field is the field’s', e: press('z', { ctrlKey: true }), ctx: { fileOpen: true, textEditing: true }, want: null },
    { name: 'Ctrl+,', e: press(',', { ctrlKey: true }), want: { kind: 'command', id: 'settings' } },
    { name: 'Escape', e: press('Escape'), want: { kind: 'escape' } },
    { name: 'a plain letter', e: press('z'), want: null },
  ];
  it.each(cases)('$name', ({ e, ctx, want }) => {
    expect(keyAction(e, ctx ?? open)).toEqual(want);
  });
});
