// The main window's state, one part per concern, and the wiring between the
// parts. Views read the parts' fields and call their methods; nothing here
// touches the page. Parts know only the parts below them: when a file or the
// place shown changes, a part says so through a hook, and the hooks below say
// what the other parts do then.
import type { Api } from '../../api/api';
import type { Language, Translate } from '../../i18n';
import { Banners } from './banners.svelte';
import { PreExportCheck } from './check.svelte';
import { Commands } from './commands';
import { Dialogs } from './dialogs.svelte';
import { Exports } from './exports.svelte';
import { Files } from './files.svelte';
import { FromCheck } from './from-check';
import { Layout } from './layout.svelte';
import { LinkedFiles } from './linked.svelte';
import { Pivots } from './pivots.svelte';
import { RecentWork, type RecentList } from './recent.svelte';
import { InspectorSamples } from './samples.svelte';
import { Tabs } from './tabs.svelte';
import { UnsavedFlag } from './unsaved';
import { ZoneEditor } from './zones.svelte';

export { CHECK_DELAY_MS } from './check.svelte';
export { LINKED_DELAY_MS } from './linked.svelte';
export { SAMPLES_DELAY_MS } from './samples.svelte';
export { INSPECTOR_WIDTH, Layout, ZONES_WIDTH } from './layout.svelte';
export type { Then } from './dialogs.svelte';
export type { ExportResult } from './exports.svelte';
export type { RecentList } from './recent.svelte';

export type WindowApi = Pick<
  Api,
  | 'openPath'
  | 'upload'
  | 'open'
  | 'closeFile'
  | 'forget'
  | 'recent'
  | 'clearRecent'
  | 'jobs'
  | 'workspace'
  | 'reveal'
  | 'reopenJob'
  | 'jobSecret'
  | 'pivots'
  | 'pivotRows'
  | 'check'
  | 'samples'
  | 'crossCheck'
  | 'updateSettings'
  | 'download'
>;

export interface WindowDeps {
  api: WindowApi;
  /** Whether the page runs inside the desktop shell. */
  inside: () => boolean;
  /** A shell command; only called inside the shell. */
  invoke: (command: string, args?: unknown) => Promise<unknown>;
  t: () => Translate;
  lang: () => Language;
  errorText: (error: unknown) => string;
  now?: () => number;
  storage?: () => Storage | null | undefined;
  /** Opens the browser's file input (outside the shell). */
  pickInBrowser?: (add: boolean) => void;
  /** Saves a downloaded result (the shell's dialog, or a browser download). */
  saveBlob?: (blob: Blob, name: string) => Promise<unknown>;
  /** Undo, redo or select-all for a focused text field: true when the field
   *  took the command, which then leaves the zones alone. */
  fieldCommand?: (id: 'undo' | 'redo' | 'select_all') => boolean;
  /** Called with the recent list whenever it is asked again. */
  recentChanged?: (recent: RecentList) => void;
}

export interface WindowParts {
  readonly banners: Banners;
  readonly layout: Layout;
  readonly dialogs: Dialogs;
  readonly tabs: Tabs;
  readonly exports: Exports;
  readonly pivots: Pivots;
  readonly zones: ZoneEditor;
  readonly linked: LinkedFiles;
  readonly check: PreExportCheck;
  readonly samples: InspectorSamples;
  readonly recent: RecentWork;
  readonly files: Files;
  readonly fromCheck: FromCheck;
  readonly commands: Commands;
  readonly unsavedFlag: UnsavedFlag;
  /** The window goes away: timers stop and the shell may close it. */
  teardown(): void;
}

export function composeWindow(deps: WindowDeps): WindowParts {
  const { api, inside, invoke, lang } = deps;
  const now = deps.now ?? (() => Date.now());
  const banners = new Banners(deps.errorText);
  const layout = new Layout({ api, storage: deps.storage ?? (() => null) });
  const dialogs = new Dialogs();
  const tabs = new Tabs({
    now,
    // The inspector and the find bar belong to the file left.
    switched: () => {
      layout.inspectorShown = false;
      layout.findShown = false;
      pivots.askTotal();
    },
    sheetShown: () => pivots.askTotal(),
  });
  const exports = new Exports({ api, tabs, banners, saveBlob: deps.saveBlob });
  const pivots = new Pivots({ api, tabs, exports, banners });
  const zones = new ZoneEditor({ tabs, pivots, layout, dialogs });
  const linked = new LinkedFiles({ api, tabs, errorText: deps.errorText });
  const check = new PreExportCheck({ api, tabs, linked, pivots, dialogs, banners, lang });
  const samples = new InspectorSamples({ api, tabs, layout, dialogs, lang });
  const recent = new RecentWork({ api, inside, changed: deps.recentChanged });
  const files = new Files({
    api,
    inside,
    invoke,
    t: deps.t,
    pickInBrowser: deps.pickInBrowser,
    tabs,
    dialogs,
    banners,
    recent,
    exports,
    hooks: {
      // A new file starts with its panels closed and is checked afresh.
      added: (inv) => {
        layout.inspectorShown = false;
        layout.zonesShown = false;
        layout.findShown = false;
        dialogs.acknowledged = false;
        dialogs.check = false;
        pivots.ask(inv.fid);
      },
      closed: (fid) => {
        exports.fileClosed(fid);
        layout.inspectorShown = false;
        linked.afterClose();
      },
      cleared: () => {
        exports.reset();
        layout.inspectorShown = false;
        layout.findShown = false;
        dialogs.export = false;
        dialogs.check = false;
        check.stop();
        linked.reset();
        samples.reset();
      },
    },
  });
  const fromCheck = new FromCheck({ tabs, dialogs, zones, files });
  const commands = new Commands({ now, fieldCommand: deps.fieldCommand, tabs, layout, dialogs, zones, check, files, recent });
  const unsavedFlag = new UnsavedFlag({ inside, invoke });
  return {
    banners,
    layout,
    dialogs,
    tabs,
    exports,
    pivots,
    zones,
    linked,
    check,
    samples,
    recent,
    files,
    fromCheck,
    commands,
    unsavedFlag,
    teardown() {
      check.stop();
      linked.stop();
      samples.stop();
      unsavedFlag.release();
    },
  };
}
