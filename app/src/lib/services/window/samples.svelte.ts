// The inspector's before-and-after values of the active zone: asked 350 ms
// after the zone or the language last changed, and only the answer for the
// zone as it is now is shown. Nothing is asked while the inspector is hidden
// or the Check panel (which asks its own) is open.
import type { Api } from '../../api/api';
import type { Language } from '../../i18n';
import { zonePlanOf } from '../../zones/model';
import type { SamplePair } from '../documents';
import type { Dialogs } from './dialogs.svelte';
import type { Layout } from './layout.svelte';
import type { Tabs } from './tabs.svelte';
import { planTargets } from './targets';

export const SAMPLES_DELAY_MS = 350;

export interface SamplesDeps {
  api: Pick<Api, 'samples'>;
  tabs: Tabs;
  layout: Layout;
  dialogs: Dialogs;
  lang: () => Language;
}

/** null while asked, undefined when there is nothing to show. */
type Pairs = SamplePair[] | null | undefined;

export class InspectorSamples {
  private state = $state.raw<{ key: string; pairs: Pairs }>({ key: '', pairs: undefined });
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: SamplesDeps) {}

  get pairs(): Pairs {
    return this.state.pairs;
  }

  sync(): void {
    const d = this.deps.tabs.doc;
    const zone = d?.zones.find((z) => z.id === d.activeZone);
    if (!d || !zone || !this.deps.layout.inspectorShown || this.deps.dialogs.check) return;
    const language = this.deps.lang();
    const key = JSON.stringify(zonePlanOf(zone)) + language;
    const plan = planTargets([zone]);
    if (key === this.state.key) return;
    this.state = { key, pairs: null };
    this.stop();
    const fid = d.inv.fid;
    const id = zone.id;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.deps.api.samples(fid, plan.columns, plan.ranges, language).then(
        (answer) => {
          if (this.state.key === key) this.state = { key, pairs: answer.zones?.[id] };
        },
        () => {
          if (this.state.key === key) this.state = { key, pairs: undefined };
        },
      );
    }, SAMPLES_DELAY_MS);
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  reset(): void {
    this.stop();
    this.state = { key: '', pairs: undefined };
  }
}
