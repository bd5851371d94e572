// The main window's state and rules: the open files and the active one, every
// command however it arrives, opening and closing files, the notices, the
// dialog flags, the zone operations on the active file, the pre-export check
// while the Check panel is open and the inspector's samples. Views read the
// fields and call the methods; nothing here touches the page.
import type { Api } from '../api/api';
import type { ColumnTarget, Inventory, JobRecord, RangeTarget } from '../api/types';
import type { Language, Translate } from '../i18n';
import { loadZoom, saveZoom, snapZoom, zoomStep } from '../grid/zoom';
import { checkPoints, isSettled, type CheckReply } from '../zones/checks';
import { ZoneHistory } from '../zones/history';
import {
  addListedColumns,
  addPivotColumns,
  addUncoveredSuggested,
  applyProfile,
  completePivotColumns,
  createFromSelection,
  parseA1,
  removePivotColumns,
  removeSelection,
  selectedPivotColumns,
  toggleColumn,
  chooseHeaderRow,
  updateZone,
  wholeColumns,
  zonePlan,
  zonePlanOf,
  pivotZoned,
  type Cell,
  type CellRect,
  type PivotMap,
  type ProfileZone,
  type Zone,
  type ZoneChange,
} from '../zones/model';
import {
  activeAfterClose,
  anyChanged,
  firstSheet,
  isChanged,
  newDocState,
  planKeyOf,
  summarise,
  zonesJson,
  type DocState,
  type DocSummary,
  type SamplePair,
  type SavedFileState,
} from './documents';
import { CommandGate, recentIndex } from './menu';
import { itemName, OpenFailure, openFailureText, openItems, openRegistered, type OpenItem, type OpeningDeps, type OpenProgress } from './opening';

export const CHECK_DELAY_MS = 350;
export const LINKED_DELAY_MS = 400;
export const SAMPLES_DELAY_MS = 350;
export const ZONES_WIDTH = { initial: 240, min: 180, max: 480 };
export const INSPECTOR_WIDTH = { initial: 280, min: 220, max: 520 };

/** What a confirmation asks before acting. */
export type Then = 'quit' | 'close' | 'pick' | { tab: number };

export interface SavedJob {
  job: Partial<JobRecord> & { id: string; name: string };
  path: string;
  folder: string;
}

export interface ExportResult {
  report: boolean;
  key: boolean;
  saved: SavedJob | null;
}

/** The dialogs of the window; each flag is independent of the others. */
export interface DialogFlags {
  check: boolean;
  export: boolean;
  /** The Export dialog's two-way "checked" flag; reset whenever a file is added. */
  acknowledged: boolean;
  settings: boolean;
  about: boolean;
  aboutNotices: boolean;
  aboutFromSettings: boolean;
  restore: boolean;
  qa: boolean;
  qaJob: SavedJob | null;
  profiles: boolean;
  clear: boolean;
  clearAll: boolean;
  update: boolean;
}

const closedDialogs = (): DialogFlags => ({
  check: false,
  export: false,
  acknowledged: false,
  settings: false,
  about: false,
  aboutNotices: false,
  aboutFromSettings: false,
  restore: false,
  qa: false,
  qaJob: null,
  profiles: false,
  clear: false,
  clearAll: false,
  update: false,
});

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

export interface RecentList {
  enabled: boolean;
  files: { path: string; name: string }[];
}

/** A zone plan in the request shapes of the engine's routes. */
function targets(zones: readonly Zone[]): { columns: ColumnTarget[]; ranges: RangeTarget[] } {
  const plan = zonePlan(zones);
  return { columns: plan.columns.map((c) => ({ ...c })), ranges: plan.ranges.map((r) => ({ ...r })) };
}

export class MainWindowState {
  // ------------------------------------------------------------ open files
  docs = $state.raw<DocState[]>([]);
  active = $state(0);
  opening = $state(false);
  progress = $state.raw<OpenProgress | null>(null);
  /** The password prompt while one is asked: its error text. */
  password = $state.raw<{ error: string | null } | null>(null);
  holdingFid: string | null = null;
  error = $state('');

  // ------------------------------------------------------------ workbench
  zonesShown = $state(false);
  inspectorShown = $state(false);
  findShown = $state(false);
  zonesWidth = $state(ZONES_WIDTH.initial);
  inspectorWidth = $state(INSPECTOR_WIDTH.initial);
  zoom = $state(1);
  reveal = $state.raw<{ row: number; col: number; n: number } | null>(null);
  view = $state<'original' | 'morva'>('original');
  exported = $state.raw<string[]>([]);
  pivots = $state.raw<Record<string, PivotMap[]>>({});
  pivotTotals = $state.raw<Record<string, number>>({});
  linked = $state.raw<{
    result: Record<string, { sheet: string; col: number }[]> | null;
    asked: string;
    finished: string;
    /** Why the last linked-files check failed; it stays pending meanwhile. */
    error?: string | null;
  }>({
    result: null,
    asked: '',
    finished: '',
  });
  inspectorSamples = $state.raw<{ key: string; pairs: SamplePair[] | null | undefined }>({ key: '', pairs: undefined });
  /** Asks the grid to take the keyboard focus (a counter the view watches). */
  focusGrid = $state(0);

