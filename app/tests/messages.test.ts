import { describe, expect, it } from 'vitest';
import {
  formatDate,
  formatMessage,
  LANGUAGES,
  resolveLanguage,
  isMessageKey,
  TABLES,
  translate,
  translateDynamic,
  translator,
  type Language,
  type MessageArgs,
  type MessageKey,
} from '../src/lib/i18n';

const NNBSP = '\u202f';
const en = TABLES.en;

describe('formatMessage', () => {
  const cases: { name: string; template: string; args?: MessageArgs; lang: Language; want: string }[] = [
    { name: 'English one', template: en['app.cells'], args: { count: 1 }, lang: 'en', want: '1 cell' },
    { name: 'English zero takes other', template: en['app.cells'], args: { count: 0 }, lang: 'en', want: '0 cells' },
    { name: 'English grouping', template: en['app.cells'], args: { count: 1234 }, lang: 'en', want: '1,234 cells' },
    { name: 'French zero takes one', template: en['app.cells'], args: { count: 0 }, lang: 'fr', want: '0 cell' },
    { name: 'French 1.5 takes one', template: en['app.cells'], args: { count: 1.5 }, lang: 'fr', want: '1,5 cell' },
    { name: 'Portuguese zero takes one', template: en['app.cells'], args: { count: 0 }, lang: 'pt', want: '0 cell' },
    { name: 'Italian zero takes other', template: en['app.cells'], args: { count: 0 }, lang: 'it', want: '0 cells' },
    { name: 'French groups with a narrow space', template: '{n}', args: { n: 1234 }, lang: 'fr', want: `1${NNBSP}234` },
    { name: 'Spanish keeps four digits whole', template: '{n}', args: { n: 1234 }, lang: 'es', want: '1234' },
    { name: 'Spanish groups five digits', template: '{n}', args: { n: 12345 }, lang: 'es', want: '12.345' },
    { name: 'German decimal comma', template: '{n}', args: { n: 1234.5 }, lang: 'de', want: '1.234,5' },
    { name: 'at most three decimals', template: '{n}', args: { n: 1.23456 }, lang: 'en', want: '1.235' },
    {
      name: 'German groups both numbers',
      template: en['rs.done_many'],
      args: { count: 1234, total: 2000 },
      lang: 'de',
      want: '1.234 of 2.000 files restored',
    },
    { name: 'missing simple argument stays', template: en['about.version'], lang: 'en', want: 'Version {version}' },
    { name: 'missing argument keeps its spacing', template: 'a { name } b', lang: 'en', want: 'a { name } b' },
    { name: 'null counts as missing', template: '{x}', args: { x: null }, lang: 'en', want: '{x}' },
    { name: 'white space around a name', template: '{ who }!', args: { who: 'Ada' }, lang: 'en', want: 'Ada!' },
    {
      name: 'a text argument is never reformatted',
      template: en['error.E_INTERNAL'],
      args: { correlation_id: '1234' },
      lang: 'en',
      want: 'An unexpected error occurred. Reference code: 1234.',
    },
    {
      name: '# outside a plural block stays',
      template: en['ckp.lookup.text'],
      args: { zones: 'Names' },
      lang: 'en',
      want: 'They look up zone data (Names) in a column that is not in a zone, or the other way round: with fake values they would return #N/A. Add the linked column to the zones and the lookup keeps working.',
    },
    {
      name: 'placeholder inside a plural branch',
      template: en['ckp.residual.title'],
      args: { count: 2, part: 'Comments' },
      lang: 'en',
      want: 'Comments: 2 zone values pavilune cannot change',
    },
    {
      name: 'nested braces in the one branch',
      template: en['ckp.residual.title'],
      args: { count: 1, part: 'Comments' },
      lang: 'en',
      want: 'Comments: one zone value pavilune cannot change',
    },
    {
      name: '# arriving through an argument is kept',
      template: '{count, plural, one {# x {name}} other {# y {name}}}',
      args: { count: 2, name: '#1' },
      lang: 'en',
      want: '2 y #1',
    },
    { name: 'exact selector first', template: '{n, plural, =0 {none} one {one} other {#}}', args: { n: 0 }, lang: 'en', want: 'none' },
    { name: 'other as fallback', template: '{n, plural, few {few} other {# many}}', args: { n: 3 }, lang: 'en', want: '3 many' },
    { name: 'no usable branch shows nothing', template: '[{n, plural, one {x}}]', args: { n: 5 }, lang: 'en', want: '[]' },
    { name: 'a selector given twice keeps the last', template: '{n, plural, other {a} other {b}}', args: { n: 5 }, lang: 'en', want: 'b' },
    { name: 'plural without argument shows nothing', template: '[{n, plural, one {x} other {y}}]', lang: 'en', want: '[]' },
    { name: 'plural of a text shows the text', template: '{n, plural, one {x} other {y}}', args: { n: 'lots' }, lang: 'en', want: 'lots' },
    { name: 'other kinds insert plain text', template: '{n, number}', args: { n: 1234 }, lang: 'en', want: '1234' },
    { name: 'unmatched open brace keeps the rest', template: 'a {b} {c', args: { b: 'B' }, lang: 'en', want: 'a B {c' },
    { name: 'lone closing brace is text', template: 'a } {b}', args: { b: 1 }, lang: 'en', want: 'a } 1' },
    { name: "apostrophes are plain text", template: "l'{x}'s", args: { x: 'IA' }, lang: 'it', want: "l'IA's" },
  ];
  it.each(cases)('$name', ({ template, args, lang, want }) => {
    expect(formatMessage(template, args, lang)).toBe(want);
  });
});

