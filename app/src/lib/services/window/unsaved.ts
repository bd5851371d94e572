// The shell's "closing would lose work" flag: sent once at creation and again
// on every change, and lowered when the window goes away, since nothing then
// listens to the shell's close request.
export interface UnsavedDeps {
  inside: () => boolean;
  invoke: (command: string, args?: unknown) => Promise<unknown>;
}

export class UnsavedFlag {
  private sent: boolean | null = null;

  constructor(private readonly deps: UnsavedDeps) {}

  send(value: boolean): void {
    if (!this.deps.inside() || this.sent === value) return;
    this.sent = value;
    this.deps.invoke('set_unsaved', { value }).catch(() => {});
  }

  /** The window goes away (a crashed engine tears it down too): the shell
   *  must not refuse to close the window any longer. */
  release(): void {
    if (this.deps.inside() && this.sent !== false) {
      this.sent = false;
      this.deps.invoke('set_unsaved', { value: false }).catch(() => {});
    }
  }
}