  // ------------------------------------------------------------ dialogs and notices
  dialogs = $state<DialogFlags>(closedDialogs());
  confirm = $state.raw<Then | null>(null);
  exportResult = $state.raw<ExportResult | null>(null);
  lastSaved = $state.raw<SavedJob | null>(null);
  currentJob = $state.raw<{ id: string; name: string } | null>(null);
  reopenNotice = $state<'reopened' | 'new_fakes' | null>(null);
  settingsReset = $state(false);
  staleFolders = $state(0);
  updateDismissed = $state(false);
  recent = $state.raw<RecentList | null>(null);
  homeJobs = $state.raw<JobRecord[]>([]);

  readonly history = new ZoneHistory();
  readonly gate = new CommandGate();
  private readonly checkTimers = new Map<string, { key: string; timer: ReturnType<typeof setTimeout> }>();
  private linkedTimer: ReturnType<typeof setTimeout> | null = null;
  private samplesTimer: ReturnType<typeof setTimeout> | null = null;
  private passwordAnswer: ((value: string | null) => void) | null = null;
  private sentUnsaved: boolean | null = null;
  private pivotsAsked = new Set<string>();
  private totalsAsked = new Set<string>();
  private readonly now: () => number;

  constructor(private readonly deps: WindowDeps) {
    this.now = deps.now ?? (() => Date.now());
    this.zoom = loadZoom(deps.storage ?? (() => null));
  }

  /** The text shown for a failure. */
  describe(error: unknown): string {
    return this.deps.errorText(error);
  }

  // ------------------------------------------------------------ derived values

  get doc(): DocState | undefined {
    return this.docs[this.active];
  }
  get fileOpen(): boolean {
    return this.docs.length > 0;
  }
  get unsaved(): boolean {
    return anyChanged(this.docs);
  }
  get anyZones(): boolean {
    return this.docs.some((d) => d.zones.length > 0);
  }
  get morvaShown(): boolean {
    const d = this.doc;
    return this.view === 'morva' && !!d && this.exported.includes(d.inv.fid);
  }
  get summaries(): DocSummary[] {
    const language = this.deps.lang();
    return this.docs.map((d) => summarise(d, this.pivots[d.inv.fid] ?? [], language));
  }
  get linkedKey(): string {
    return JSON.stringify(this.docs.map((d) => ({ fid: d.inv.fid, ...zonePlan(d.zones) })));
  }
  get linkedCurrent(): boolean {
    return this.docs.length < 2 || this.linked.finished === this.linkedKey;
  }
  get openPoints(): number {
    const several = this.docs.length > 1;
    const current = this.linkedCurrent;
    return this.summaries.reduce((sum, s) => {
      const points = checkPoints({
        zones: s.zones,
        inventory: s.inv,
        pivots: s.pivots,
        check: s.check,
        samples: s.sheetProposals ? { sheets: s.sheetProposals } : null,
        uncovered: s.uncovered,
        unvisited: s.unvisited,
        cross: current ? (this.linked.result?.[s.inv.fid] ?? []) : [],
        severalFiles: several,
      });
      return sum + points.filter((p) => !isSettled(p, s.confirmed, s.cleanChoice)).length;
    }, 0);
  }
  get checkPending(): boolean {
    return this.summaries.some((s) => !s.fresh) || !this.linkedCurrent;
  }
  get checkStale(): boolean {
    return this.checkPending && this.docs.some((d) => d.check !== null);
  }

  // ------------------------------------------------------------ updating files

  /** Replaces the active file's state; the view re-reads it. */
  patchActive(change: (d: DocState) => DocState): void {
    this.patchAt(this.active, change);
  }

  patchAt(index: number, change: (d: DocState) => DocState): void {
    const d = this.docs[index];
    if (!d) return;
    const next = change(d);
    if (next === d) return;
    const list = [...this.docs];
    list[index] = next;
    this.docs = list;
  }

  /** The active file's zones become `next`; a real change is one undo step. */
  setZones(next: readonly Zone[], record = true): void {
    const d = this.doc;
    if (!d || next === d.zones) return;
    if (record) this.history.record(d.inv.fid, d.zones);
    const activeZone = d.activeZone && next.some((z) => z.id === d.activeZone) ? d.activeZone : null;
    if (!activeZone) this.inspectorShown = false;
    this.patchActive((x) => ({ ...x, zones: next, activeZone }));
  }

  setSelection(selection: CellRect[]): void {
    this.patchActive((d) => (d.selection === selection ? d : { ...d, selection }));
  }

  setCursor(cursor: Cell): void {
    this.patchActive((d) => (d.cursor.row === cursor.row && d.cursor.col === cursor.col ? d : { ...d, cursor }));
  }

  switchTo(index: number): void {
    if (index === this.active || index < 0 || index >= this.docs.length) return;
    this.active = index;
    this.inspectorShown = false;
    this.findShown = false;
    this.askPivotTotal();
  }

  // ------------------------------------------------------------ the shell's flag

  /** Tells the shell whether closing the window would lose work; sent once
   *  at creation and again on every change. */
  reportUnsaved(value: boolean): void {
    if (!this.deps.inside() || this.sentUnsaved === value) return;
    this.sentUnsaved = value;
    this.deps.invoke('set_unsaved', { value }).catch(() => {});
  }