describe('translate', () => {
  it.each([
    { lang: 'fr' as Language, n: 0, want: '0 cellule' },
    { lang: 'fr' as Language, n: 1, want: '1 cellule' },
    { lang: 'fr' as Language, n: 2, want: '2 cellules' },
    { lang: 'pt' as Language, n: 0, want: '0 célula' },
    { lang: 'de' as Language, n: 2000, want: '2.000 Zellen' },
    { lang: 'en' as Language, n: 1234, want: '1,234 cells' },
  ])('app.cells in $lang with $n', ({ lang, n, want }) => {
    expect(translate(lang, 'app.cells', { count: n })).toBe(want);
  });

  it('refuses a key no table holds at type-check time, and answers the key itself at run time', () => {
    // @ts-expect-error: a wrong key fails svelte-check (an unused directive would too)
    expect(translate('de', 'nope.missing', { count: 3 })).toBe('nope.missing');
  });

  it('checks a key built at run time against the tables', () => {
    expect(isMessageKey('phase.start')).toBe(true);
    expect(isMessageKey('phase.no_such_phase')).toBe(false);
    // Object's own names are no messages.
    expect(isMessageKey('toString')).toBe(false);
    const t = translator('fr');
    expect(translateDynamic(t, 'app.cells', { count: 2 })).toBe('2 cellules');
    expect(translateDynamic(t, 'phase.no_such_phase')).toBe('phase.no_such_phase');
  });

  it('formats an English fallback with the rules of the language in use', () => {
    const saved = TABLES.de['rs.done_many'];
    const table = TABLES.de as Record<string, string>;
    delete table['rs.done_many'];
    try {
      expect(translate('de', 'rs.done_many', { count: 1234, total: 2000 })).toBe('1.234 of 2.000 files restored');
    } finally {
      table['rs.done_many'] = saved;
    }
  });

  it('quotes the error texts of the code table', () => {
    expect(translate('en', 'error.E_KEY_WRONG_ORIGINAL_count', { reason: 'count', expected: 3, given: 2 })).toBe(
      'This Key is for 3 files: choose all 3 original files (you chose 2).',
    );
  });
});

