// jsdom has <dialog> without its modal methods; these do what the page relies
// on: the open attribute and the close event.
export function stubModalDialogs(): void {
  const proto = window.HTMLDialogElement.prototype as HTMLDialogElement & { [k: string]: unknown };
  proto.showModal = function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  proto.close = function (this: HTMLDialogElement) {
    if (!this.hasAttribute('open')) return;
    this.removeAttribute('open');
    this.dispatchEvent(new Event('close'));
  };
}
