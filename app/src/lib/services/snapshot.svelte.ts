// A state held as one object that is replaced whole on every change, never
// changed in place: views read `state` and re-read it only when something
// changed, and a test compares it as one value.
export class SnapshotState<S extends object> {
  state: S;

  constructor(initial: S) {
    this.state = $state.raw(initial);
  }

  protected patch(change: Partial<S>): void {
    this.state = { ...this.state, ...change };
  }
}
