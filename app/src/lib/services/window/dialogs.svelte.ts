// The dialogs of the main window: one flag each, independent of the others,
// the question asked before work is lost, and the ways between dialogs
// (the Check panel and the Export dialog, the Settings and About).
import type { JobSaved } from '../../api/types';

/** What a confirmation asks before acting. */
export type Then = 'quit' | 'close' | 'pick' | { tab: number };

export class Dialogs {
  check = $state(false);
  export = $state(false);
  /** The Export dialog's two-way "checked" flag; reset whenever a file is added. */
  acknowledged = $state(false);
  settings = $state(false);
  about = $state(false);
  aboutNotices = $state(false);
  aboutFromSettings = $state(false);
  restore = $state(false);
  qa = $state(false);
  /** The saved job the AI chat starts from, if any. */
  qaJob = $state.raw<JobSaved | null>(null);
  profiles = $state(false);
  clear = $state(false);
  clearAll = $state(false);
  update = $state(false);
  /** The question before work is lost, while it is asked. */
  confirm = $state.raw<Then | null>(null);

  openQa(job: JobSaved | null): void {
    this.qa = true;
    this.qaJob = job;
  }

  closeQa(): void {
    this.qa = false;
    this.qaJob = null;
  }

  /** About from the menu: the licence list or the program's page. */
  openAbout(notices: boolean): void {
    this.about = true;
    this.aboutNotices = notices;
    this.aboutFromSettings = false;
  }

  openAboutFromSettings(): void {
    this.settings = false;
    this.about = true;
    this.aboutNotices = false;
    this.aboutFromSettings = true;
  }

  aboutBack(): void {
    this.about = false;
    this.aboutFromSettings = false;
    this.settings = true;
  }

  closeAbout(): void {
    this.about = false;
    this.aboutFromSettings = false;
  }

  /** The Check panel's way on to the export. */
  exportFromCheck(): void {
    this.check = false;
    this.export = true;
  }

  /** The Export dialog's way back to the check. */
  checkFromExport(): void {
    this.export = false;
    this.check = true;
  }
}
