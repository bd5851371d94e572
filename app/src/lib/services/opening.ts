// Files entering the main window: registering each one on the engine, opening
// it (asking for a password as long as the engine wants one), and the loop
// over a list of chosen or dropped files. Requests run one by one, so the
// first file of a replacing opening starts a new set and the others join it.
import { ApiError } from '../api/client';
import type { Inventory } from '../api/types';
import { baseName } from './documents';

/** A file to open: a path chosen in the shell, or a file given to the browser. */
export type OpenItem = string | File;

export const itemName = (item: OpenItem): string => (typeof item === 'string' ? baseName(item) : item.name);

export interface OpenProgress {
  n: number;
  total: number;
  name: string;
}

export interface OpeningDeps {
  /** Registers a path or uploads a file; `add` joins the files already open. */
  register(item: OpenItem, add: boolean): Promise<string>;
  /** Opens a registered file, with a password once one is given. */
  open(fid: string, password?: string): Promise<Inventory>;
  /** Asks the user for a password (the error text of the last try, or null);
   *  null when the user cancels. */
  askPassword(error: string | null): Promise<string | null>;
  /** The text shown for a wrong password. */
  wrongPasswordText(error: unknown): string;
  /** Ends the password prompt once an inventory arrived. */
  passwordDone(): void;
  /** Drops a registered file whose opening the user cancelled. */
  drop(fid: string): Promise<unknown>;
  tabCount(): number;
  /** Notes the file in hand (it counts as open when everything is closed). */
  holding(fid: string | null): void;
  progress(p: OpenProgress | null): void;
}

/** Opens one registered file: the inventory, or null when the user cancelled
 *  the password prompt. Other failures are thrown. */
export async function openRegistered(fid: string, deps: OpeningDeps): Promise<Inventory | null> {
  deps.holding(fid);
  let password: string | undefined;
  try {
    for (;;) {
      try {
        const inv = await deps.open(fid, password);
        if (password !== undefined) deps.passwordDone();
        return inv;
      } catch (error) {
        if (!(error instanceof ApiError) || (error.code !== 'E_FILE_ENCRYPTED' && error.code !== 'E_BAD_PASSWORD')) {
          if (password !== undefined) deps.passwordDone();
          throw error;
        }
        const asked = await deps.askPassword(error.code === 'E_BAD_PASSWORD' ? deps.wrongPasswordText(error) : null);
        // The password is not kept beyond the next request.
        password = undefined;
        if (asked === null) return null;
        password = asked;
      }
    }
  } finally {
    password = undefined;
    deps.holding(null);
  }
}

/** Registers, opens and adds the items in order. Stops at the first failure,
 *  which it throws after the files before it have been added. */
export async function openItems(
  items: readonly OpenItem[],
  deps: OpeningDeps & { addTab(inv: Inventory, item: OpenItem): void },
): Promise<void> {
  try {
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      deps.progress({ n: i + 1, total: items.length, name: itemName(item) });
      const fid = await deps.register(item, deps.tabCount() > 0);
      const inv = await openRegistered(fid, deps);
      if (inv) deps.addTab(inv, item);
      else await deps.drop(fid).catch(() => {});
    }
  } finally {
    deps.progress(null);
  }
}
