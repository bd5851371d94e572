// The message formatter: placeholders and plural blocks over the platform's
// CLDR data (Intl). Written here rather than taken from a message-format
// library because the tables need three things such libraries do differently:
// a missing simple argument stays visible as written, plain numeric
// placeholders are localised, and apostrophes are ordinary characters (Italian
// and French texts are full of them).

import type { Language } from './languages';

export type MessageArgs = Readonly<Record<string, string | number | undefined | null>>;

const numberFormats = new Map<string, Intl.NumberFormat>();
const pluralRules = new Map<string, Intl.PluralRules>();

/** A number in the language's standard decimal format (at most 3 decimals). */
export function formatNumber(n: number, language: Language | string): string {
  let f = numberFormats.get(language);
  if (!f) {
    f = new Intl.NumberFormat(language, { maximumFractionDigits: 3 });
    numberFormats.set(language, f);
  }
  return f.format(n);
}

function pluralCategory(n: number, language: string): string {
  let r = pluralRules.get(language);
  if (!r) {
    r = new Intl.PluralRules(language, { type: 'cardinal' });
    pluralRules.set(language, r);
  }
  return r.select(n);
}

/** Index of the "}" that closes the brace opened at `open`, or -1. */
function matchingBrace(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === '{') depth++;
    else if (c === '}') {
      depth--;
      if (depth === 0) return i;
    }
  }
  return -1;
}

function isSpace(c: string): boolean {
  return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v';
}

/** Selector → branch, in the order given; a selector given twice keeps its
 *  last branch. Reading stops at the end, an empty selector or an unmatched
 *  brace. */
function readPluralOptions(options: string): Map<string, string> {
  const branches = new Map<string, string>();
  let i = 0;
  for (;;) {
    while (i < options.length && isSpace(options[i])) i++;
    let j = i;
    while (j < options.length && options[j] !== '{' && !isSpace(options[j])) j++;
    const selector = options.slice(i, j);
    if (!selector) break;
    const open = options.indexOf('{', j);
    if (open < 0) break;
    const close = matchingBrace(options, open);
    if (close < 0) break;
    branches.set(selector, options.slice(open + 1, close));
    i = close + 1;
  }
  return branches;
}

function selectPlural(options: string, n: number, args: MessageArgs, language: string): string {
  const branches = readPluralOptions(options);
  const chosen =
    branches.get('=' + String(n)) ?? branches.get(pluralCategory(n, language)) ?? branches.get('other') ?? '';
  const counted = chosen.split('#').join(formatNumber(n, language));
  return formatMessage(counted, args, language);
}

function present(args: MessageArgs, name: string): boolean {
  return Object.prototype.hasOwnProperty.call(args, name) && args[name] !== undefined && args[name] !== null;
}

/** Formats one template with named arguments in a language. */
export function formatMessage(template: string, args: MessageArgs = {}, language: Language | string = 'en'): string {
  let out = '';
  let i = 0;
  while (i < template.length) {
    const open = template.indexOf('{', i);
    if (open < 0) {
      out += template.slice(i);
      break;
    }
    out += template.slice(i, open);
    const close = matchingBrace(template, open);
    if (close < 0) {
      out += template.slice(open);
      break;
    }
    const inner = template.slice(open + 1, close);
    const comma = inner.indexOf(',');
    if (comma < 0) {
      const name = inner.trim();
      if (!present(args, name)) out += template.slice(open, close + 1);
      else {
        const value = args[name];
        out += typeof value === 'number' ? formatNumber(value, language) : String(value);
      }
    } else {
      const name = inner.slice(0, comma).trim();
      const rest = inner.slice(comma + 1);
      const second = rest.indexOf(',');
      const kind = (second < 0 ? rest : rest.slice(0, second)).trim();
      const value = present(args, name) ? args[name] : undefined;
      if (kind === 'plural' && typeof value === 'number') {
        out += selectPlural(second < 0 ? '' : rest.slice(second + 1), value, args, language);
      } else if (value !== undefined && value !== null) {
        out += String(value);
      }
    }
    i = close + 1;
  }
  return out;
}
