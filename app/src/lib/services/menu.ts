// The menu bridge: the native menu's texts and Open Recent entries sent to the
// shell, menu choices and keyboard shortcuts turned into one stream of command
// ids, repeats of one id in quick succession dropped, and shortcut labels in
// the platform's style.
import type { MessageKey, Translate } from '../i18n';

/** A native accelerator and the page's own key handler both deliver one key
 *  press; repeats of one id closer than this run once. */
export const REPEAT_MS = 300;

export class CommandGate {
  private readonly last = new Map<string, number>();

  /** Whether `id` arriving at `now` (ms) runs; every arrival is recorded. */
  arrive(id: string, now: number): boolean {
    const before = this.last.get(id);
    this.last.set(id, now);
    return before === undefined || now - before > REPEAT_MS;
  }
}

export function isApple(platform: string, userAgent: string): boolean {
  return /mac|iphone|ipad/i.test(`${platform} ${userAgent}`);
}

export function currentlyApple(): boolean {
  if (typeof navigator === 'undefined') return false;
  return isApple(navigator.platform ?? '', navigator.userAgent ?? '');
}

export const LABEL_KEYS = [
  'menu.about', 'menu.settings', 'menu.hide', 'menu.hide_others', 'menu.show_all', 'menu.quit',
  'menu.file', 'menu.open', 'menu.home', 'menu.close', 'menu.export',
  'menu.edit', 'menu.undo', 'menu.redo', 'menu.cut', 'menu.copy', 'menu.paste', 'menu.select_all',
  'menu.find', 'menu.find_next', 'menu.find_prev', 'menu.create_zone', 'menu.remove_zone', 'menu.reset_zones',
  'menu.view', 'menu.toggle_zones', 'menu.toggle_inspector', 'menu.check', 'menu.fullscreen',
  'menu.tools', 'menu.profiles', 'menu.restore', 'menu.qa',
  'menu.window', 'menu.minimize', 'menu.zoom', 'menu.help',
  'menu.recent', 'menu.recent_none', 'menu.recent_clear', 'menu.recent_enable', 'menu.notices',
] as const;

const WINDOWS_SUBSTITUTES: Partial<Record<MessageKey, MessageKey>> = {
  'menu.file': 'menu.file_win',
  'menu.recent': 'menu.recent_win',
};

/** Every menu text in the current language, keyed by its label key. */
export function menuLabels(t: Translate, apple: boolean): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of LABEL_KEYS) out[key] = t(apple ? key : (WINDOWS_SUBSTITUTES[key] ?? key));
  return out;
}

export type ShortcutKey = 'mod' | 'alt' | 'shift' | string;

/** The label of a key combination: ⌥⇧⌘O on Apple platforms, Ctrl+Alt+Shift+O elsewhere. */
export function shortcutLabel(keys: readonly ShortcutKey[], apple: boolean): string {
  const mods = apple ? ['alt', 'shift', 'mod'] : ['mod', 'alt', 'shift'];
  const modText: Record<string, string> = apple
    ? { alt: '⌥', shift: '⇧', mod: '⌘' }
    : { mod: 'Ctrl', alt: 'Alt', shift: 'Shift' };
  const plain = keys.filter((k) => !mods.includes(k)).map((k) => {
    if (k === 'enter') return apple ? '↩' : '↵';
    if (k === 'backspace') return '⌫';
    return k.toUpperCase();
  });
  const parts = [...mods.filter((m) => keys.includes(m)).map((m) => modText[m]), ...plain];
  return parts.join(apple ? '' : '+');
}

/** The recent-file position a command id names, or null. */
export function recentIndex(id: string): number | null {
  const m = /^recent_(\d+)$/.exec(id);
  return m ? Number(m[1]) : null;
}

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export type KeyAction =
  | { kind: 'zoom'; step: 1 | -1 | 0 }
  | { kind: 'command'; id: string }
  | { kind: 'escape' };

/** The window's shortcut table: what one key press does, or null when it is
 *  not a shortcut. Every action but Escape also prevents the browser's own. */
export function keyAction(e: KeyPress, ctx: { fileOpen: boolean; textEditing: boolean }): KeyAction | null {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (mod && !e.altKey && ctx.fileOpen && ['=', '+', '-', '0'].includes(key)) {
    return { kind: 'zoom', step: key === '0' ? 0 : key === '-' ? -1 : 1 };
  }
  if (mod && e.altKey && (key === 's' || e.code === 'KeyS')) return { kind: 'command', id: 'toggle_zones' };
  if (mod && e.altKey && (key === 'i' || e.code === 'KeyI')) return { kind: 'command', id: 'toggle_inspector' };
  if (mod && key === 'o') return { kind: 'command', id: 'open' };
  if (mod && key === 'e') return { kind: 'command', id: 'export' };
  if (mod && key === 'f' && ctx.fileOpen) return { kind: 'command', id: 'find' };
  if (mod && key === 'g' && ctx.fileOpen) return { kind: 'command', id: e.shiftKey ? 'find_prev' : 'find_next' };
  if (mod && key === 'z' && !ctx.textEditing) return { kind: 'command', id: e.shiftKey ? 'redo' : 'undo' };
  if (mod && key === ',') return { kind: 'command', id: 'settings' };
  if (key === 'escape') return { kind: 'escape' };
  return null;
}
