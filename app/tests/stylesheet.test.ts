import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

/** Where the flat style sheet stops being flat: a block opened inside a
 *  style rule (the browser reads it as a nested rule, which silently turns
 *  every later selector into a descendant of the unclosed one), a stray
 *  closing brace, or blocks left open at the end. At-rules (@media,
 *  @keyframes, @supports) may hold blocks. */
function structureFaults(css: string): string[] {
  const faults: string[] = [];
  const stack: { atRule: boolean; line: number }[] = [];
  let line = 1;
  let head = '';
  for (let i = 0; i < css.length; i++) {
    const ch = css[i];
    if (ch === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2);
      const stop = end < 0 ? css.length : end + 2;
      line += css.slice(i, stop).split('\n').length - 1;
      i = stop - 1;
      continue;
    }
    if (ch === '"' || ch === "'") {
      const end = css.indexOf(ch, i + 1);
      i = end < 0 ? css.length : end;
      continue;
    }
    if (ch === '\n') line++;
    if (ch === '{') {
      const selector = head.trim();
      const parent = stack.at(-1);
      if (parent && !parent.atRule) faults.push(`line ${line}: "${selector}" inside the rule opened on line ${parent.line}`);
      stack.push({ atRule: selector.startsWith('@'), line });
      head = '';
    } else if (ch === '}') {
      if (!stack.pop()) faults.push(`line ${line}: a closing brace without a block`);
      head = '';
    } else if (ch === ';') {
      head = '';
    } else {
      head += ch;
    }
  }
  for (const open of stack) faults.push(`line ${open.line}: a block never closed`);
  return faults;
}

const STYLES = new URL('../src/styles/', import.meta.url);
const sheet = (name: string) => readFileSync(new URL(name, STYLES), 'utf8');
const sheets = readdirSync(STYLES).filter((name) => name.endsWith('.css'));

/** The sheets an entry imports, in order. */
const imports = (css: string) => [...css.matchAll(/^@import '\.\/([\w-]+\.css)';$/gm)].map((m) => m[1]);

describe('the style sheet', () => {
  it.each(sheets)('%s is flat: every rule at the top or inside an at-rule, every block closed', (name) => {
    const css = sheet(name);
    expect(css.length).toBeGreaterThan(0);
    expect(structureFaults(css)).toEqual([]);
  });

  it('imports every area once from app.css, all but the bench page\'s own sheet', () => {
    const entry = imports(sheet('app.css'));
    expect(entry.length).toBeGreaterThan(10);
    expect(new Set(entry).size).toBe(entry.length);
    expect([...entry, 'app.css', 'bench.css'].sort()).toEqual([...sheets].sort());
    // The areas read the tokens, and nothing may outrank reduced motion.
    expect(entry[0]).toBe('tokens.css');
    expect(entry.at(-1)).toBe('motion.css');
    // An imported sheet imports nothing itself: the order is all here.
    for (const name of entry) expect(imports(sheet(name))).toEqual([]);
  });

  it.each([
    { name: 'rules in media queries and keyframes', css: '@media (max-width: 9px) {\n a { b: c; }\n}\n@keyframes k { from { o: 0 } to { o: 1 } }', want: [] },
    { name: 'braces in comments and strings', css: '/* { */ a::after { content: "}"; }', want: [] },
    {
      name: 'a rule that lost its body and its brace',
      css: '.a {\n.b {\n  c: d;\n}\n',
      want: ['line 2: ".b" inside the rule opened on line 1', 'line 1: a block never closed'],
    },
    { name: 'a stray closing brace', css: 'a { b: c; }\n}', want: ['line 2: a closing brace without a block'] },
  ])('the check finds $name', ({ css, want }) => {
    expect(structureFaults(css)).toEqual(want);
  });
});
