// Texts of the interface: lookup in the language's table, English fallback,
// formatting, and dates.
import { formatMessage, type MessageArgs } from './format';
import { DATE_LOCALES, FALLBACK_LANGUAGE, type Language } from './languages';
import { TABLES, type MessageKey } from './tables';

export { formatMessage, formatNumber, type MessageArgs } from './format';
export * from './languages';
export { TABLES, type MessageKey, type Messages } from './tables';

/** The text of a message key. Keys are checked by the type checker: a key
 *  built at run time (from an engine code) goes through isMessageKey first. */
export type Translate = (key: MessageKey, args?: MessageArgs) => string;

/** Whether a key built at run time names a message. */
export function isMessageKey(key: string): key is MessageKey {
  return Object.hasOwn(TABLES[FALLBACK_LANGUAGE], key);
}

/** The text of a key built at run time from the engine's words (a phase, a
 *  step, a code, a reason), which the type checker cannot see: a key the
 *  tables lack comes back as it is, so a caller can tell it apart. */
export function translateDynamic(t: Translate, key: string, args?: MessageArgs): string {
  return isMessageKey(key) ? t(key, args) : key;
}

/** The text of `key` in a language; the English template when the language's
 *  table lacks it (still formatted with the language's rules); the key itself
 *  when no table has it. */
export function translate(language: Language, key: MessageKey, args?: MessageArgs): string {
  const template = TABLES[language]?.[key] ?? TABLES[FALLBACK_LANGUAGE][key];
  if (template === undefined) return key;
  return formatMessage(template, args ?? {}, language);
}

export function translator(language: Language): Translate {
  return (key, args) => translate(language, key, args);
}

const dateFormats = new Map<string, Intl.DateTimeFormat>();

/** A date in the language's date locale, CLDR medium style, plus the short
 *  time style when asked; empty when the date cannot be read. */
export function formatDate(language: Language, date: Date | string | number, withTime = false): string {
  const d = date instanceof Date ? date : new Date(date);
  if (Number.isNaN(d.getTime())) return '';
  const id = language + (withTime ? '+t' : '');
  let f = dateFormats.get(id);
  if (!f) {
    f = new Intl.DateTimeFormat(DATE_LOCALES[language], withTime ? { dateStyle: 'medium', timeStyle: 'short' } : { dateStyle: 'medium' });
    dateFormats.set(id, f);
  }
  return f.format(d);
}
