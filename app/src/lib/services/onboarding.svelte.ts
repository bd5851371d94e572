// The onboarding's walk: five steps, the acceptance that enables "Start", and
// what "Start" stores before the owner records that the walk is done.
import { SnapshotState } from './snapshot.svelte';

export const ONBOARDING_STEPS = 5;
/** The step that shows the language list. */
export const LANGUAGE_STEP = 0;
/** The step with the jobs folder and the recent-files box. */
export const FOLDER_STEP = 3;

export interface OnboardingState {
  step: number;
  accepted: boolean;
  rememberRecent: boolean;
}

export interface OnboardingOptions {
  /** Stores the recent-files choice; a failure is ignored. */
  storeRememberRecent: (flag: boolean) => Promise<void>;
  /** Moves the recent-changed counter on, so the Open Recent menu refreshes. */
  recentChanged: () => void;
  ondone: () => void;
}

const initial = (): OnboardingState => ({ step: 0, accepted: false, rememberRecent: true });

export class Onboarding extends SnapshotState<OnboardingState> {
  constructor(private readonly options: OnboardingOptions) {
    super(initial());
  }

  /** Each opening starts on the first step with the boxes as they start. */
  reset(): void {
    this.state = initial();
  }

  next(): void {
    if (this.state.step < ONBOARDING_STEPS - 1) this.patch({ step: this.state.step + 1 });
  }

  back(): void {
    if (this.state.step > 0) this.patch({ step: this.state.step - 1 });
  }

  setAccepted(accepted: boolean): void {
    this.patch({ accepted });
  }

  setRememberRecent(rememberRecent: boolean): void {
    this.patch({ rememberRecent });
  }

  canStart(): boolean {
    return this.state.step === ONBOARDING_STEPS - 1 && this.state.accepted;
  }

  /** "Start": the recent-files choice is stored (its failure ignored), then
   *  the owner is told; the boxes stay as they are, so a failed completion
   *  can be pressed again. */
  async start(): Promise<void> {
    if (!this.canStart()) return;
    try {
      await this.options.storeRememberRecent(this.state.rememberRecent);
      this.options.recentChanged();
    } catch {
      // The choice can still be changed in the Settings.
    }
    this.options.ondone();
  }
}