  /** The window goes away (a crashed engine tears it down too): nothing then
   *  listens to the shell's close request, so the shell must not refuse to
   *  close the window any longer. */
  teardown(): void {
    this.stopTimers();
    if (this.deps.inside() && this.sentUnsaved !== false) {
      this.sentUnsaved = false;
      this.deps.invoke('set_unsaved', { value: false }).catch(() => {});
    }
  }

  private stopTimers(): void {
    for (const w of this.checkTimers.values()) clearTimeout(w.timer);
    this.checkTimers.clear();
    if (this.linkedTimer) clearTimeout(this.linkedTimer);
    if (this.samplesTimer) clearTimeout(this.samplesTimer);
    this.linkedTimer = this.samplesTimer = null;
  }

  // ------------------------------------------------------------ commands

  /** The one entry for menu choices and keyboard commands. */
  command(id: string): void {
    if (!this.gate.arrive(id, this.now())) return;
    this.run(id);
  }

  /** Command effects without the repeat filter (buttons call these directly). */
  run(id: string): void {
    const open = this.fileOpen;
    const index = recentIndex(id);
    if (index !== null) {
      const entry = this.recent?.files[index];
      if (entry) void this.openList([entry.path], open);
      return;
    }
    switch (id) {
      case 'recent_enable':
        this.dialogs.settings = true;
        return;
      case 'recent_clear':
        void this.deps.api
          .clearRecent()
          .catch(() => {})
          .then(() => this.refreshRecent());
        return;
      case 'open':
        this.pickFiles(open);
        return;
      case 'home':
        if (open) this.goHome();
        return;
      case 'close':
        if (open) this.askClose(this.active);
        return;
      case 'export':
        if (open) this.exportCommand();
        return;
      case 'settings':
        this.dialogs.settings = true;
        return;
      case 'about':
      case 'notices':
        this.dialogs.about = true;
        this.dialogs.aboutNotices = id === 'notices';
        this.dialogs.aboutFromSettings = false;
        return;
      case 'undo':
      case 'redo':
        if (!this.deps.fieldCommand?.(id)) this.undoRedo(id === 'redo');
        return;
      case 'select_all': {
        if (this.deps.fieldCommand?.(id)) return;
        const d = this.doc;
        const sheet = d?.inv.sheets.find((s) => s.id === d.sheetId);
        if (d && sheet) {
          this.setSelection([{ sheet: sheet.id, row1: 1, col1: 1, row2: Math.max(1, sheet.rows), col2: Math.max(1, sheet.cols) }]);
        }
        return;
      }
      case 'find':
      case 'find_next':
      case 'find_prev':
        if (open) this.findRequest(id);
        return;
      case 'create_zone':
        this.createZone();
        return;
      case 'remove_zone':
        this.removeFromZones();
        return;
      case 'reset_zones':
        if (this.anyZones) this.openClear();
        return;
      case 'toggle_zones':
        if (open) this.zonesShown = !this.zonesShown;
        return;
      case 'toggle_inspector':
        if (open) this.toggleInspector();
        return;
      case 'check':
        if (this.anyZones) this.dialogs.check = true;
        return;
      case 'profiles':
        if (open) this.dialogs.profiles = true;
        return;
      case 'restore':
        this.dialogs.restore = true;
        return;
      case 'qa':
        this.openQa(null);
        return;
    }
  }

  /** Set by the view: how the find bar answers find commands when shown. */
  findBar: { focus(): void; next(): void; prev(): void } | null = null;

  private findRequest(id: string): void {
    if (!this.findShown) {
      this.findShown = true;
      return;
    }
    if (id === 'find') this.findBar?.focus();
    else if (id === 'find_next') this.findBar?.next();
    else this.findBar?.prev();
  }

  /** Escape outside dialogs: the inspector first, then the selection. */
  escape(): void {
    if (this.inspectorShown) this.inspectorShown = false;
    else if (this.doc?.selection.length) this.setSelection([]);
  }

  openQa(job: SavedJob | null): void {
    this.dialogs.qa = true;
    this.dialogs.qaJob = job;
  }

  openAboutFromSettings(): void {
    this.dialogs.settings = false;
    this.dialogs.about = true;
    this.dialogs.aboutNotices = false;
    this.dialogs.aboutFromSettings = true;
  }

  aboutBack(): void {
    this.dialogs.about = false;
    this.dialogs.aboutFromSettings = false;
    this.dialogs.settings = true;
  }

  setZoom(value: number): void {
    this.zoom = snapZoom(value);
    saveZoom(this.deps.storage ?? (() => null), this.zoom);
  }

  zoomBy(step: 1 | -1 | 0): void {
    this.setZoom(step === 0 ? 1 : zoomStep(this.zoom, step));
  }

  // ------------------------------------------------------------ closing

  /** Name used in the confirmation heading. */
  confirmName(then: Then): string {
    if (typeof then === 'object') return this.docs[then.tab]?.inv.name ?? '';
    if (this.docs.length > 1) return this.deps.t()('app.files_count', { count: this.docs.length });
    return this.doc?.inv.name ?? '';
  }

