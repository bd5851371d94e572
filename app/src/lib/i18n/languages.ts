// The interface's languages and the choice of the one in use.

/** The six languages, in the order every language picker shows them. */
export const LANGUAGES = ['it', 'en', 'es', 'fr', 'pt', 'de'] as const;
export type Language = (typeof LANGUAGES)[number];

/** English is what a missing text falls back to. */
export const FALLBACK_LANGUAGE: Language = 'en';

/** Dates follow one fixed regional locale per language; numbers and plural
 *  categories use the bare code. */
export const DATE_LOCALES: Record<Language, string> = {
  it: 'it-IT',
  en: 'en-GB',
  es: 'es-ES',
  fr: 'fr-FR',
  pt: 'pt-PT',
  de: 'de-DE',
};

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (LANGUAGES as readonly string[]).includes(value);
}

/** The language in use for a setting value ("system" or a code) and the
 *  browser's preferred languages (BCP 47 tags, most preferred first). */
export function resolveLanguage(setting: string, preferred: readonly string[]): Language {
  if (isLanguage(setting)) return setting;
  for (const tag of preferred) {
    const base = tag.split('-')[0].toLowerCase();
    if (isLanguage(base)) return base;
  }
  return FALLBACK_LANGUAGE;
}

/** The web view's preferred languages; empty where there is no browser. */
export function browserLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  if (navigator.languages && navigator.languages.length) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}
