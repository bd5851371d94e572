// Shapes of the engine's answers that the interface reads. Fields the
// interface does not read are left out; the objects keep them all the same.

export interface Health {
  status: string;
  version: string;
}

export interface StartupNotices {
  version: string;
  first_run: boolean;
  settings_created: boolean;
  settings_reset: boolean;
  stale_temp_removed: number;
}

export interface ColumnInfo {
  col: number;
  label?: string;
  kind?: string;
  sensitivity?: string;
  suggested?: boolean;
}

export interface SheetInfo {
  id: string;
  name: string;
  state: string;
  kind?: string;
  rows: number;
  cols: number;
  header_row: number | null;
  /** The user chose the header row (0: none) instead of the engine's guess. */
  header_chosen?: boolean;
  labels?: Record<string, string>;
  columns?: ColumnInfo[];
  tables?: unknown[];
}

export interface Inventory {
  fid: string;
  name: string;
  format: string;
  sheets: SheetInfo[];
}

export interface RowsPage {
  sheet: string;
  start: number;
  rows: string[][];
  heights?: Record<string, number>;
  layout?: unknown;
}

export interface ColumnTarget {
  sheet: string;
  col: number;
  [option: string]: unknown;
}

export interface RangeTarget {
  sheet: string;
  row1: number;
  col1: number;
  row2: number;
  col2: number;
  [option: string]: unknown;
}

export interface JobStep {
  phase: string;
  state: string;
  seconds: number | null;
}

export interface JobSnapshot {
  id: string;
  state: 'running' | 'done' | 'cancelled' | 'failed';
  phase: string | null;
  percent: number;
  elapsed_s: number;
  eta_s: number | null;
  items?: number;
  steps?: JobStep[];
  cells?: { done: number; total: number } | null;
  result?: unknown;
  error?: { code: string; params?: Record<string, unknown> };
}

export interface ExportSummary {
  ok: boolean;
  failures: string[];
  warnings: string[];
  replaced: number;
  values_seen?: number;
  cleaned: string[];
  report: boolean;
  [other: string]: unknown;
}

export interface Download {
  blob: Blob;
  name: string;
}

export interface WorkspaceInfo {
  folder: string;
  display: string;
  default: boolean;
  cloud: string | null;
  writable: boolean;
}

export interface JobRecord {
  id: string;
  name: string;
  created: string;
  used: string;
  originals: string[];
  shared: string[];
  key: string | null;
  report: string | null;
}

export interface RestoreCandidate {
  name: string;
  path: string;
  where: 'from_ai' | 'share';
  modified: string;
}

export interface RestoreJobOpened {
  job: JobRecord;
  path: string;
  from_ai: { name: string; path: string } | null;
  candidates: RestoreCandidate[];
}
