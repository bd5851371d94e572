// What the window lists of earlier work: the desktop program's recent files
// (its Open Recent menu) and the home screen's latest saved jobs.
import type { Api } from '../../api/api';
import type { JobRecord } from '../../api/types';

export interface RecentList {
  enabled: boolean;
  files: { path: string; name: string }[];
}

export interface RecentDeps {
  api: Pick<Api, 'recent' | 'clearRecent' | 'jobs'>;
  /** Whether the page runs inside the desktop shell, which alone keeps recent files. */
  inside: () => boolean;
  /** Called with the recent list whenever it is asked again. */
  changed?: (recent: RecentList) => void;
}

/** The saved jobs the home screen lists. */
export const HOME_JOBS = 4;

export class RecentWork {
  files = $state.raw<RecentList | null>(null);
  homeJobs = $state.raw<JobRecord[]>([]);

  constructor(private readonly deps: RecentDeps) {}

  async refresh(): Promise<void> {
    if (!this.deps.inside()) return;
    try {
      const recent = await this.deps.api.recent();
      this.files = recent;
      this.deps.changed?.(recent);
    } catch {
      // The menu keeps its entries.
    }
  }

  /** Forgets the recent files, then asks the list again. */
  clear(): void {
    void this.deps.api
      .clearRecent()
      .catch(() => {})
      .then(() => this.refresh());
  }

  async refreshHomeJobs(): Promise<void> {
    try {
      this.homeJobs = (await this.deps.api.jobs()).jobs.slice(0, HOME_JOBS);
    } catch {
      this.homeJobs = [];
    }
  }
}
