// The lines above the work area that are not dialogs: the error line and the
// notices of the start (settings reset, stale folders removed) and of an
// update that waits.
export class Banners {
  error = $state('');
  settingsReset = $state(false);
  staleFolders = $state(0);
  updateDismissed = $state(false);

  constructor(private readonly errorText: (error: unknown) => string) {}

  /** The text shown for a failure. */
  describe(error: unknown): string {
    return this.errorText(error);
  }

  /** Shows a failure on the error line. */
  fail(error: unknown): void {
    this.error = this.errorText(error);
  }
}
