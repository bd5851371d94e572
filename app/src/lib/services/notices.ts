// The third-party notices viewer: the list lines of the notices file and the
// search over them.

export const TEXTS_HEADING = '== Licence texts';

export interface NoticeLine {
  kind: 'section' | 'component';
  text: string;
}

/** The list part of the notices text (everything before the licence texts):
 *  "== " lines are section headings, "- " lines components; other lines are
 *  not listed. */
export function noticeLines(text: string): NoticeLine[] {
  const end = text.indexOf(TEXTS_HEADING);
  const head = end < 0 ? text : text.slice(0, end);
  const out: NoticeLine[] = [];
  for (const line of head.split(/\r?\n/)) {
    if (line.startsWith('== ')) out.push({ kind: 'section', text: line.slice(3) });
    else if (line.startsWith('- ')) out.push({ kind: 'component', text: line.slice(2) });
  }
  return out;
}

/** The lines shown for a search: all of them for a blank search, else only
 *  components holding the search text in any case, without headings. */
export function filterNotices(lines: readonly NoticeLine[], search: string): NoticeLine[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...lines];
  return lines.filter((line) => line.kind === 'component' && line.text.toLowerCase().includes(needle));
}
