// The rules of the settings document: loading, saving and applying it, the
// theme and language choices, onboarding, and the daily update check.
import type { Api } from '../api/api';
import { insideShell, invoke, shellErrorText } from '../api/shell';
import type { SettingsDocument, UpdateRecord } from '../api/types';
import { applyLanguage, shared } from '../shared.svelte';
import { applyTheme, isThemeSetting, watchSystemScheme, type ThemeSetting } from '../theme';

/** The onboarding version of this interface. */
export const ONBOARDING_VERSION = 3;
const DAY_MS = 86_400_000;

export function applySettings(doc: SettingsDocument): void {
  const general = doc.general ?? {};
  const themeSetting = isThemeSetting(general.theme) ? general.theme : 'system';
  const language = typeof general.ui_language === 'string' ? general.ui_language : 'system';
  shared.settings = doc;
  shared.theme = themeSetting;
  shared.languageSetting = language;
  applyTheme(themeSetting);
  applyLanguage(language);
}

/** Sends a partial document; the stored document that comes back is applied.
 *  A failure applies nothing and goes to the caller. */
export async function saveSettings(api: Api, patch: SettingsDocument): Promise<void> {
  applySettings(await api.updateSettings(patch));
}

/** Shows the theme at once, then stores it; a refused save is not shown. */
export async function setTheme(api: Api, choice: ThemeSetting): Promise<void> {
  applyTheme(choice);
  shared.theme = choice;
  await saveSettings(api, { general: { theme: choice } }).catch(() => {});
}

export async function setLanguage(api: Api, choice: string): Promise<void> {
  applyLanguage(choice);
  shared.languageSetting = choice;
  await saveSettings(api, { general: { ui_language: choice } }).catch(() => {});
}

export async function setRememberRecent(api: Api, flag: boolean): Promise<void> {
  await saveSettings(api, { privacy: { remember_recent_files: flag } }).catch(() => {});
}

/** Re-applies the chosen theme whenever the system's preference changes, so
 *  "system" follows it at once; answers the function that stops. */
export function followSystemScheme(): () => void {
  return watchSystemScheme(() => applyTheme(shared.theme));
}

export function onboardingNeeded(doc: SettingsDocument | null): boolean {
  if (!doc) return false;
  const general = doc.general ?? {};
  return general.first_run_completed !== true || (general.onboarding_ack_version ?? 0) < ONBOARDING_VERSION;
}

export function finishOnboarding(api: Api): Promise<void> {
  return saveSettings(api, { general: { first_run_completed: true, onboarding_ack_version: ONBOARDING_VERSION } });
}

export function updateCheckDue(doc: SettingsDocument, now: Date): boolean {
  if (doc.updates?.check_automatically === false) return false;
  const text = doc.updates?.last_check;
  const last = typeof text === 'string' && text !== '' ? Date.parse(text) : NaN;
  if (Number.isNaN(last)) return true;
  const since = now.getTime() - last;
  return since >= DAY_MS || since < 0;
}

export type UpdateOutcome = 'found' | 'none' | 'not_configured' | 'unreachable';

export async function runUpdateCheck(api: Api, now: () => Date = () => new Date()): Promise<UpdateOutcome> {
  let outcome: UpdateOutcome;
  try {
    const reply = await invoke('check_update');
    shared.updateAvailable = reply ? (reply as UpdateRecord) : null;
    outcome = reply ? 'found' : 'none';
  } catch (error) {
    outcome = shellErrorText(error) === 'not_configured' ? 'not_configured' : 'unreachable';
  }
  if (outcome !== 'not_configured') {
    // The time of the check is stored, but the answer is not applied: the
    // check must not reset a theme or language chosen meanwhile.
    await api.updateSettings({ updates: { last_check: now().toISOString() } }).catch(() => {});
  }
  return outcome;
}

export async function dailyUpdateCheck(api: Api, doc: SettingsDocument, now: () => Date = () => new Date()): Promise<void> {
  if (!insideShell() || !updateCheckDue(doc, now())) return;
  await runUpdateCheck(api, now);
}

export async function installUpdate(): Promise<void> {
  shared.installing = true;
  shared.installFailed = false;
  try {
    await invoke('install_update');
  } catch {
    shared.installFailed = true;
  } finally {
    shared.installing = false;
  }
}
