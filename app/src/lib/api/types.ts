// Shapes of the engine's answers that the interface reads: every answer of
// api.ts has its shape here, and nothing here depends on the rest of the
// interface. Fields the interface does not read are left out; the objects
// keep them all the same.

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

/** The engine's settings document (only the fields the interface reads are
 *  typed; every section keeps what else the engine sends). */
export interface SettingsDocument {
  schema_version?: number;
  general?: {
    ui_language?: string;
    theme?: string;
    first_run_completed?: boolean;
    onboarding_ack_version?: number;
    [other: string]: unknown;
  };
  privacy?: { remember_recent_files?: boolean; [other: string]: unknown };
  updates?: { check_automatically?: boolean; last_check?: string; [other: string]: unknown };
  window?: { zones_width?: number; inspector_width?: number; [other: string]: unknown };
  [section: string]: unknown;
}

/** A newer version the shell's update check found. */
export interface UpdateRecord {
  version: string;
  notes?: string;
  [other: string]: unknown;
}

export interface RecentFiles {
  enabled: boolean;
  files: { path: string; name: string }[];
}

/** A file handed to the engine, before it is opened. */
export interface FileHandle {
  fid: string;
}

export interface PivotRowsPage extends RowsPage {
  total: number;
}

export interface PivotColumn {
  label: string;
  sheet: string | null;
  col: number;
  real1: number;
  real2: number;
}

export interface PivotMap {
  sheet: string;
  hidden: number;
  head_row: number;
  first_col: number;
  columns: PivotColumn[];
}

export interface PivotList {
  pivots: PivotMap[];
}

export interface FindHit {
  sheet: string;
  row: number;
  col: number;
}

/** What a search asks: the text, the sheets (all when absent) and how to match. */
export interface FindQuery {
  text: string;
  sheets?: string[];
  match_case: boolean;
  whole_word: boolean;
  whole_cell: boolean;
}

export type FindAnswer = { hits: FindHit[]; total: number; truncated: boolean } | { cancelled: true };

export interface Finding {
  kind: string;
  sheet: string;
  col: number;
  [field: string]: unknown;
}

export interface Residual {
  code: string;
  count: number;
  always?: boolean;
  cleanable?: boolean;
  recommended?: boolean;
  mentions?: number;
  /** The cleanup code that clears it, when an export may ask for one. */
  cleanup?: string | null;
  /** The engine's refusal of an export that leaves its cleanup out. */
  refusal?: string | null;
  [field: string]: unknown;
}

/** A column outside the zones whose cells hold zone values as whole words. */
export interface OutsideMention {
  sheet: string;
  col: number;
  count: number;
  /** The first cells, in row order. */
  cells: { sheet: string; ref: string }[];
}

export interface CheckReply {
  findings?: Finding[];
  residuals?: Residual[];
  outside?: OutsideMention[];
}

/** Before-and-after values by zone, and the sheet names the engine proposes. */
export interface Samples {
  zones: Record<string, { from: string; to: string }[]>;
  sheets: Record<string, string>;
}

/** A column of one file whose values appear in another file's zones. */
export interface CrossColumn {
  sheet: string;
  col: number;
  count: number;
  label: string;
}

export interface CrossCheck {
  files: { fid: string; columns: CrossColumn[] }[];
}

export interface JobSaved {
  job: Partial<JobRecord> & { id: string; name: string };
  path: string;
  folder: string;
}

export interface JobReopened {
  job: JobRecord;
  paths: string[];
  key: boolean;
  state: unknown;
}

export interface Done {
  ok: boolean;
}

export interface ProfileSummary {
  id: string;
  name: string;
  zones: number;
  updated_at: string;
}

export interface ProfileList {
  profiles: ProfileSummary[];
  invalid: number;
}

/** A stored profile as the engine describes it; the interface hands it back. */
export type ProfileDocument = Record<string, unknown>;

/** A zone of the profile that found no place in the file, and why. */
export interface ProfileUnmatched {
  zone: string;
  name: string;
  reason: string;
  /** How many of its columns are missing, for the reasons that count them. */
  missing?: number;
}

/** The profile's zones placed on the file, in the form the zone model reads
 *  (its type is the model's, so it is named by whoever reads it), and the
 *  zones that found no place. */
export interface ProfileApplied<Placed = unknown> {
  zones: Placed[];
  unmatched: ProfileUnmatched[];
}

export interface RestoreFileOpened {
  role: string;
  format: string;
}

export interface SavedCopy {
  name: string;
  path: string;
  folder: string;
}

export interface TextCached {
  ready: boolean;
}

/** A converted value in a converted text; positions count UTF-16 code units. */
export interface TextMark {
  start: number;
  end: number;
  kind: string;
}

export interface TextConversion {
  text: string;
  marks: TextMark[];
  /** Marks by kind; a kind without marks may be absent. */
  counts: Partial<Record<string, number>>;
  /** Marks left as written (ambiguous fakes, real values without a fake);
   *  absent from older engines. */
  left?: number;
  ok?: boolean;
}

export interface FolderChoice {
  folder: string | null;
}

export interface JobList {
  jobs: JobRecord[];
}
