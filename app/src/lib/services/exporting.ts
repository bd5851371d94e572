// The Export dialog's rules: what is sent for each file, how the outputs are
// named, what is saved with the job, the texts of failures and warnings, and
// the run itself (start, poll, file the result, fill the bar).
import type { Api } from '../api/api';
import { ApiError } from '../api/client';
import type { JobSnapshot } from '../api/types';
import { translateDynamic, type Translate } from '../i18n';
import { cleanableResiduals, cleanupChosen, type CheckReply } from '../zones/checks';
import { fillWaitMs } from './progress';
import { stem, wirePlan, type DocSummary } from './summary';

export const POLL_MS = 500;

/** The residual codes to clean for a file; undefined without a check answer,
 *  so that the engine applies its own default choice. */
export function fileCleanups(check: CheckReply | null, cleanChoice: Readonly<Record<string, boolean>>): string[] | undefined {
  if (!check) return undefined;
  return (check.residuals ?? [])
    .filter((r) => r.cleanable === true && r.always !== true)
    .filter((r) => cleanupChosen(r, cleanChoice))
    .map((r) => (typeof r.cleanup === 'string' ? r.cleanup : r.code));
}

function extension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot).toLowerCase() : '';
}

export function outputName(name: string, cleanups: readonly string[] | undefined): string {
  const ext = extension(name);
  let out = '.xlsx';
  if (ext === '.xlsm' && !(cleanups ?? []).includes('vba_code')) out = '.xlsm';
  else if (ext === '.csv' || ext === '.tsv' || ext === '.txt') out = ext;
  return `${stem(name)}_morva${out}`;
}

export const docCleanups = (doc: DocSummary) => fileCleanups(doc.check, doc.cleanChoice);

export function exportFiles(docs: readonly DocSummary[]) {
  return docs.map((doc) => {
    const plan = wirePlan(doc.zones);
    return { fid: doc.inv.fid, columns: plan.columns, ranges: plan.ranges, cleanups: docCleanups(doc), renames: doc.sheetNames };
  });
}

export interface SavedFileState {
  zones: readonly unknown[];
  confirmed: Record<string, boolean>;
  cleanChoice: Record<string, boolean>;
  sheetNames: Record<string, string>;
  visited: string[];
}

/** The state saved with a job, keyed by file name; a later file of the same
 *  name wins. */
export function savedJobState(docs: readonly DocSummary[]): Record<string, SavedFileState> {
  const state: Record<string, SavedFileState> = {};
  for (const doc of docs) {
    const unvisited = new Set(doc.unvisited);
    state[doc.inv.name] = {
      zones: doc.zones,
      confirmed: doc.confirmed,
      cleanChoice: doc.cleanChoice,
      sheetNames: doc.sheetNames,
      visited: doc.inv.sheets.map((s) => s.id).filter((id) => !unvisited.has(id)),
    };
  }
  return state;
}

