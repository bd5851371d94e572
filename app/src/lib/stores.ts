// The shared observable values every view reads. They hold state only; the
// rules that change them live in the services (services/settings.ts).
import { derived, writable } from 'svelte/store';
import type { SettingsDocument } from './api/types';
import { browserLanguages, resolveLanguage, translator, type Language, type Translate } from './i18n';
import type { ThemeSetting } from './theme';
import { UserSizes } from './grid/sizes';

export type { SettingsDocument } from './api/types';

export interface UpdateRecord {
  version: string;
  notes?: string;
  [other: string]: unknown;
}

export const settings = writable<SettingsDocument | null>(null);
export const theme = writable<ThemeSetting>('system');
export const languageSetting = writable<string>('system');
export const lang = writable<Language>(resolveLanguage('system', browserLanguages()));
export const t = derived<typeof lang, Translate>(lang, ($lang) => translator($lang));
export const rememberRecent = derived(settings, ($s) => $s?.privacy?.remember_recent_files === true);
export const recentChanged = writable(0);
export const workspaceChanged = writable(0);
export const updateAvailable = writable<UpdateRecord | null>(null);
export const installing = writable(false);
export const installFailed = writable(false);
/** Column widths and row heights set by hand, for the life of the page. */
export const userSizes = new UserSizes();

/** Puts the language resolved for a setting in use, on the page as well. */
export function applyLanguage(setting: string): void {
  const chosen = resolveLanguage(setting, browserLanguages());
  lang.set(chosen);
  if (typeof document !== 'undefined') document.documentElement.lang = chosen;
}
