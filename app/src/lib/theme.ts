// The applied theme: the root element's data-theme attribute, from the
// setting and, for "system", the web view's colour-scheme preference.

export type ThemeSetting = 'system' | 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function isThemeSetting(value: unknown): value is ThemeSetting {
  return value === 'system' || value === 'light' || value === 'dark';
}

function systemPrefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
}

/** The theme a setting shows now: "light" or "dark". */
export function resolveTheme(setting: string): 'light' | 'dark' {
  if (setting === 'light' || setting === 'dark') return setting;
  return systemPrefersDark() ? 'dark' : 'light';
}

export function applyTheme(setting: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.dataset.theme = resolveTheme(setting);
}

/** Calls `onChange` whenever the system's dark preference changes; answers a
 *  function that stops listening. */
export function watchSystemScheme(onChange: () => void): () => void {
  if (typeof matchMedia !== 'function') return () => {};
  const query = matchMedia(DARK_QUERY);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
