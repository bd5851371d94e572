// Files coming into the main window and leaving it: the file dialog, drops
// and Open Recent, the password prompt while a file asks for one, reopening a
// saved job with each file's saved state, and closing one file or all of them
// after asking when unexported zones would be lost. What the other parts of
// the window do when a file comes or goes, the owner says in the hooks.
import type { Api } from '../../api/api';
import type { Inventory } from '../../api/types';
import type { Translate } from '../../i18n';
import { isChanged, type SavedFileState } from '../documents';
import {
  itemName,
  OpenFailure,
  openFailureText,
  openItems,
  openRegistered,
  type OpenItem,
  type OpeningDeps,
  type OpenProgress,
} from '../opening';
import type { Banners } from './banners.svelte';
import type { Dialogs, Then } from './dialogs.svelte';
import type { Exports } from './exports.svelte';
import type { RecentWork } from './recent.svelte';
import type { Tabs } from './tabs.svelte';

export interface FilesHooks {
  /** A file joined the tabs. */
  added: (inv: Inventory) => void;
  /** One file left; others stay open. */
  closed: (fid: string) => void;
  /** Every file is closed. */
  cleared: () => void;
}

export interface FilesDeps {
  api: Pick<Api, 'openPath' | 'upload' | 'open' | 'closeFile' | 'forget' | 'reopenJob' | 'jobSecret'>;
  /** Whether the page runs inside the desktop shell. */
  inside: () => boolean;
  /** A shell command; only called inside the shell. */
  invoke: (command: string, args?: unknown) => Promise<unknown>;
  t: () => Translate;
  /** Opens the browser's file input (outside the shell). */
  pickInBrowser?: (add: boolean) => void;
  tabs: Tabs;
  dialogs: Dialogs;
  banners: Banners;
  recent: RecentWork;
  exports: Exports;
  hooks: FilesHooks;
}

export class Files {
  opening = $state(false);
  progress = $state.raw<OpenProgress | null>(null);
  /** The password prompt while one is asked: its error text. */
  password = $state.raw<{ error: string | null } | null>(null);
  /** The file registered but not yet a tab: it counts as open for closing. */
  private holdingFid: string | null = null;
  private passwordAnswer: ((value: string | null) => void) | null = null;

  constructor(private readonly deps: FilesDeps) {}

  // ------------------------------------------------------------ opening

