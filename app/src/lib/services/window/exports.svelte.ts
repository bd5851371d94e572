// The export as the window keeps it: which files have a morva double and
// whether the grid shows it, the last export's result, the saved job the
// files now belong to (exported or reopened), and saving the results again
// when filing them into the job failed.
import type { Api } from '../../api/api';
import type { JobSaved } from '../../api/types';
import { zonesJson, type DocState } from '../documents';
import type { Banners } from './banners.svelte';
import type { Tabs } from './tabs.svelte';

export interface ExportResult {
  report: boolean;
  key: boolean;
  saved: JobSaved | null;
}

export interface ExportsDeps {
  api: Pick<Api, 'download'>;
  tabs: Tabs;
  banners: Banners;
  /** Saves a downloaded result (the shell's dialog, or a browser download). */
  saveBlob?: (blob: Blob, name: string) => Promise<unknown>;
}

export class Exports {
  /** The files whose morva double was made. */
  exported = $state.raw<string[]>([]);
  /** The copy the grid shows; the double only for an exported file. */
  shown = $state<'original' | 'morva'>('original');
  result = $state.raw<ExportResult | null>(null);
  lastSaved = $state.raw<JobSaved | null>(null);
  currentJob = $state.raw<{ id: string; name: string } | null>(null);
  reopenNotice = $state<'reopened' | 'new_fakes' | null>(null);

  constructor(private readonly deps: ExportsDeps) {}

  get morvaShown(): boolean {
    const d = this.deps.tabs.doc;
    return this.shown === 'morva' && !!d && this.exported.includes(d.inv.fid);
  }

  /** The Export dialog finished: every file counts as exported. */
  mark(report: boolean, key: boolean, saved: JobSaved | null): void {
    const tabs = this.deps.tabs;
    tabs.patchAll((d) => ({ ...d, savedZones: zonesJson(d.zones) }));
    this.result = { report, key, saved };
    this.lastSaved = saved;
    if (saved) this.currentJob = { id: saved.job.id, name: saved.job.name };
    this.exported = tabs.docs.map((d) => d.inv.fid);
  }

  /** A reopened job: the files belong to it, with its Key taken back or new fakes. */
  reopened(job: { id: string; name: string }, keyTaken: boolean): void {
    this.currentJob = { id: job.id, name: job.name };
    this.reopenNotice = keyTaken ? 'reopened' : 'new_fakes';
  }

  /** Downloads the results of the last export when saving the job failed. */
  async saveAgain(what: 'output' | 'report' | 'key'): Promise<void> {
    const tabs = this.deps.tabs;
    const targets = what === 'key' ? [tabs.doc].filter((d): d is DocState => !!d) : tabs.docs;
    try {
      for (const d of targets) {
        const file = await this.deps.api.download(d.inv.fid, what);
        // One save dialog at a time; a failed write stops here and is shown.
        await this.deps.saveBlob?.(file.blob, file.name);
      }
    } catch (error) {
      this.deps.banners.fail(error);
    }
  }

  /** One file closed: the last result no longer describes the open files. */
  fileClosed(fid: string): void {
    this.result = null;
    this.lastSaved = null;
    this.exported = this.exported.filter((x) => x !== fid);
  }

  /** Every file closed. */
  reset(): void {
    this.currentJob = null;
    this.reopenNotice = null;
    this.result = null;
    this.lastSaved = null;
    this.exported = [];
    this.shown = 'original';
  }
}