  askClose(index: number): void {
    const d = this.docs[index];
    if (!d) return;
    if (isChanged(d)) this.confirm = { tab: index };
    else void this.closeFile(index);
  }

  goHome(): void {
    if (this.unsaved) this.confirm = 'close';
    else void this.closeAll();
  }

  async confirmOk(): Promise<void> {
    const then = this.confirm;
    this.confirm = null;
    if (then === null) return;
    if (then === 'quit') await this.deps.invoke('quit_app', {}).catch(() => {});
    else if (then === 'close') await this.closeAll();
    else if (then === 'pick') this.pickFiles(false, true);
    else await this.closeFile(then.tab);
  }

  async closeFile(index: number): Promise<void> {
    const d = this.docs[index];
    if (!d) return;
    if (this.docs.length === 1) {
      await this.closeAll();
      return;
    }
    const fid = d.inv.fid;
    this.active = activeAfterClose(this.active, index, this.docs.length);
    this.docs = this.docs.filter((_, i) => i !== index);
    this.exportResult = null;
    this.lastSaved = null;
    this.exported = this.exported.filter((x) => x !== fid);
    this.inspectorShown = false;
    this.linkedAfterChange();
    try {
      await this.deps.api.closeFile(fid);
    } catch (error) {
      this.error = this.deps.errorText(error);
    }
  }

  /** Closes every file. The engine forgets the session before this returns,
   *  so files registered afterwards cannot be closed by a late answer. */
  async closeAll(): Promise<void> {
    const anything = this.docs.length > 0 || this.holdingFid !== null;
    this.currentJob = null;
    this.reopenNotice = null;
    this.docs = [];
    this.active = 0;
    this.inspectorShown = false;
    this.findShown = false;
    this.dialogs.export = false;
    this.dialogs.check = false;
    this.exportResult = null;
    this.lastSaved = null;
    this.exported = [];
    this.view = 'original';
    this.stopTimers();
    this.linked = { result: null, asked: '', finished: '' };
    this.inspectorSamples = { key: '', pairs: undefined };
    if (anything) await this.deps.api.forget().catch(() => {});
  }

  // ------------------------------------------------------------ opening

  /** The file dialog (or the browser's file input); `add` joins the open set.
   *  "Open another file…" passes `confirmed` once the question was answered. */
  pickFiles(add: boolean, confirmed = true): void {
    if (!confirmed && this.unsaved) {
      this.confirm = 'pick';
      return;
    }
    if (!this.deps.inside()) {
      this.deps.pickInBrowser?.(add);
      return;
    }
    const title = this.deps.t()('app.pick_files_title');
    this.deps
      .invoke('pick_files', { title, multiple: true, directory: null })
      .then((reply) => {
        const paths = Array.isArray(reply) ? reply.filter((p): p is string => typeof p === 'string') : [];
        if (paths.length) void this.openList(paths, add);
      })
      .catch(() => {});
  }

  /** Paths the shell's drop gives; they join the open set when a file is open. */
  dropPaths(paths: string[]): void {
    void this.openList(paths, this.fileOpen);
  }

  /** Files dropped on the page. Inside the shell its own drop event already
   *  delivered the same files as paths, so the page's copy is ignored. */
  pageDrop(files: File[]): void {
    if (this.deps.inside()) return;
    void this.openList(files, this.fileOpen);
  }

  private openingDeps(): OpeningDeps {
    return {
      register: (item, add) =>
        typeof item === 'string' ? this.deps.api.openPath(item, add) : this.deps.api.upload(item, add),
      open: (fid, password) => this.deps.api.open(fid, password),
      askPassword: (error) =>
        new Promise<string | null>((resolve) => {
          this.password = { error };
          this.passwordAnswer = resolve;
        }),
      wrongPasswordText: (error) => this.deps.errorText(error),
      passwordDone: () => {
        this.password = null;
      },
      drop: (fid) => this.deps.api.closeFile(fid),
      tabCount: () => this.docs.length,
      holding: (fid) => {
        this.holdingFid = fid;
      },
      progress: (p) => {
        this.progress = p;
      },
    };
  }

  /** The password dialog's answer: a password, or null for cancel. */
  answerPassword(value: string | null): void {
    const answer = this.passwordAnswer;
    this.passwordAnswer = null;
    if (value === null) this.password = null;
    answer?.(value);
  }

  async openList(items: readonly OpenItem[], join: boolean): Promise<void> {
    if (!items.length || this.opening) return;
    this.opening = true;
    this.error = '';
    try {
      if (!join) await this.closeAll();
      await openItems(items, { ...this.openingDeps(), addTab: (inv) => this.addTab(inv) });
    } catch (error) {
      this.error =
        error instanceof OpenFailure ? openFailureText(this.deps.t(), error, (e) => this.deps.errorText(e)) : this.deps.errorText(error);
    } finally {
      this.opening = false;
      this.progress = null;
      this.password = null;
    }
    if (items.some((i) => typeof i === 'string')) await this.refreshRecent();
  }

