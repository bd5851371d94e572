// Files entering the main window: registering each one on the engine, opening
// it (asking for a password as long as the engine wants one), and the loop
// over a list of chosen or dropped files. Requests run one by one, so the
// first file of a replacing opening starts a new set and the others join it.
import { ApiError } from '../api/client';
import type { Inventory } from '../api/types';
import type { Translate } from '../i18n';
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

/** A file that could not be opened: its name and the failure. */
export class OpenFailure extends Error {
  constructor(
    readonly fileName: string,
    readonly failure: unknown,
  ) {
    super('a file could not be opened');
    this.name = 'OpenFailure';
  }
}

type RefusalKind = 'damaged' | 'unsupported' | 'encrypted' | 'too_large';

const REFUSALS: { code: string; reasons?: string[]; kind: RefusalKind }[] = [
  { code: 'E_FILE_CORRUPT', reasons: ['decryption_failed', 'decrypted_not_spreadsheet'], kind: 'encrypted' },
  { code: 'E_FILE_CORRUPT', reasons: ['member_too_large'], kind: 'too_large' },
  { code: 'E_FILE_CORRUPT', kind: 'damaged' },
  { code: 'E_UNSUPPORTED_FORMAT', kind: 'unsupported' },
  { code: 'E_FILE_ENCRYPTED', kind: 'encrypted' },
  { code: 'E_BAD_PASSWORD', kind: 'encrypted' },
  { code: 'E_INVALID_PLAN', reasons: ['too_large', 'member_too_large'], kind: 'too_large' },
  { code: 'E_OUT_OF_MEMORY', kind: 'too_large' },
];

/** Why a file was refused, from the engine's code and reason; null for a
 *  failure that says nothing about the file itself. */
export function refusalKind(error: unknown): RefusalKind | null {
  if (!(error instanceof ApiError)) return null;
  const reason = typeof error.params.reason === 'string' ? error.params.reason : '';
  const hit = REFUSALS.find((r) => r.code === error.code && (!r.reasons || r.reasons.includes(reason)));
  return hit ? hit.kind : null;
}

/** The text of a file that could not be opened: its name and why, else its
 *  name and the failure's own text. */
export function openFailureText(t: Translate, failure: OpenFailure, text: (error: unknown) => string): string {
  const kind = refusalKind(failure.failure);
  if (kind) return t(`open.failed_${kind}`, { name: failure.fileName });
  return t('open.failed', { name: failure.fileName, detail: text(failure.failure) });
}

/** Registers, opens and adds the items in order. Stops at the first failure,
 *  which it throws as an OpenFailure naming its file, after the files before
 *  it have been added. */
export async function openItems(
  items: readonly OpenItem[],
  deps: OpeningDeps & { addTab(inv: Inventory, item: OpenItem): void },
): Promise<void> {
  try {
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      deps.progress({ n: i + 1, total: items.length, name: itemName(item) });
      let fid: string;
      let inv: Inventory | null;
      try {
        fid = await deps.register(item, deps.tabCount() > 0);
        inv = await openRegistered(fid, deps);
      } catch (error) {
        throw new OpenFailure(itemName(item), error);
      }
      if (inv) deps.addTab(inv, item);
      else await deps.drop(fid).catch(() => {});
    }
  } finally {
    deps.progress(null);
  }
}
