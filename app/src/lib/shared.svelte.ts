// The values every view shares: the settings document and what it chooses,
// the language in use, the update's progress, and counters that tell views to
// read a list again. They hold state only; the rules that change them live in
// the services (services/settings.ts).
import type { SettingsDocument, UpdateRecord } from './api/types';
import { browserLanguages, resolveLanguage, translate, type Language, type Translate } from './i18n';
import type { ThemeSetting } from './theme';
import { UserSizes } from './grid/sizes';

class Shared {
  settings = $state.raw<SettingsDocument | null>(null);
  theme = $state<ThemeSetting>('system');
  languageSetting = $state('system');
  lang = $state<Language>(resolveLanguage('system', browserLanguages()));
  /** Moved on when the recent files may have changed: the Open Recent menu asks again. */
  recentChanged = $state(0);
  /** Moved on when the jobs folder changed: views showing it read it again. */
  workspaceChanged = $state(0);
  updateAvailable = $state.raw<UpdateRecord | null>(null);
  installing = $state(false);
  installFailed = $state(false);

  get rememberRecent(): boolean {
    return this.settings?.privacy?.remember_recent_files === true;
  }
}

export const shared = new Shared();

/** The text of a message in the language in use. It reads the language each
 *  time, so a view or effect that calls it follows a change of language. */
export const t: Translate = (key, args) => translate(shared.lang, key, args);

/** Column widths and row heights set by hand, for the life of the page. */
export const userSizes = new UserSizes();

/** Puts the language resolved for a setting in use, on the page as well. */
export function applyLanguage(setting: string): void {
  const chosen = resolveLanguage(setting, browserLanguages());
  shared.lang = chosen;
  if (typeof document !== 'undefined') document.documentElement.lang = chosen;
}
