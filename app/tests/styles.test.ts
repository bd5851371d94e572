// The style sheet is plain CSS without nesting: a rule left open (a merge
// that dropped a closing brace, say) makes every later rule a nested one, and
// whole views lose their styles without any build error.
// @ts-ignore -- the project carries no Node type declarations; vitest runs in Node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// Read from disk: an import of the sheet would go through the CSS pipeline,
// which the tests turn off.
const sheet = (readFileSync as (path: URL, encoding: 'utf8') => string)(new URL('../src/styles/app.css', import.meta.url), 'utf8');

/** Style rules opened inside another style rule (at-rules may hold rules),
 *  then the rules never closed. */
function misplacedRules(css: string): string[] {
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const open: string[] = [];
  const found: string[] = [];
  let prelude = '';
  for (const ch of plain) {
    if (ch === '{') {
      const selector = prelude.trim().replace(/\s+/g, ' ');
      const parent = open.at(-1);
      if (parent !== undefined && !parent.startsWith('@')) found.push(`${selector} inside ${parent}`);
      open.push(selector);
      prelude = '';
    } else if (ch === '}') {
      open.pop();
      prelude = '';
    } else if (ch === ';') {
      prelude = '';
    } else {
      prelude += ch;
    }
  }
  return [...found, ...open.map((selector) => `${selector} never closed`)];
}

describe('style sheet', () => {
  it('closes every rule before the next one begins', () => {
    expect(misplacedRules(sheet)).toEqual([]);
  });

  it.each([
    ['.a {\n  color: red;\n.b {\n  color: blue;\n}\n', ['.b inside .a', '.a never closed']],
    ['@media (max-width: 820px) {\n  .a { color: red; }\n}\n.b { color: blue; }\n', []],
    ['/* .a { */\n.b { color: blue; }\n', []],
  ])('tells a rule left open from rules inside an at-rule: %j', (css, expected) => {
    expect(misplacedRules(css)).toEqual(expected);
  });
});
