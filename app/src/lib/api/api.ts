// The API object: every engine operation the interface uses, by name. Screens
// and services call these; nothing else builds a request.
import { ApiClient, ApiError, downloadName, encodeFileName, hexName } from './client';
import * as shell from './shell';
import type {
  CheckReply,
  ColumnTarget,
  CrossCheck,
  Done,
  Download,
  FileHandle,
  FindAnswer,
  FindQuery,
  FolderChoice,
  Health,
  Inventory,
  JobList,
  JobReopened,
  JobSaved,
  JobSnapshot,
  PivotList,
  PivotRowsPage,
  ProfileApplied,
  ProfileDocument,
  ProfileList,
  ProfileSummary,
  RangeTarget,
  RecentFiles,
  RestoreFileOpened,
  RestoreJobOpened,
  RowsPage,
  Samples,
  SavedCopy,
  SettingsDocument,
  StartupNotices,
  TextCached,
  TextConversion,
  WorkspaceInfo,
} from './types';

const enc = encodeURIComponent;

function addHeader(add: boolean): Record<string, string> {
  return add ? { 'X-Morva-Add': '1' } : {};
}

function passwordBody(password?: string): Record<string, string> {
  return password ? { password } : {};
}

interface PlanFile {
  fid: string;
  columns: ColumnTarget[];
  ranges: RangeTarget[];
  cleanups?: string[];
  renames?: Record<string, string>;
}

function withOptions<T extends object>(base: T, cleanups?: string[], renames?: Record<string, string>) {
  return {
    ...base,
    ...(cleanups !== undefined ? { cleanups } : {}),
    ...(renames && Object.keys(renames).length ? { renames } : {}),
  };
}