  addTab(inv: Inventory, saved?: SavedFileState | null): void {
    if (this.docs.length === 0 && this.deps.inside()) this.deps.invoke('fit_for_work', {}).catch(() => {});
    this.docs = [...this.docs, newDocState(inv, saved)];
    this.active = this.docs.length - 1;
    this.inspectorShown = false;
    this.zonesShown = false;
    this.findShown = false;
    this.dialogs.acknowledged = false;
    this.dialogs.check = false;
    this.askPivots(inv.fid);
  }

  async reopenJob(job: string): Promise<void> {
    if (this.opening) return;
    this.opening = true;
    this.error = '';
    try {
      await this.closeAll();
      const answer = await this.deps.api.reopenJob(job);
      const states = (answer.state && typeof answer.state === 'object' ? answer.state : {}) as Record<string, SavedFileState>;
      const deps = this.openingDeps();
      const total = answer.paths.length;
      for (let i = 0; i < total; i++) {
        const path = answer.paths[i];
        const name = itemName(path);
        this.progress = { n: i + 1, total, name };
        const fid = await this.deps.api.openPath(path, i > 0);
        const inv = await openRegistered(fid, deps);
        if (inv) this.addTab(inv, Object.hasOwn(states, name) ? states[name] : null);
        else await this.deps.api.closeFile(fid).catch(() => {});
      }
      if (this.docs.length === total) {
        const ok = answer.key ? (await this.deps.api.jobSecret(answer.job.id)).ok === true : false;
        this.currentJob = { id: answer.job.id, name: answer.job.name };
        this.reopenNotice = ok ? 'reopened' : 'new_fakes';
      }
    } catch (error) {
      this.error = this.deps.errorText(error);
    } finally {
      this.opening = false;
      this.progress = null;
      this.password = null;
    }
  }

  async refreshRecent(): Promise<void> {
    if (!this.deps.inside()) return;
    try {
      const recent = await this.deps.api.recent();
      this.recent = recent;
      this.deps.recentChanged?.(recent);
    } catch {
      // The menu keeps its entries.
    }
  }

  async refreshHomeJobs(): Promise<void> {
    try {
      this.homeJobs = (await this.deps.api.jobs()).jobs.slice(0, 4);
    } catch {
      this.homeJobs = [];
    }
  }

  // ------------------------------------------------------------ export

  exportCommand(): void {
    if (!this.anyZones) return;
    if (this.checkPending || this.openPoints > 0) this.dialogs.check = true;
    else this.dialogs.export = true;
  }

  /** The Export dialog finished: every file counts as exported. */
  markExported(report: boolean, key: boolean, saved: SavedJob | null): void {
    this.docs = this.docs.map((d) => ({ ...d, savedZones: zonesJson(d.zones) }));
    this.exportResult = { report, key, saved };
    this.lastSaved = saved;
    if (saved) this.currentJob = { id: saved.job.id, name: saved.job.name };
    this.exported = this.docs.map((d) => d.inv.fid);
  }

  /** Downloads the results of the last export when saving the job failed. */
  async saveAgain(what: 'output' | 'report' | 'key'): Promise<void> {
    const targets = what === 'key' ? [this.doc].filter((d): d is DocState => !!d) : this.docs;
    try {
      for (const d of targets) {
        const file = await this.deps.api.download(d.inv.fid, what);
        // One save dialog at a time; a failed write stops here and is shown.
        await this.deps.saveBlob?.(file.blob, file.name);
      }
    } catch (error) {
      this.error = this.deps.errorText(error);
    }
  }

  // ------------------------------------------------------------ zone operations

  private pivotView(): { map: PivotMap; rows: number } | null {
    const d = this.doc;
    if (!d || this.morvaShown) return null;
    const map = (this.pivots[d.inv.fid] ?? []).find((p) => p.sheet === d.sheetId && p.hidden > 0);
    if (!map) return null;
    const total = this.pivotTotals[`${d.inv.fid}\u0000${d.sheetId}`];
    return total === undefined ? null : { map, rows: total };
  }

  get pivotMode(): { map: PivotMap; rows: number } | null {
    return this.pivotView();
  }

  createZone(): void {
    const d = this.doc;
    if (!d || !d.selection.length) return;
    const pv = this.pivotView();
    if (pv) {
      const cols = selectedPivotColumns(pv.map, d.selection);
      if (cols.length) {
        const res = addPivotColumns(d.zones, pv.map, cols, d.inv);
        this.setZones(res.zones);
        this.patchActive((x) => ({ ...x, activeZone: res.active ?? x.activeZone, selection: [] }));
        return;
      }
    }
    const res = createFromSelection(d.zones, d.selection, d.inv);
    this.setZones(res.zones);
    if (res.open) {
      this.openZone(res.open);
    } else if (res.active) {
      const id = res.active;
      this.patchActive((x) => ({ ...x, activeZone: id }));
    }
    if (res.clearSelection) this.setSelection([]);
  }

  removeFromZones(): void {
    const d = this.doc;
    if (!d || !d.selection.length) return;
    const pv = this.pivotView();
    const cols = pv ? selectedPivotColumns(pv.map, d.selection) : [];
    if (pv && cols.length) this.setZones(removePivotColumns(d.zones, pv.map, cols, d.inv));
    else this.setZones(removeSelection(d.zones, d.selection, d.inv).zones);
    this.setSelection([]);
  }