  /** The file dialog (or the browser's file input); `add` joins the open set.
   *  "Open another file…" passes `confirmed` once the question was answered. */
  pickFiles(add: boolean, confirmed = true): void {
    if (!confirmed && this.deps.tabs.unsaved) {
      this.deps.dialogs.confirm = 'pick';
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
    void this.openList(paths, this.deps.tabs.fileOpen);
  }

  /** Files dropped on the page. Inside the shell its own drop event already
   *  delivered the same files as paths, so the page's copy is ignored. */
  pageDrop(files: File[]): void {
    if (this.deps.inside()) return;
    void this.openList(files, this.deps.tabs.fileOpen);
  }

  private openingDeps(): OpeningDeps {
    const api = this.deps.api;
    return {
      register: (item, add) => (typeof item === 'string' ? api.openPath(item, add) : api.upload(item, add)),
      open: (fid, password) => api.open(fid, password),
      askPassword: (error) =>
        new Promise<string | null>((resolve) => {
          this.password = { error };
          this.passwordAnswer = resolve;
        }),
      wrongPasswordText: (error) => this.deps.banners.describe(error),
      passwordDone: () => {
        this.password = null;
      },
      drop: (fid) => api.closeFile(fid),
      tabCount: () => this.deps.tabs.docs.length,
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
    const { banners } = this.deps;
    this.opening = true;
    banners.error = '';
    try {
      if (!join) await this.closeAll();
      await openItems(items, { ...this.openingDeps(), addTab: (inv) => this.addTab(inv) });
    } catch (error) {
      banners.error =
        error instanceof OpenFailure ? openFailureText(this.deps.t(), error, (e) => banners.describe(e)) : banners.describe(error);
    } finally {
      this.opening = false;
      this.progress = null;
      this.password = null;
    }
    if (items.some((i) => typeof i === 'string')) await this.deps.recent.refresh();
  }

  private addTab(inv: Inventory, saved?: SavedFileState | null): void {
    if (this.deps.tabs.docs.length === 0 && this.deps.inside()) this.deps.invoke('fit_for_work', {}).catch(() => {});
    this.deps.tabs.add(inv, saved);
    this.deps.hooks.added(inv);
  }

  async reopenJob(job: string): Promise<void> {
    if (this.opening) return;
    const { api, tabs, banners } = this.deps;
    this.opening = true;
    banners.error = '';
    try {
      await this.closeAll();
      const answer = await api.reopenJob(job);
      const states = (answer.state && typeof answer.state === 'object' ? answer.state : {}) as Record<string, SavedFileState>;
      const deps = this.openingDeps();
      const total = answer.paths.length;
      for (let i = 0; i < total; i++) {
        const path = answer.paths[i];
        const name = itemName(path);
        this.progress = { n: i + 1, total, name };
        const fid = await api.openPath(path, i > 0);
        const inv = await openRegistered(fid, deps);
        if (inv) this.addTab(inv, Object.hasOwn(states, name) ? states[name] : null);
        else await api.closeFile(fid).catch(() => {});
      }
      if (tabs.docs.length === total) {
        const ok = answer.key ? (await api.jobSecret(answer.job.id)).ok === true : false;
        this.deps.exports.reopened(answer.job, ok);
      }
    } catch (error) {
      banners.fail(error);
    } finally {
      this.opening = false;
      this.progress = null;
      this.password = null;
    }
  }

  // ------------------------------------------------------------ closing

  /** Name used in the confirmation heading. */
  confirmName(then: Then): string {
    const docs = this.deps.tabs.docs;
    if (typeof then === 'object') return docs[then.tab]?.inv.name ?? '';
    if (docs.length > 1) return this.deps.t()('app.files_count', { count: docs.length });
    return this.deps.tabs.doc?.inv.name ?? '';
  }

  askClose(index: number): void {
    const d = this.deps.tabs.docs[index];
    if (!d) return;
    if (isChanged(d)) this.deps.dialogs.confirm = { tab: index };
    else void this.closeFile(index);
  }

  goHome(): void {
    if (this.deps.tabs.unsaved) this.deps.dialogs.confirm = 'close';
    else void this.closeAll();
  }

  async confirmOk(): Promise<void> {
    const dialogs = this.deps.dialogs;
    const then = dialogs.confirm;
    dialogs.confirm = null;
    if (then === null) return;
    if (then === 'quit') await this.deps.invoke('quit_app', {}).catch(() => {});
    else if (then === 'close') await this.closeAll();
    else if (then === 'pick') this.pickFiles(false, true);
    else await this.closeFile(then.tab);
  }

  async closeFile(index: number): Promise<void> {
    const tabs = this.deps.tabs;
    const d = tabs.docs[index];
    if (!d) return;
    if (tabs.docs.length === 1) {
      await this.closeAll();
      return;
    }
    const fid = d.inv.fid;
    tabs.remove(index);
    this.deps.hooks.closed(fid);
    try {
      await this.deps.api.closeFile(fid);
    } catch (error) {
      this.deps.banners.fail(error);
    }
  }

  /** Closes every file. The engine forgets the session before this returns,
   *  so files registered afterwards cannot be closed by a late answer. */
  async closeAll(): Promise<void> {
    const anything = this.deps.tabs.docs.length > 0 || this.holdingFid !== null;
    this.deps.tabs.clear();
    this.deps.hooks.cleared();
    if (anything) await this.deps.api.forget().catch(() => {});
  }
}
