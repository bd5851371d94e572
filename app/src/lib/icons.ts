// The interface's line icons, drawn on a 24-unit grid and stroked in the
// current text colour. Each is a list of SVG path data.

export const ICON_PATHS = {
  info: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Z', 'M12 11v6', 'M12 7.5v.5'],
  search: ['M10.5 17a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13Z', 'm15.5 15.5 5 5'],
  home: ['M3.5 11 12 4l8.5 7', 'M5.5 9.5V20h13V9.5', 'M10 20v-5h4v5'],
  grid: ['M4 4h16v16H4Z', 'M4 9.5h16', 'M4 14.5h16', 'M9.5 4v16', 'M14.5 4v16'],
  shield: ['M12 3 4.5 6v5.5c0 4.5 3.2 8 7.5 9.5 4.3-1.5 7.5-5 7.5-9.5V6Z'],
  compare: ['M4 5h6.5v14H4Z', 'M13.5 5H20v14h-6.5Z', 'M12 3v18'],
  gear: [
    'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z',
    'M19.4 13.5a7.6 7.6 0 0 0 0-3l2-1.6-2-3.4-2.4 1a7.5 7.5 0 0 0-2.6-1.5L14 2.5h-4l-.4 2.5A7.5 7.5 0 0 0 7 6.5l-2.4-1-2 3.4 2 1.6a7.6 7.6 0 0 0 0 3l-2 1.6 2 3.4 2.4-1a7.5 7.5 0 0 0 2.6 1.5l.4 2.5h4l.4-2.5a7.5 7.5 0 0 0 2.6-1.5l2.4 1 2-3.4Z',
  ],
  'sidebar-left': ['M3.5 4.5h17v15h-17Z', 'M9 4.5v15'],
  'sidebar-right': ['M3.5 4.5h17v15h-17Z', 'M15 4.5v15'],
  plus: ['M12 5v14', 'M5 12h14'],
  close: ['m6 6 12 12', 'M18 6 6 18'],
  file: ['M6 3h8l4 4v14H6Z', 'M14 3v4h4'],
  check: ['m5 12.5 4.5 4.5L19 7.5'],
  trash: ['M4 7h16', 'M9.5 7V4.5h5V7', 'M6.5 7l1 13h9l1-13', 'M10 11v5.5', 'M14 11v5.5'],
  folder: ['M3 6.5V19h18V8.5h-9L10 6H3.5Z'],
  key: ['M8 15.5a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7Z', 'M11.5 12H21', 'M18 12v3', 'M15 12v2'],
  restore: ['M4.5 12a7.5 7.5 0 1 0 2.2-5.3', 'M4 4v4.5h4.5', 'M12 8v4l3 2'],
  doc: ['M6 3h8l4 4v14H6Z', 'M14 3v4h4', 'M9 12h6', 'M9 15.5h6', 'M9 9h2'],
  chat: ['M4 5h16v11H10l-4.5 3.5V16H4Z', 'M8 9.5h8', 'M8 12.5h5'],
  copy: ['M8.5 8.5h11v11h-11Z', 'M15.5 8.5V4.5h-11v11h4'],
  'shield-file': ['M12 3 4.5 6v5.5c0 4.5 3.2 8 7.5 9.5 4.3-1.5 7.5-5 7.5-9.5V6Z', 'M9.5 8.5h3.5l1.5 1.5v5h-5Z'],
} as const;

export type IconName = keyof typeof ICON_PATHS;