const CLOUD_PATHS = [/\/Library\/Mobile Documents\//i, /iCloud/i, /OneDrive/i, /Dropbox/i, /Google ?Drive/i, /\/Library\/CloudStorage\//i];

const CLOUD_SERVICES = ['icloud', 'onedrive', 'dropbox', 'gdrive'] as const;

/** The sync service kind of the folder the export saves into. */
export function cloudKind(chosen: string | null, described: string | null | undefined): string | null {
  if (chosen !== null) return CLOUD_PATHS.some((re) => re.test(chosen)) ? 'cloud' : null;
  return described ?? null;
}

export function cloudText(t: Translate, kind: string): string {
  const known = CLOUD_SERVICES.find((service) => service === kind) ?? 'cloud';
  return t('ws.cloud', { service: t(`ws.cloud_${known}`) });
}

/** A folder as shown: "…/" and its last two components when it is deeper. */
export function shortFolder(folder: string): string {
  if (!folder) return '';
  const parts = folder.split(/[/\\]/).filter((p) => p !== '');
  const shown = parts.length > 2 ? `…/${parts.slice(-2).join('/')}` : folder.replace(/[/\\]+$/, '');
  return `${shown}/`;
}

/** A residual's label, or its code when no label exists. */
export function partLabel(t: Translate, code: string): string {
  const key = `residual.${code}`;
  const text = translateDynamic(t, key);
  return text === key ? code : text;
}

const ALWAYS_CLEANED = new Set(['doc_properties', 'formula_cached_values']);
const CLEANABLE = new Set([
  'pivot_cache', 'chart_cache', 'comments', 'header_footer', 'data_validation_list', 'hyperlinks', 'external_links', 'images',
]);

export interface ValidationFailure {
  text: string;
  code: string;
}

/** Where a failed final check found its cells: the sheet (its name when known) and the first cells. */
export interface FailurePlace {
  /** 1-based position of the sheet. */
  position: number;
  /** Its name when the inventory is known, else its position. */
  sheet: string;
  /** The first cells, as shown ("B3, B7"). */
  cells: string;
}

/** The place an engine error names: params "sheet" (1-based position) and "cells" ("B3/B7"). */
export function failurePlace(params: Record<string, unknown>, sheetNames: readonly string[] = []): FailurePlace | null {
  const sheet = params.sheet;
  const cells = params.cells;
  if (typeof sheet !== 'number' || !Number.isInteger(sheet) || sheet < 1) return null;
  if (typeof cells !== 'string' || !cells) return null;
  return { position: sheet, sheet: sheetNames[sheet - 1] ?? String(sheet), cells: cells.split('/').join(', ') };
}

/** The text and code line of a failed final check; null for other codes. */
export function validationFailure(
  t: Translate,
  code: string,
  reason: string,
  part: string,
  place: FailurePlace | null = null,
): ValidationFailure | null {
  if (code !== 'E_VALIDATION_FAILED') return null;
  // The code line is for a report: the sheet by position, never by name.
  const where = place ? `sheet ${place.position} ${place.cells.split(', ').join('/')}` : '';
  const line = [code, reason, part, where].filter((x) => x).join(' · ');
  let text: string;
  if (reason.startsWith('leak_') && reason !== 'leak_in_zone') {
    const c = reason.slice('leak_'.length);
    const label = partLabel(t, c);
    if (ALWAYS_CLEANED.has(c)) text = t('valfail.leak_always', { part: label });
    else if (CLEANABLE.has(c)) text = t('valfail.leak_clean', { part: label });
    else text = t('valfail.leak_manual', { part: label });
  } else if (reason === 'leak_in_zone' || reason === 'orphan_shared_string') {
    text = t('valfail.in_zone');
  } else {
    const key = `valfail.reason.${reason}`;
    const known = translateDynamic(t, key);
    text = t('valfail.internal', { detail: known === key ? t('valfail.reason.other') : known });
  }
  if (place) text += ` ${t('valfail.where', { sheet: place.sheet, cells: place.cells })}`;
  return { text, code: line };
}

export function warningText(t: Translate, code: string): string {
  const c = code.replace(/^leak_/, '');
  const part = partLabel(t, c);
  if (c === 'names') return t('wcheck.names', { part });
  if (CLEANABLE.has(c)) return t('wcheck.kept', { part });
  return t('wcheck.manual', { part });
}

// ---------------------------------------------------------------- the run

export interface ResultFile {
  fid?: string;
  ok?: boolean;
  failures?: string[];
  warnings?: string[];
  report?: boolean;
  renamed?: Record<string, string>;
  [other: string]: unknown;
}

export interface ExportResult {
  ok?: boolean;
  replaced?: number;
  files?: ResultFile[];
  [other: string]: unknown;
}

export type SaveAnswer = Awaited<ReturnType<Api['saveJob']>>;

export interface ExportRequest {
  docs: readonly DocSummary[];
  lang: string;
  key: boolean;
  /** The job name as typed. */
  name: string;
  folder: string | null;
  /** The current job's id when the export updates it. */
  replace: string | null;
}

export type ExportOutcome =
  | { stage: 'done'; result: ExportResult; saved: SaveAnswer | null; error: string | null }
  | { stage: 'failed'; result: ExportResult | null; error: string; code: string | null }
  | { stage: 'cancelled' };

export interface ExportDeps {
  api: Pick<Api, 'startGroupJob' | 'job' | 'saveJob'>;
  t: Translate;
  /** Any failure as the text shown (the page's error rule). */
  errorText: (error: unknown) => string;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
  /** False once the dialog is gone: polling stops, the job runs on. */
  alive?: () => boolean;
  onSnapshot?: (snapshot: JobSnapshot) => void;
  onSaving?: () => void;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function failedText(t: Translate, docs: readonly DocSummary[], snapshot: JobSnapshot, errorText: (e: unknown) => string) {
  const error = snapshot.error;
  const params = error?.params ?? {};
  let prefix = '';
  const index = params.file;
  let doc: DocSummary | undefined = docs.length === 1 ? docs[0] : undefined;
  if (docs.length > 1 && typeof index === 'number' && Number.isInteger(index) && index >= 1 && index <= docs.length) {
    doc = docs[index - 1];
    prefix = `${doc.inv.name}: `;
  }
  let text = error ? errorText(new ApiError(500, error.code, params as Record<string, unknown>)) : t('ex.final_check_failed');
  let code: string | null = null;
  if (error) {
    const names = (doc?.inv.sheets ?? []).map((sheet) => sheet.name);
    const place = failurePlace(params as Record<string, unknown>, names);
    const v = validationFailure(t, error.code, String(params.reason ?? ''), String(params.part ?? ''), place);
    if (v) {
      text = v.text;
      code = v.code;
    }
  }
  return { text: prefix + text, code };
}

function firstFailure(t: Translate, result: ExportResult | null): ValidationFailure | null {
  const bad = (result?.files ?? []).find((f) => f.ok !== true);
  const reason = bad?.failures?.[0];
  return reason ? validationFailure(t, 'E_VALIDATION_FAILED', reason, '') : null;
}

/** One export from the request to its outcome. */
export async function runExport(deps: ExportDeps, request: ExportRequest): Promise<ExportOutcome> {
  const { api, t, errorText } = deps;
  const sleep = deps.sleep ?? wait;
  const now = deps.now ?? (() => Date.now());
  const alive = deps.alive ?? (() => true);
  let snapshot: JobSnapshot;
  let lastPercent = 0;
  try {
    snapshot = await api.startGroupJob(exportFiles(request.docs), request.lang, request.key);
    deps.onSnapshot?.(snapshot);
    while (snapshot.state === 'running') {
      if (!alive()) return { stage: 'cancelled' };
      lastPercent = snapshot.percent ?? 0;
      // The engine holds the answer until the job ends or POLL_MS have
      // passed, so the end is seen at once; an early answer of a running job
      // waits out the rest, which keeps the cadence at two a second.
      const asked = now();
      snapshot = await api.job(snapshot.id, POLL_MS);
      if (!alive()) return { stage: 'cancelled' };
      deps.onSnapshot?.(snapshot);
      const early = POLL_MS - (now() - asked);
      if (snapshot.state === 'running' && early > 0) await sleep(early);
    }
  } catch (error) {
    return { stage: 'failed', result: null, error: errorText(error), code: null };
  }
  const result = (snapshot.result ?? null) as ExportResult | null;
  if (snapshot.state === 'done' && result?.ok === true) {
    const finalAt = now();
    deps.onSaving?.();
    const first = request.docs[0];
    const name = request.name.trim() || stem(first.inv.name);
    const saving = api
      .saveJob(first.inv.fid, name, request.lang, request.folder ?? undefined, savedJobState(request.docs), request.replace ?? undefined)
      .then(
        (saved) => ({ saved, error: null as string | null }),
        (error: unknown) => ({ saved: null, error: errorText(error) }),
      );
    const filled = saving.then(() => sleep(fillWaitMs(lastPercent, finalAt, now())));
    const [outcome] = await Promise.all([saving, filled]);
    return { stage: 'done', result, saved: outcome.saved, error: outcome.error };
  }
  if (snapshot.state === 'done') {
    const v = firstFailure(t, result);
    return { stage: 'failed', result, error: v?.text ?? t('ex.final_check_failed'), code: v?.code ?? null };
  }
  if (snapshot.state === 'cancelled') return { stage: 'cancelled' };
  const failed = failedText(t, request.docs, snapshot, errorText);
  return { stage: 'failed', result, error: failed.text, code: failed.code };
}