  /** The current sheet's header row as the user chooses it (0: none). */
  setHeaderRow(row: number): void {
    const d = this.doc;
    if (!d || !Number.isInteger(row) || row < 0) return;
    const res = chooseHeaderRow(d.zones, d.inv, d.sheetId, row);
    this.patchActive((x) => ({ ...x, inv: res.inv }));
    this.setZones(res.zones);
  }

  toggleColumn(col: number): void {
    const d = this.doc;
    if (!d) return;
    const pv = this.pivotView();
    const p = pv && col >= pv.map.first_col ? pv.map.columns[col - pv.map.first_col] : undefined;
    let active: string | undefined;
    if (pv && p) {
      if (pivotZoned(d.zones, pv.map, p, d.inv) === 'full') this.setZones(removePivotColumns(d.zones, pv.map, [p], d.inv));
      else {
        const res = addPivotColumns(d.zones, pv.map, [p], d.inv);
        this.setZones(res.zones);
        active = res.active;
      }
    } else {
      const res = toggleColumn(d.zones, d.sheetId, col, d.inv);
      this.setZones(res.zones);
      active = res.active;
    }
    if (active) {
      const id = active;
      this.patchActive((x) => ({ ...x, activeZone: id }));
    }
    this.setSelection([]);
  }

  openZone(id: string): void {
    const d = this.doc;
    const zone = d?.zones.find((z) => z.id === id);
    if (!d || !zone) return;
    const first = zone.rects[0];
    if (first && first.sheet !== d.sheetId) this.showSheet(first.sheet);
    this.patchActive((x) => ({ ...x, activeZone: id }));
    this.inspectorShown = true;
  }

  editZone(change: ZoneChange): void {
    const d = this.doc;
    if (!d?.activeZone) return;
    const res = updateZone(d.zones, d.activeZone, change);
    this.setZones(res.zones);
    if (res.clearSelection) this.setSelection([]);
  }

  addSuggestions(index = this.active): void {
    if (index === this.active) {
      const d = this.doc;
      if (d) this.setZones(addUncoveredSuggested(d.zones, d.inv));
    } else this.patchAt(index, (d) => ({ ...d, zones: addUncoveredSuggested(d.zones, d.inv) }));
  }

  addColumns(index: number, listed: { sheet: string; col: number }[]): void {
    if (index === this.active) {
      const d = this.doc;
      if (d) this.setZones(addListedColumns(d.zones, listed, d.inv));
    } else this.patchAt(index, (d) => ({ ...d, zones: addListedColumns(d.zones, listed, d.inv) }));
  }

  addPivotColumns(index: number): void {
    const d = this.docs[index];
    if (!d) return;
    const next = completePivotColumns(d.zones, this.pivots[d.inv.fid] ?? [], d.inv);
    if (index === this.active) this.setZones(next);
    else this.patchAt(index, (x) => ({ ...x, zones: next }));
  }

  toggleInspector(): void {
    if (this.inspectorShown) {
      this.inspectorShown = false;
      return;
    }
    const d = this.doc;
    if (!d) return;
    if (!d.activeZone && d.zones.length) {
      const id = d.zones[0].id;
      this.patchActive((x) => ({ ...x, activeZone: id }));
    }
    if (this.doc?.activeZone) this.inspectorShown = true;
  }

  applyProfile(zones: ProfileZone[]): void {
    const res = applyProfile(zones);
    this.setZones(res.zones);
    this.patchActive((d) => ({ ...d, activeZone: null, selection: [] }));
    this.inspectorShown = false;
  }

  openClear(): void {
    this.dialogs.clearAll = (this.doc?.zones.length ?? 0) === 0;
    this.dialogs.clear = true;
  }

  clearZones(): void {
    const all = this.dialogs.clearAll;
    this.dialogs.clear = false;
    if (all) {
      this.docs = this.docs.map((d, i) => (i === this.active ? d : { ...d, zones: [], activeZone: null, selection: [] }));
    }
    this.setZones([]);
    this.patchActive((d) => ({ ...d, activeZone: null, selection: [] }));
    this.inspectorShown = false;
  }

  undoRedo(redo: boolean): void {
    const d = this.doc;
    if (!d) return;
    const back = redo ? this.history.redo(d.inv.fid, d.zones) : this.history.undo(d.inv.fid, d.zones);
    if (back) this.setZones(back, false);
  }

  // ------------------------------------------------------------ showing places

  showSheet(id: string): void {
    const d = this.doc;
    if (!d || d.sheetId === id || !d.inv.sheets.some((s) => s.id === id)) return;
    this.patchActive((x) => ({
      ...x,
      sheetId: id,
      visited: x.visited.includes(id) ? x.visited : [...x.visited, id],
      selection: [],
      cursor: { row: 1, col: 1 },
    }));
    this.askPivotTotal();
  }

  /** Selects one rectangle on its sheet, puts the cursor on its top-left cell and reveals it. */
  showRect(rect: CellRect, cursor: Cell = { row: rect.row1, col: rect.col1 }): void {
    this.showSheet(rect.sheet);
    this.patchActive((d) => ({ ...d, selection: [rect], cursor }));
    this.reveal = { row: cursor.row, col: cursor.col, n: this.now() };
  }

