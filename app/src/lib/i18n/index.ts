// Texts of the interface: lookup in the language's table, English fallback,
// formatting, and dates.
import { formatMessage, type MessageArgs } from './format';
import { DATE_LOCALES, FALLBACK_LANGUAGE, type Language } from './languages';
import { TABLES } from './tables';

export { formatMessage, formatNumber, type MessageArgs } from './format';
export * from './languages';
export { TABLES } from './tables';

export type Translate = (key: string, args?: MessageArgs) => string;

/** The text of `key` in a language; the English template when the language's
 *  table lacks it (still formatted with the language's rules); the key itself
 *  when no table has it. */
export function translate(language: Language, key: string, args?: MessageArgs): string {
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
