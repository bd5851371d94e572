// The one entry for menu choices and keyboard commands: a command that
// arrives twice within the repeat time runs once, and each command goes to
// the part of the window that owns it. Buttons call `run` directly.
import { CommandGate, recentIndex } from '../menu';
import type { Dialogs } from './dialogs.svelte';
import type { Files } from './files.svelte';
import type { Layout } from './layout.svelte';
import type { PreExportCheck } from './check.svelte';
import type { RecentWork } from './recent.svelte';
import type { Tabs } from './tabs.svelte';
import type { ZoneEditor } from './zones.svelte';

/** How the find bar answers find commands while it is shown (set by the view). */
export interface FindBarControl {
  focus(): void;
  next(): void;
  prev(): void;
}

export interface CommandsDeps {
  now: () => number;
  /** Undo, redo or select-all for a focused text field: true when the field
   *  took the command, which then leaves the zones alone. */
  fieldCommand?: (id: 'undo' | 'redo' | 'select_all') => boolean;
  tabs: Tabs;
  layout: Layout;
  dialogs: Dialogs;
  zones: ZoneEditor;
  check: PreExportCheck;
  files: Files;
  recent: RecentWork;
}

export class Commands {
  readonly gate = new CommandGate();
  findBar: FindBarControl | null = null;

  constructor(private readonly deps: CommandsDeps) {}

  command(id: string): void {
    if (!this.gate.arrive(id, this.deps.now())) return;
    this.run(id);
  }

  /** Command effects without the repeat filter. */
  run(id: string): void {
    const { tabs, layout, dialogs, zones, files, recent } = this.deps;
    const open = tabs.fileOpen;
    const index = recentIndex(id);
    if (index !== null) {
      const entry = recent.files?.files[index];
      if (entry) void files.openList([entry.path], open);
      return;
    }
    switch (id) {
      case 'recent_enable':
        dialogs.settings = true;
        return;
      case 'recent_clear':
        recent.clear();
        return;
      case 'open':
        files.pickFiles(open);
        return;
      case 'home':
        if (open) files.goHome();
        return;
      case 'close':
        if (open) files.askClose(tabs.active);
        return;
      case 'export':
        if (open) this.exportCommand();
        return;
      case 'settings':
        dialogs.settings = true;
        return;
      case 'about':
      case 'notices':
        dialogs.openAbout(id === 'notices');
        return;
      case 'undo':
      case 'redo':
        if (!this.deps.fieldCommand?.(id)) zones.undoRedo(id === 'redo');
        return;
      case 'select_all':
        if (!this.deps.fieldCommand?.(id)) tabs.selectAll();
        return;
      case 'find':
      case 'find_next':
      case 'find_prev':
        if (open) this.findRequest(id);
        return;
      case 'create_zone':
        zones.create();
        return;
      case 'remove_zone':
        zones.removeSelected();
        return;
      case 'reset_zones':
        if (tabs.anyZones) zones.openClear();
        return;
      case 'toggle_zones':
        if (open) layout.zonesShown = !layout.zonesShown;
        return;
      case 'toggle_inspector':
        if (open) zones.toggleInspector();
        return;
      case 'check':
        if (tabs.anyZones) dialogs.check = true;
        return;
      case 'profiles':
        if (open) dialogs.profiles = true;
        return;
      case 'restore':
        dialogs.restore = true;
        return;
      case 'qa':
        dialogs.openQa(null);
        return;
    }
  }

  /** The Check panel while points are open or the check is not current, else the Export dialog. */
  exportCommand(): void {
    const { tabs, dialogs, check } = this.deps;
    if (!tabs.anyZones) return;
    if (check.pending || check.openPoints > 0) dialogs.check = true;
    else dialogs.export = true;
  }

  private findRequest(id: string): void {
    const layout = this.deps.layout;
    if (!layout.findShown) {
      layout.findShown = true;
      return;
    }
    if (id === 'find') this.findBar?.focus();
    else if (id === 'find_next') this.findBar?.next();
    else this.findBar?.prev();
  }

  /** Escape outside dialogs: the inspector first, then the selection. */
  escape(): void {
    const { tabs, layout } = this.deps;
    if (layout.inspectorShown) layout.inspectorShown = false;
    else if (tabs.doc?.selection.length) tabs.setSelection([]);
  }
}