  /** A Check panel request to show a place in file `index`. */
  showCell(index: number, sheet: string, ref: string): void {
    if (!/^([A-Z]{1,3})([0-9]{1,7})$/.test(ref)) return;
    const cell = parseA1(ref);
    if (!cell) return;
    this.dialogs.check = false;
    this.switchTo(index);
    this.showRect({ sheet, row1: cell.row, row2: cell.row, col1: cell.col, col2: cell.col });
  }

  showColumns(index: number, listed: { sheet: string; col: number }[]): void {
    if (!listed.length) return;
    this.dialogs.check = false;
    this.switchTo(index);
    const d = this.doc;
    if (!d) return;
    const sheetId = listed[0].sheet;
    const dims = d.inv.sheets.find((s) => s.id === sheetId);
    if (!dims) return;
    this.showSheet(sheetId);
    const rects = listed.filter((c) => c.sheet === sheetId).map((c) => wholeColumns(sheetId, c.col, c.col, dims));
    const cursor = { row: rects[0].row1, col: listed[0].col };
    this.patchActive((x) => ({ ...x, selection: rects, cursor }));
    this.reveal = { row: cursor.row, col: cursor.col, n: this.now() };
  }

  // ------------------------------------------------------------ Check panel actions (files by tab index)

  confirmPoint(index: number, key: string, value: boolean): void {
    this.patchAt(index, (d) => ({ ...d, confirmed: { ...d.confirmed, [key]: value } }));
  }

  setCleanChoice(index: number, key: string, value: boolean): void {
    this.patchAt(index, (d) => ({ ...d, cleanChoice: { ...d.cleanChoice, [key]: value } }));
  }

  /** A new name for a sheet of the export, or null to keep its own. */
  renameSheet(index: number, sheet: string, name: string | null): void {
    this.patchAt(index, (d) => {
      const sheetNames = { ...d.sheetNames };
      if (name === null) delete sheetNames[sheet];
      else sheetNames[sheet] = name;
      return { ...d, sheetNames };
    });
  }

  showRange(index: number, range: { sheet: string; row1: number; row2: number; col: number }): void {
    this.dialogs.check = false;
    this.switchTo(index);
    this.showRect(
      { sheet: range.sheet, row1: range.row1, row2: range.row2, col1: range.col, col2: range.col },
      { row: range.row1, col: range.col },
    );
  }

  openSheetFrom(index: number, sheet?: string): void {
    this.dialogs.check = false;
    this.switchTo(index);
    if (sheet) this.showSheet(sheet);
  }

  openZoneFrom(index: number, id: string): void {
    this.dialogs.check = false;
    this.switchTo(index);
    this.openZone(id);
  }

  closeFileFrom(index: number): void {
    this.dialogs.check = false;
    this.askClose(index);
  }

  /** The Check panel's way on to the export. */
  exportFromCheck(): void {
    this.dialogs.check = false;
    this.dialogs.export = true;
  }

  /** The Export dialog's way back to the check. */
  checkFromExport(): void {
    this.dialogs.export = false;
    this.dialogs.check = true;
  }

  // ------------------------------------------------------------ pivots

  askPivots(fid: string): void {
    if (this.pivotsAsked.has(fid)) return;
    this.pivotsAsked.add(fid);
    this.deps.api.pivots(fid).then(
      (answer) => {
        this.pivots = { ...this.pivots, [fid]: (answer.pivots ?? []) as PivotMap[] };
        this.askPivotTotal();
      },
      () => {},
    );
  }

  askPivotTotal(): void {
    const d = this.doc;
    if (!d) return;
    const fid = d.inv.fid;
    const sid = d.sheetId;
    const map = (this.pivots[fid] ?? []).find((p) => p.sheet === sid && p.hidden > 0);
    const key = `${fid}\u0000${sid}`;
    if (!map || this.totalsAsked.has(key)) return;
    this.totalsAsked.add(key);
    this.deps.api.pivotRows(fid, sid, 0, 1).then(
      (answer) => (this.pivotTotals = { ...this.pivotTotals, [key]: answer.total }),
      (error) => {
        this.totalsAsked.delete(key);
        this.error = this.deps.errorText(error);
      },
    );
  }

  get pivotLoading(): boolean {
    const d = this.doc;
    if (!d || this.morvaShown) return false;
    const filtered = (this.pivots[d.inv.fid] ?? []).some((p) => p.sheet === d.sheetId && p.hidden > 0);
    return filtered && this.pivotTotals[`${d.inv.fid}\u0000${d.sheetId}`] === undefined;
  }

  // ------------------------------------------------------------ the pre-export check

  /** Starts the checks the files need now; runs only while the Check panel is open. */
  syncChecks(): void {
    if (!this.dialogs.check) return;
    const language = this.deps.lang();
    for (const d of this.docs) {
      if (!d.zones.length) continue;
      const key = planKeyOf(d.zones, language);
      const fid = d.inv.fid;
      const waiting = this.checkTimers.get(fid);
      if (key === d.planKey || waiting?.key === key) continue;
      if (waiting) clearTimeout(waiting.timer);
      const zones = d.zones;
      this.checkTimers.set(fid, { key, timer: setTimeout(() => void this.runCheck(fid, key, zones, language), CHECK_DELAY_MS) });
    }
    this.syncLinked();
  }

