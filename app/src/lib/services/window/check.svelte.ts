// The pre-export check: while the Check panel is open, each file's zone plan
// is checked 350 ms after it last changed (findings and sample values), an
// answer counts only for the plan it was asked for, and a failure leaves the
// file pending with its reason (no answer is not "no issues"). The points
// still open come from the checks, the linked-files check and the user's own
// confirmations per file.
import type { Api } from '../../api/api';
import type { Language } from '../../i18n';
import { checkPoints, isSettled, type CheckReply } from '../../zones/checks';
import type { Zone } from '../../zones/model';
import { planKeyOf, summarise, type DocSummary } from '../documents';
import type { Banners } from './banners.svelte';
import type { Dialogs } from './dialogs.svelte';
import type { LinkedFiles } from './linked.svelte';
import type { Pivots } from './pivots.svelte';
import type { Tabs } from './tabs.svelte';
import { planTargets } from './targets';

export const CHECK_DELAY_MS = 350;

export interface CheckDeps {
  api: Pick<Api, 'check' | 'samples'>;
  tabs: Tabs;
  linked: LinkedFiles;
  pivots: Pivots;
  dialogs: Dialogs;
  banners: Banners;
  lang: () => Language;
}

export class PreExportCheck {
  private readonly timers = new Map<string, { key: string; timer: ReturnType<typeof setTimeout> }>();

  constructor(private readonly deps: CheckDeps) {}

  /** What the Check and Export dialogs show of each file. */
  get summaries(): DocSummary[] {
    const language = this.deps.lang();
    return this.deps.tabs.docs.map((d) => summarise(d, this.deps.pivots.of(d.inv.fid), language));
  }

  /** The points no file has settled yet. */
  get openPoints(): number {
    const several = this.deps.tabs.docs.length > 1;
    return this.summaries.reduce((sum, s) => {
      const points = checkPoints({
        zones: s.zones,
        inventory: s.inv,
        pivots: s.pivots,
        check: s.check,
        samples: s.sheetProposals ? { sheets: s.sheetProposals } : null,
        uncovered: s.uncovered,
        unvisited: s.unvisited,
        cross: this.deps.linked.columnsOf(s.inv.fid),
        severalFiles: several,
      });
      return sum + points.filter((p) => !isSettled(p, s.confirmed, s.cleanChoice)).length;
    }, 0);
  }

  /** Some check has not answered for the plans as they are now. */
  get pending(): boolean {
    return this.summaries.some((s) => !s.fresh) || !this.deps.linked.current;
  }

  /** Pending after an earlier answer: the zones changed since. */
  get stale(): boolean {
    return this.pending && this.deps.tabs.docs.some((d) => d.check !== null);
  }

  /** Starts the checks the files need now; runs only while the Check panel is open. */
  sync(): void {
    if (!this.deps.dialogs.check) return;
    const language = this.deps.lang();
    for (const d of this.deps.tabs.docs) {
      if (!d.zones.length) continue;
      const key = planKeyOf(d.zones, language);
      const fid = d.inv.fid;
      const waiting = this.timers.get(fid);
      if (key === d.planKey || waiting?.key === key) continue;
      if (waiting) clearTimeout(waiting.timer);
      const zones = d.zones;
      this.timers.set(fid, { key, timer: setTimeout(() => void this.run(fid, key, zones, language), CHECK_DELAY_MS) });
    }
    this.deps.linked.sync();
  }

  /** Asks again for the checks that failed (the Check panel's "Try again"). */
  retry(): void {
    this.deps.tabs.patchAll((d) => (d.checkError ? { ...d, planKey: '', checkError: null } : d));
    this.deps.linked.retry();
    this.sync();
  }

  stop(): void {
    for (const w of this.timers.values()) clearTimeout(w.timer);
    this.timers.clear();
  }

  private async run(fid: string, key: string, zones: readonly Zone[], language: string): Promise<void> {
    const tabs = this.deps.tabs;
    this.timers.delete(fid);
    const at = tabs.indexOf(fid);
    if (at < 0) return;
    tabs.patchAt(at, (d) => ({ ...d, planKey: key, check: null, samples: null, checkError: null }));
    const plan = planTargets(zones);
    try {
      const [check, samples] = await Promise.all([
        this.deps.api.check(fid, plan.columns, plan.ranges),
        this.deps.api.samples(fid, plan.columns, plan.ranges, language),
      ]);
      const now = tabs.indexOf(fid);
      if (now < 0 || tabs.docs[now].planKey !== key) return;
      tabs.patchAt(now, (d) => ({
        ...d,
        check: check as CheckReply,
        samples: samples.zones ?? {},
        sheetProposals: samples.sheets ?? {},
      }));
    } catch (error) {
      const now = tabs.indexOf(fid);
      if (now < 0 || tabs.docs[now].planKey !== key) return;
      // No answer is not "no issues": the file stays pending, with the reason.
      const text = this.deps.banners.describe(error);
      tabs.patchAt(now, (d) => ({ ...d, check: null, samples: {}, checkError: text }));
      this.deps.banners.error = text;
    }
  }

  // The Check panel's choices, each on a file by its tab index.

  confirmPoint(index: number, key: string, value: boolean): void {
    this.deps.tabs.patchAt(index, (d) => ({ ...d, confirmed: { ...d.confirmed, [key]: value } }));
  }

  setCleanChoice(index: number, key: string, value: boolean): void {
    this.deps.tabs.patchAt(index, (d) => ({ ...d, cleanChoice: { ...d.cleanChoice, [key]: value } }));
  }

  /** A new name for a sheet of the export, or null to keep its own. */
  renameSheet(index: number, sheet: string, name: string | null): void {
    this.deps.tabs.patchAt(index, (d) => {
      const sheetNames = { ...d.sheetNames };
      if (name === null) delete sheetNames[sheet];
      else sheetNames[sheet] = name;
      return { ...d, sheetNames };
    });
  }
}
