// The bridge to the desktop shell: one wrapper per command, the event
// subscriptions, and the test for running inside the shell.
//
// The shell puts one object into every page of its web views, as the global
// `__PAVILUNE_SHELL__`:
//   invoke(command, args, options?) → Promise of the reply; rejects with the
//     shell's short error text. `args` is one JSON object of named arguments,
//     except for save_copy whose `args` is the raw body (bytes) and whose
//     `options.headers` carries "x-name".
//   listen(event, handler) → a function (or a promise of one) that ends the
//     subscription; `handler` gets the event's payload.
// Outside the shell the object is missing and every command fails.

export interface ShellHost {
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
}

export const SHELL_GLOBAL = '__PAVILUNE_SHELL__';

function host(): ShellHost | undefined {
  return (globalThis as Record<string, unknown>)[SHELL_GLOBAL] as ShellHost | undefined;
}

/** The short text a failed command rejects with (the shell's own error
 *  strings, or a framework error's message). */
export function shellErrorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Whether the page runs inside the desktop shell; asked each time. */
export function insideShell(): boolean {
  return host() !== undefined;
}

export function invoke(command: string, args: unknown = {}, options?: { headers?: Record<string, string> }): Promise<unknown> {
  const h = host();
  if (!h) return Promise.reject(new Error('no shell binding'));
  return h.invoke(command, args, options);
}

/** Subscribes to a shell or web-view event; answers the function that ends it. */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
  const h = host();
  if (!h) return () => {};
  let ended = false;
  let stop: (() => void) | undefined;
  Promise.resolve(h.listen(event, (payload) => {
    if (!ended) handler(payload);
  })).then(
    (fn) => {
      stop = fn;
      if (ended) fn();
    },
    () => {},
  );
  return () => {
    ended = true;
    stop?.();
  };
}

export async function pickFiles(title: string, multiple = true, directory: string | null = null): Promise<string[]> {
  const reply = await invoke('pick_files', { title, multiple, directory });
  return Array.isArray(reply) ? reply.filter((p): p is string => typeof p === 'string') : [];
}

export async function pickFolder(title: string): Promise<string | null> {
  const reply = await invoke('pick_folder', { title });
  return typeof reply === 'string' && reply !== '' ? reply : null;
}

export async function saveCopy(blob: Blob, name: string, hex: (name: string) => string): Promise<boolean> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const reply = await invoke('save_copy', bytes, { headers: { 'x-name': hex(name) } });
  return reply === true;
}

export async function fitForWork(): Promise<void> {
  await invoke('fit_for_work', {});
}

export async function fitHome(height: number): Promise<void> {
  await invoke('fit_home', { height });
}

export async function setUnsaved(value: boolean): Promise<void> {
  await invoke('set_unsaved', { value });
}

export async function quitApp(): Promise<void> {
  await invoke('quit_app', {});
}

export async function openSite(path: string): Promise<void> {
  await invoke('open_site', { path });
}

/** The path of a legal page of the product's site for a language. */
export function sitePath(language: string, page: 'terms' | 'privacy'): string {
  if (language === 'it') return page === 'terms' ? 'termini/' : 'privacy/';
  return `en/${page}/`;
}

export function onCloseRequested(callback: () => void): () => void {
  return listen('close-requested', () => callback());
}

/** The web view's file drag-and-drop: over(true) while files hover the
 *  window, over(false) when they leave or drop, then drop(paths). */
export function onFileDrop(over: (on: boolean) => void, drop: (paths: string[]) => void): () => void {
  const stops = [
    listen('drag-enter', () => over(true)),
    listen('drag-over', () => over(true)),
    listen('drag-leave', () => over(false)),
    listen('drag-drop', (payload) => {
      over(false);
      const paths = (payload as { paths?: unknown } | null)?.paths;
      drop(Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : []);
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