  /** Asks again for the checks that failed (the Check panel's "Try again"). */
  retryChecks(): void {
    this.docs = this.docs.map((d) => (d.checkError ? { ...d, planKey: '', checkError: null } : d));
    if (this.linked.error) this.linked = { result: null, asked: '', finished: '' };
    this.syncChecks();
  }

  private indexOf(fid: string): number {
    return this.docs.findIndex((d) => d.inv.fid === fid);
  }

  private async runCheck(fid: string, key: string, zones: readonly Zone[], language: string): Promise<void> {
    this.checkTimers.delete(fid);
    const at = this.indexOf(fid);
    if (at < 0) return;
    this.patchAt(at, (d) => ({ ...d, planKey: key, check: null, samples: null, checkError: null }));
    const plan = targets(zones);
    try {
      const [check, samples] = await Promise.all([
        this.deps.api.check(fid, plan.columns, plan.ranges),
        this.deps.api.samples(fid, plan.columns, plan.ranges, language),
      ]);
      const now = this.indexOf(fid);
      if (now < 0 || this.docs[now].planKey !== key) return;
      this.patchAt(now, (d) => ({
        ...d,
        check: check as CheckReply,
        samples: samples.zones ?? {},
        sheetProposals: samples.sheets ?? {},
      }));
    } catch (error) {
      const now = this.indexOf(fid);
      if (now < 0 || this.docs[now].planKey !== key) return;
      // No answer is not "no issues": the file stays pending, with the reason.
      const text = this.deps.errorText(error);
      this.patchAt(now, (d) => ({ ...d, check: null, samples: {}, checkError: text }));
      this.error = text;
    }
  }

  private linkedAfterChange(): void {
    if (this.docs.length < 2) this.linked = { result: null, asked: '', finished: '' };
  }

  private syncLinked(): void {
    if (this.docs.length < 2) {
      this.linkedAfterChange();
      return;
    }
    const key = this.linkedKey;
    if (key === this.linked.asked) return;
    this.linked = { ...this.linked, result: null, asked: key };
    if (this.linkedTimer) clearTimeout(this.linkedTimer);
    const files = this.docs.map((d) => ({ fid: d.inv.fid, ...targets(d.zones) }));
    this.linkedTimer = setTimeout(() => {
      this.linkedTimer = null;
      this.deps.api.crossCheck(files).then(
        (answer) => {
          if (this.linked.asked !== key) return;
          const result: Record<string, { sheet: string; col: number }[]> = {};
          for (const f of answer.files ?? []) result[f.fid] = f.columns as { sheet: string; col: number }[];
          this.linked = { result, asked: key, finished: key };
        },
        (error: unknown) => {
          // A failure leaves the check pending with its reason, never "nothing linked".
          if (this.linked.asked === key) this.linked = { result: null, asked: key, finished: '', error: this.deps.errorText(error) };
        },
      );
    }, LINKED_DELAY_MS);
  }

  /** The inspector's before-and-after values of the active zone. */
  syncSamples(): void {
    const d = this.doc;
    const zone = d?.zones.find((z) => z.id === d.activeZone);
    if (!d || !zone || !this.inspectorShown || this.dialogs.check) return;
    const language = this.deps.lang();
    const key = JSON.stringify(zonePlanOf(zone)) + language;
    const plan = targets([zone]);
    if (key === this.inspectorSamples.key) return;
    this.inspectorSamples = { key, pairs: null };
    if (this.samplesTimer) clearTimeout(this.samplesTimer);
    const fid = d.inv.fid;
    const id = zone.id;
    this.samplesTimer = setTimeout(() => {
      this.samplesTimer = null;
      this.deps.api.samples(fid, plan.columns, plan.ranges, language).then(
        (answer) => {
          if (this.inspectorSamples.key === key) this.inspectorSamples = { key, pairs: answer.zones?.[id] };
        },
        () => {
          if (this.inspectorSamples.key === key) this.inspectorSamples = { key, pairs: undefined };
        },
      );
    }, SAMPLES_DELAY_MS);
  }

  // ------------------------------------------------------------ panel widths

  /** Clamped width of a panel while its grip is dragged. */
  static panelWidth(which: 'zones' | 'inspector', start: number, dx: number): number {
    const range = which === 'zones' ? ZONES_WIDTH : INSPECTOR_WIDTH;
    const raw = which === 'zones' ? start + dx : start - dx;
    return Math.round(Math.min(range.max, Math.max(range.min, raw)));
  }

  saveWidths(): void {
    this.deps.api
      .updateSettings({ window: { zones_width: this.zonesWidth, inspector_width: this.inspectorWidth } })
      .catch(() => {});
  }

  takeWidths(windowSettings: { zones_width?: number; inspector_width?: number } | undefined): void {
    const z = windowSettings?.zones_width;
    const i = windowSettings?.inspector_width;
    if (typeof z === 'number') this.zonesWidth = MainWindowState.panelWidth('zones', z, 0);
    if (typeof i === 'number') this.inspectorWidth = MainWindowState.panelWidth('inspector', i, 0);
  }

  /** The first sheet a file shows (for views that need it without a state). */
  static firstSheet = firstSheet;
}