export function createApi(client: ApiClient) {
  const get = <T>(path: string) => client.json<T>('GET', path);
  const post = <T>(path: string, body?: unknown, headers?: Record<string, string>) =>
    client.json<T>('POST', path, body, headers);

  async function download(path: string, fallback: string): Promise<Download> {
    const response = await client.raw('GET', path);
    return { blob: await response.blob(), name: downloadName(response.headers.get('Content-Disposition'), fallback) };
  }

  async function uploadTo(path: string, file: File | Blob & { name: string }, add: boolean) {
    return client.raw('POST', path, file, {
      'Content-Type': 'application/octet-stream',
      'X-File-Name': encodeFileName(file.name),
      ...addHeader(add),
    });
  }

  return {
    client,
    health: () => get<Health>('/api/health'),
    startup: () => get<StartupNotices>('/api/startup'),
    settings: () => get<SettingsDocument>('/api/settings'),
    updateSettings: (patch: SettingsDocument) => client.json<SettingsDocument>('PUT', '/api/settings', patch),
    recent: () => get<RecentFiles>('/api/recent'),
    clearRecent: () => client.json<void>('DELETE', '/api/recent'),

    upload: async (file: File | (Blob & { name: string }), add = false): Promise<string> => {
      const response = await uploadTo('/api/files', file, add);
      return ((await response.json()) as FileHandle).fid;
    },
    openPath: async (path: string, add = false): Promise<string> =>
      (await post<FileHandle>('/api/files/by-path', { path }, addHeader(add))).fid,
    open: (fid: string, password?: string) => post<Inventory>(`/api/files/${fid}/open`, passwordBody(password)),
    closeFile: (fid: string) => client.json<void>('DELETE', `/api/files/${fid}`),
    forget: () => client.json<void>('DELETE', '/api/session'),
    rows: (fid: string, sid: string, start: number, count: number) =>
      get<RowsPage>(`/api/files/${fid}/sheets/${enc(sid)}/rows?start=${start}&count=${count}`),
    outputRows: (fid: string, sid: string, start: number, count: number) =>
      get<RowsPage>(`/api/files/${fid}/output/sheets/${enc(sid)}/rows?start=${start}&count=${count}`),
    pivots: (fid: string) => get<PivotList>(`/api/files/${fid}/pivots`),
    pivotRows: (fid: string, sid: string, start: number, count: number) =>
      get<PivotRowsPage>(`/api/files/${fid}/sheets/${sid}/pivot-rows?start=${start}&count=${count}`),
    find: (fid: string, query: FindQuery) => post<FindAnswer>(`/api/files/${fid}/find`, query),

    check: (fid: string, columns: ColumnTarget[], ranges: RangeTarget[]) =>
      post<CheckReply>(`/api/files/${fid}/check`, { columns, ranges }),
    samples: (fid: string, columns: ColumnTarget[], ranges: RangeTarget[], report_lang: string) =>
      post<Samples>(`/api/files/${fid}/samples`, { columns, ranges, report_lang }),
    crossCheck: (files: { fid: string; columns: ColumnTarget[]; ranges: RangeTarget[] }[]) =>
      post<CrossCheck>('/api/jobs/cross-check', { files }),
    startGroupJob: (files: PlanFile[], report_lang: string, key = false) =>
      post<JobSnapshot>('/api/jobs/export', {
        files: files.map((f) => withOptions({ fid: f.fid, columns: f.columns, ranges: f.ranges }, f.cleanups, f.renames)),
        report_lang,
        key,
      }),
    startJob: (
      fid: string,
      columns: ColumnTarget[],
      ranges: RangeTarget[],
      report_lang: string,
      key = false,
      cleanups?: string[],
      renames?: Record<string, string>,
    ) => post<JobSnapshot>(`/api/files/${fid}/jobs`, withOptions({ columns, ranges, report_lang, key }, cleanups, renames)),
    /** With `waitMs`, the engine answers at the job's end or after that long, whichever is first. */
    job: (id: string, waitMs?: number) => get<JobSnapshot>(waitMs ? `/api/jobs/${id}?wait_ms=${waitMs}` : `/api/jobs/${id}`),
    groupJob: (id: string) => get<JobSnapshot>(`/api/jobs/${id}`),
    restoreJob: (id: string) => get<JobSnapshot>(`/api/jobs/${id}`),
    textJob: (id: string) => get<JobSnapshot>(`/api/jobs/${id}`),
    cancelJob: (id: string) => post<JobSnapshot>(`/api/jobs/${id}/cancel`),
    cancelRestore: (id: string) => post<JobSnapshot>(`/api/jobs/${id}/cancel`),
    download: (fid: string, what: 'output' | 'report' | 'key') => download(`/api/files/${fid}/${what}`, what),
    saveJob: (fid: string, name: string, lang: string, folder?: string, state?: unknown, replace?: string | boolean) =>
      post<JobSaved>(`/api/files/${fid}/save`, {
        name,
        lang,
        ...(folder !== undefined ? { folder } : {}),
        ...(state !== undefined ? { state } : {}),
        ...(replace ? { replace } : {}),
      }),
    reopenJob: (job: string) => get<JobReopened>(`/api/workspace/jobs/${enc(job)}/reopen`),
    jobSecret: (job: string) => post<Done>(`/api/workspace/jobs/${enc(job)}/secret`),

    profiles: () => get<ProfileList>('/api/profiles'),
    profile: (id: string) => get<ProfileDocument>(`/api/profiles/${id}`),
    deleteProfile: (id: string) => client.json<void>('DELETE', `/api/profiles/${id}`),
    saveProfile: async (
      fid: string,
      plan: { columns: ColumnTarget[]; ranges: RangeTarget[] },
      names: Record<string, string>,
      name: string,
    ) => {
      const described = await post<ProfileDocument>(`/api/files/${fid}/profile`, { ...plan, names });
      return post<ProfileSummary>('/api/profiles', { ...described, name });
    },
    applyProfile: (fid: string, profile: unknown) => post<ProfileApplied>(`/api/files/${fid}/apply-profile`, profile),

    restoreUpload: async (role: 'derived' | 'original', file: File | (Blob & { name: string }), add = false) => {
      await uploadTo(`/api/restore/files/${role}`, file, add);
    },
    restoreKey: async (file: Blob) => {
      await client.raw('POST', '/api/restore/key', file, { 'Content-Type': 'application/octet-stream' });
    },
    restoreByPath: (path: string) => post<RestoreFileOpened>('/api/restore/by-path', { role: 'derived', path }),
    restoreFromJob: (job: { id: string; path?: string | null }) =>
      post<RestoreJobOpened>('/api/restore/job', job.path ? { path: job.path } : { job: job.id }),
    startRestore: (password?: string) => post<JobSnapshot>('/api/restore/jobs', passwordBody(password)),
    restoreOutput: () => download('/api/restore/output', 'restored'),
    saveRestored: () => post<SavedCopy>('/api/restore/save'),
    forgetRestore: () => client.json<void>('DELETE', '/api/restore'),
    textCached: (path: string) => post<TextCached>('/api/text/cached', { path }),
    prepareText: (password?: string) => post<JobSnapshot>('/api/text/prepare', passwordBody(password)),
    convertText: (direction: 'to_ai' | 'from_ai', text: string) => post<TextConversion>('/api/text/convert', { direction, text }),

    workspace: () => get<WorkspaceInfo>('/api/workspace'),
    setWorkspace: (folder: string | null) => client.json<WorkspaceInfo>('PUT', '/api/workspace', { folder }),
    chooseFolder: async (prompt: string): Promise<FolderChoice> => {
      if (shell.insideShell()) return { folder: await shell.pickFolder(prompt) };
      return post<FolderChoice>('/api/workspace/choose', { prompt });
    },
    jobs: () => get<JobList>('/api/workspace/jobs'),
    reveal: (request: { job?: string; what?: string; path?: string }) => post<Done>('/api/workspace/reveal', request),
  };
}

export type Api = ReturnType<typeof createApi>;

/** The page's one client and API object. */
export const client = new ApiClient();
export const api = createApi(client);

/** Saves a downloaded blob under a name: the shell's save dialog inside the
 *  shell, a browser download elsewhere. Saves run one at a time, so several
 *  downloads never open several save dialogs at once; the promise ends when
 *  this save has ended: true when written (always in a browser), false when
 *  the user cancelled the dialog; a failed write rejects with an API error
 *  of code E_WRITE_FAILED, whose text the error rule knows. */
export function saveBlob(blob: Blob, name: string): Promise<boolean> {
  const run = saveQueue.then(() => saveOne(blob, name));
  // The queue goes on after a failure; the caller sees it through `run`.
  saveQueue = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

let saveQueue: Promise<void> = Promise.resolve();

async function saveOne(blob: Blob, name: string): Promise<boolean> {
  if (shell.insideShell()) {
    try {
      return await shell.saveCopy(blob, name, hexName);
    } catch {
      // The shell's short reason ("write failed", "bad path", …) says no
      // more than the code does.
      throw new ApiError(0, 'E_WRITE_FAILED');
    }
  }
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  return true;
}

/** The third-party notices file shipped beside the page, from the page's own
 *  origin and never from a cache; null when it cannot be read. */
export async function loadNotices(fetchImpl: typeof fetch = (input, init) => fetch(input, init)): Promise<string | null> {
  try {
    const response = await fetchImpl('/third-party-notices.txt', { cache: 'no-store', credentials: 'omit' });
    return response.ok ? await response.text() : null;
  } catch {
    return null;
  }
}