/** Placeholder names and plural arguments of a template, as a sorted list. */
function shape(template: string): string[] {
  const names: string[] = [];
  const walk = (text: string) => {
    let i = 0;
    while (i < text.length) {
      const open = text.indexOf('{', i);
      if (open < 0) return;
      let depth = 0;
      let close = -1;
      for (let j = open; j < text.length; j++) {
        if (text[j] === '{') depth++;
        else if (text[j] === '}' && --depth === 0) {
          close = j;
          break;
        }
      }
      if (close < 0) return;
      const inner = text.slice(open + 1, close);
      const comma = inner.indexOf(',');
      if (comma < 0) names.push(inner.trim());
      else {
        const [name, kind] = inner.split(',').map((s) => s.trim());
        names.push(`${name}:${kind}`);
        let rest = inner.slice(inner.indexOf(',', comma + 1) + 1);
        // selector-branch pairs: record each selector, then look inside its branch
        for (let m = /^\s*([^\s{]+)\s*\{/.exec(rest); m; m = /^\s*([^\s{]+)\s*\{/.exec(rest)) {
          names.push(`@${m[1]}`);
          let d = 0;
          let end = -1;
          for (let j = m[0].length - 1; j < rest.length; j++) {
            if (rest[j] === '{') d++;
            else if (rest[j] === '}' && --d === 0) {
              end = j;
              break;
            }
          }
          if (end < 0) break;
          walk(rest.slice(m[0].length, end));
          rest = rest.slice(end + 1);
        }
      }
      i = close + 1;
    }
  };
  walk(template);
  return [...new Set(names)].sort();
}

describe('message tables', () => {
  const keys = Object.keys(en) as MessageKey[];

  it.each(LANGUAGES.map((lang) => ({ lang })))('$lang holds exactly the English keys', ({ lang }) => {
    const table = TABLES[lang];
    expect(keys.filter((k) => !(k in table))).toEqual([]);
    expect(Object.keys(table).filter((k) => !(k in en))).toEqual([]);
  });

  it.each(LANGUAGES.map((lang) => ({ lang })))('$lang uses the same placeholders and plural blocks', ({ lang }) => {
    const table = TABLES[lang];
    const differing = keys.filter((k) => JSON.stringify(shape(table[k])) !== JSON.stringify(shape(en[k])));
    expect(differing).toEqual([]);
  });

  it.each(LANGUAGES.map((lang) => ({ lang })))('$lang texts are one line of plain text', ({ lang }) => {
    const bad = Object.entries(TABLES[lang]).filter(([, v]) => v === '' || /[\n<>]/.test(v));
    expect(bad).toEqual([]);
  });

  // A translation that loses a whole sentence or the product's own words
  // still passes the placeholder check; these catch that.
  // A sentence ends with a full stop, a question or exclamation mark or an
  // ellipsis, and the next starts with a capital or the product name, which
  // is written in lower case. The tables' abbreviations ("e.g.", "z. B.")
  // end none.
  const sentences = (text: string) =>
    text
      .replace(/\{[^{}]*\}/g, 'xxx')
      .replace(/(^|[\s(])(?:e\.g|i\.e|z\. B|p\. ej|es|ex|etc)\./gu, '$1abbr')
      .split(/(?<=[\p{L}\p{N})”’»][.!?…])\s+(?=[\p{Lu}¿¡]|pavilune)/u)
      .filter((s) => /\p{L}/u.test(s)).length;

  it.each(LANGUAGES.filter((l) => l !== 'en').map((lang) => ({ lang })))('$lang keeps every sentence English has', ({ lang }) => {
    const table = TABLES[lang];
    const differing = keys.filter((k) => sentences(table[k]) !== sentences(en[k]));
    expect(differing.map((k) => `${k}: ${sentences(en[k])} → ${sentences(table[k])}`)).toEqual([]);
  });

  /** The product's words: English's form, and each language's one form. */
  const TERMS: { en: RegExp; own: Record<Language, RegExp> }[] = [
    {
      en: /morva double/i,
      own: { en: /morva double/i, it: /morva double/i, es: /morva double/i, fr: /morva double/i, pt: /morva double/i, de: /Morva-Double/ },
    },
    { en: /pavilune/, own: { en: /pavilune/, it: /pavilune/, es: /pavilune/, fr: /pavilune/, pt: /pavilune/, de: /pavilune/ } },
    { en: /\bKeys?\b/, own: { en: /\bKeys?\b/, it: /Chiav[ei]/, es: /Claves?/, fr: /Clés?/, pt: /Chaves?/, de: /Schlüssel/ } },
    { en: /Table\[Column\]/, own: Object.fromEntries(LANGUAGES.map((l) => [l, /Table\[Column\]/])) as Record<Language, RegExp> },
    { en: /INDIRECT\/OFFSET/, own: Object.fromEntries(LANGUAGES.map((l) => [l, /INDIRECT\/OFFSET/])) as Record<Language, RegExp> },
  ];

  it.each(LANGUAGES.map((lang) => ({ lang })))('$lang names the product terms English names', ({ lang }) => {
    const table = TABLES[lang];
    const missing = TERMS.flatMap((term) => keys.filter((k) => term.en.test(en[k]) && !term.own[lang].test(table[k])).map((k) => `${k} ${term.en}`));
    expect(missing).toEqual([]);
  });

  it.each([
    { lang: 'de' as Language, other: /Morva-Doppel|Morva[- ]Kopie/i },
    { lang: 'it' as Language, other: /doppi[oa] morva|copia morva/i },
  ])('$lang calls the anonymised copy by one word only', ({ lang, other }) => {
    expect(Object.entries(TABLES[lang]).filter(([, v]) => other.test(v)).map(([k]) => k)).toEqual([]);
  });

  it('keys are lower-case ASCII with a prefix, except the engine codes', () => {
    const bad = keys.filter((k) => !/^[a-z]+\.[a-z0-9_.]+$/.test(k) && !/^error\.E_[A-Z_]+(_[a-z_]+)?$/.test(k));
    expect(bad).toEqual([]);
  });

  it('names every language the same way in all tables', () => {
    for (const lang of LANGUAGES) {
      for (const named of LANGUAGES) expect(TABLES[lang][`lang.${named}`]).toBe(TABLES.en[`lang.${named}`]);
    }
    expect(LANGUAGES.map((l) => en[`lang.${l}`])).toEqual(['Italiano', 'English', 'Español', 'Français', 'Português', 'Deutsch']);
  });

  it('gives text_too_long its own message', () => {
    for (const lang of LANGUAGES) {
      expect(TABLES[lang]['error.E_INVALID_PLAN_text_too_long']).toBeTruthy();
      expect(TABLES[lang]['error.E_INVALID_PLAN_text_too_long']).not.toBe(TABLES[lang]['error.E_INVALID_PLAN']);
    }
  });
});

describe('resolveLanguage', () => {
  it.each([
    { setting: 'system', preferred: ['pt-BR', 'en-US'], want: 'pt' },
    { setting: 'system', preferred: ['nl'], want: 'en' },
    { setting: 'system', preferred: ['nl-BE', 'FR-ca'], want: 'fr' },
    { setting: 'system', preferred: [], want: 'en' },
    { setting: 'de', preferred: ['it-IT'], want: 'de' },
    { setting: 'xx', preferred: ['es'], want: 'es' },
  ])('$setting with $preferred', ({ setting, preferred, want }) => {
    expect(resolveLanguage(setting, preferred)).toBe(want);
  });
});

describe('formatDate', () => {
  const when = new Date(2025, 11, 15, 21, 31);
  it.each([
    { lang: 'en' as Language, withTime: false, want: '15 Dec 2025' },
    { lang: 'en' as Language, withTime: true, want: '15 Dec 2025, 21:31' },
    { lang: 'de' as Language, withTime: false, want: '15.12.2025' },
  ])('$lang time=$withTime', ({ lang, withTime, want }) => {
    expect(formatDate(lang, when, withTime)).toBe(want);
  });

  it('is empty for a date it cannot read', () => {
    expect(formatDate('en', 'not a date')).toBe('');
  });
});
