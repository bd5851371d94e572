import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../src/lib/api/client';
import type { Inventory, SheetInfo } from '../src/lib/api/types';
import { translator } from '../src/lib/i18n';
import { CHECK_DELAY_MS, composeWindow, Layout, SAMPLES_DELAY_MS, type WindowApi } from '../src/lib/services/window';
import { wholeColumns } from '../src/lib/zones/model';

const sheet = (id: string, extra: Partial<SheetInfo> = {}): SheetInfo => ({
  id,
  name: `Sheet ${id}`,
  state: 'visible',
  kind: 'worksheet',
  rows: 20,
  cols: 5,
  header_row: 1,
  columns: [{ col: 1, label: 'Name', kind: 'person_name', suggested: true }, { col: 2, label: 'Amount', kind: 'number' }],
  ...extra,
});
const inventory = (fid: string, name = `${fid}.xlsx`): Inventory => ({ fid, name, format: 'xlsx', sheets: [sheet('s1'), sheet('s2', { columns: [] })] });

/** A fake engine: records every call in order, answers from small tables. */
function fakeEngine() {
  const calls: string[] = [];
  let nextFid = 0;
  const fail = new Map<string, unknown>();
  const passwords = new Map<string, string>();
  const deferred: { resolve: () => void }[] = [];
  let holdForget = false;
  const api = {
    openPath: vi.fn(async (path: string, add = false) => {
      calls.push(`register ${path}${add ? ' +add' : ''}`);
      if (fail.has(path)) throw fail.get(path);
      nextFid += 1;
      return `f${nextFid}`;
    }),
    upload: vi.fn(async (file: File, add = false) => {
      calls.push(`upload ${file.name}${add ? ' +add' : ''}`);
      nextFid += 1;
      return `f${nextFid}`;
    }),
    open: vi.fn(async (fid: string, password?: string) => {
      calls.push(`open ${fid}${password ? ' with password' : ''}`);
      const want = passwords.get(fid);
      if (want !== undefined) {
        if (password === undefined) throw new ApiError(401, 'E_FILE_ENCRYPTED');
        if (password !== want) throw new ApiError(401, 'E_BAD_PASSWORD');
      }
      return inventory(fid);
    }),
    closeFile: vi.fn(async (fid: string) => {
      calls.push(`close ${fid}`);
    }),
    forget: vi.fn(async () => {
      calls.push('forget');
      if (holdForget) await new Promise<void>((resolve) => deferred.push({ resolve }));
      calls.push('forgotten');
    }),
    recent: vi.fn(async () => {
      calls.push('recent');
      return { enabled: true, files: [{ path: '/d/a.xlsx', name: 'a.xlsx' }, { path: '/d/b.xlsx', name: 'b.xlsx' }, { path: '/d/c.xlsx', name: 'c.xlsx' }] };
    }),
    clearRecent: vi.fn(async () => {}),
    jobs: vi.fn(async () => ({ jobs: [] })),
    workspace: vi.fn(),
    reveal: vi.fn(async () => ({ ok: true })),
    reopenJob: vi.fn(),
    jobSecret: vi.fn(),
    pivots: vi.fn(async (): Promise<{ pivots: unknown[] }> => ({ pivots: [] })),
    pivotRows: vi.fn(),
    check: vi.fn(),
    samples: vi.fn(),
    crossCheck: vi.fn(async () => ({ files: [] })),
    updateSettings: vi.fn(async () => ({})),
    download: vi.fn(),
  };
  return {
    api,
    calls,
    fail,
    passwords,
    holdForget: (on: boolean) => (holdForget = on),
    releaseForget: () => deferred.splice(0).forEach((d) => d.resolve()),
  };
}

function makeWindow(opts: { inside?: boolean; now?: () => number } = {}) {
  const engine = fakeEngine();
  const invoked: { command: string; args: unknown }[] = [];
  const pickReplies: string[][] = [];
  const win = composeWindow({
    api: engine.api as unknown as WindowApi,
    inside: () => opts.inside ?? true,
    invoke: async (command, args) => {
      invoked.push({ command, args });
      if (command === 'pick_files') return pickReplies.shift() ?? [];
      return null;
    },
    t: () => translator('en'),
    lang: () => 'en',
    errorText: (e) => (e instanceof ApiError ? `failed: ${e.code}` : 'failed'),
    now: opts.now,
  });
  return { win, engine, invoked, pickReplies };
}

const unsavedSent = (invoked: { command: string; args: unknown }[]) =>
  invoked.filter((i) => i.command === 'set_unsaved').map((i) => (i.args as { value: boolean }).value);

describe('opening files', () => {
  it('registers the first file of a replacing opening alone and the next ones with the add header', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx', '/d/b.xlsx', '/d/c.xlsx'], false);
    expect(engine.calls.filter((c) => c.startsWith('register'))).toEqual(['register /d/a.xlsx', 'register /d/b.xlsx +add', 'register /d/c.xlsx +add']);
    expect(win.tabs.docs.map((d) => d.inv.fid)).toEqual(['f1', 'f2', 'f3']);
    expect(win.tabs.active).toBe(2);
    expect(win.files.opening).toBe(false);
    expect(win.files.progress).toBeNull();
  });

  it('sends the add header for every file added next to an open one', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    engine.calls.length = 0;
    await win.files.openList(['/d/b.xlsx', '/d/c.xlsx'], true);
    expect(engine.calls.filter((c) => c.startsWith('register'))).toEqual(['register /d/b.xlsx +add', 'register /d/c.xlsx +add']);
  });

  it('keeps the first file, reports the failure of the second and never tries the third', async () => {
    const { win, engine } = makeWindow();
    engine.fail.set('/d/b.xlsx', new ApiError(404, 'E_FILE_NOT_FOUND'));
    await win.files.openList(['/d/a.xlsx', '/d/b.xlsx', '/d/c.xlsx'], false);
    expect(win.tabs.docs.map((d) => d.inv.fid)).toEqual(['f1']);
    expect(win.banners.error).toBe('“b.xlsx” could not be opened. failed: E_FILE_NOT_FOUND');
    expect(engine.calls.some((c) => c.includes('c.xlsx'))).toBe(false);
  });

  it.each([
    { error: new ApiError(422, 'E_FILE_CORRUPT', { reason: 'bad_zip' }), want: '“b.xlsx” could not be opened: the file is damaged or is not a valid spreadsheet.' },
    { error: new ApiError(422, 'E_FILE_CORRUPT', { reason: 'decryption_failed' }), want: '“b.xlsx” could not be opened: it is protected by a password and could not be decrypted.' },
    { error: new ApiError(422, 'E_FILE_CORRUPT', { reason: 'member_too_large' }), want: '“b.xlsx” could not be opened: it is too large for pavilune.' },
    { error: new ApiError(415, 'E_UNSUPPORTED_FORMAT'), want: '“b.xlsx” could not be opened: its format is not supported. Use .xlsx, .xlsm, .xls or .csv.' },
    { error: new ApiError(413, 'E_INVALID_PLAN', { reason: 'too_large' }), want: '“b.xlsx” could not be opened: it is too large for pavilune.' },
    { error: new ApiError(400, 'E_INVALID_PLAN', { reason: 'no_path' }), want: '“b.xlsx” could not be opened. failed: E_INVALID_PLAN' },
  ])('names the refused file and says why for $error.code $error.params.reason', async ({ error, want }) => {
    const { win, engine } = makeWindow();
    engine.fail.set('/d/b.xlsx', error);
    await win.files.openList(['/d/b.xlsx'], false);
    expect(win.banners.error).toBe(want);
    expect(win.tabs.docs).toEqual([]);
  });

  it('ignores a second opening while one runs', async () => {
    const { win, engine } = makeWindow();
    const first = win.files.openList(['/d/a.xlsx'], false);
    await win.files.openList(['/d/b.xlsx'], true);
    await first;
    expect(engine.calls.filter((c) => c.startsWith('register'))).toEqual(['register /d/a.xlsx']);
  });

  it('waits for the engine to forget the session before registering the files that replace it', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    engine.calls.length = 0;
    engine.holdForget(true);
    const opening = win.files.openList(['/d/b.xlsx'], false);
    await vi.waitFor(() => expect(engine.calls).toContain('forget'));
    expect(engine.calls).not.toContain('register /d/b.xlsx');
    engine.releaseForget();
    await opening;
    expect(engine.calls).toEqual(['forget', 'forgotten', 'register /d/b.xlsx', 'open f2', 'recent']);
  });

  it('asks for a password, again after a wrong one, and drops only the file whose prompt was cancelled', async () => {
    const { win, engine } = makeWindow();
    engine.passwords.set('f1', 'right');
    engine.passwords.set('f2', 'other');
    const opening = win.files.openList(['/d/a.xlsx', '/d/b.xlsx', '/d/c.xlsx'], false);
    await vi.waitFor(() => expect(win.files.password).toEqual({ error: null }));
    win.files.answerPassword('wrong');
    await vi.waitFor(() => expect(win.files.password).toEqual({ error: 'failed: E_BAD_PASSWORD' }));
    win.files.answerPassword('right');
    await vi.waitFor(() => expect(engine.calls).toContain('open f2'));
    await vi.waitFor(() => expect(win.files.password).toEqual({ error: null }));
    win.files.answerPassword(null);
    await opening;
    expect(win.tabs.docs.map((d) => d.inv.fid)).toEqual(['f1', 'f3']);
    expect(engine.calls).toContain('close f2');
    expect(engine.calls.filter((c) => c.startsWith('open f1'))).toEqual(['open f1', 'open f1 with password', 'open f1 with password']);
    expect(win.files.password).toBeNull();
  });

  it('maximises the window for the first tab only, and asks the recent list only after opening paths', async () => {
    const { win, engine, invoked } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    await win.files.openList(['/d/b.xlsx'], true);
    await win.files.openList([new File(['x'], 'c.csv')], true);
    expect(invoked.filter((i) => i.command === 'fit_for_work')).toHaveLength(1);
    expect(engine.calls.filter((c) => c === 'recent')).toHaveLength(2);
    expect(engine.calls).toContain('upload c.csv +add');
  });

  it('opens the paths of a drop made inside the shell and ignores the page’s own copy of it', async () => {
    const { win, engine } = makeWindow({ inside: true });
    win.files.pageDrop([new File(['x'], 'a.xlsx')]);
    win.files.dropPaths(['/d/a.xlsx']);
    await vi.waitFor(() => expect(win.tabs.docs).toHaveLength(1));
    expect(engine.calls.filter((c) => c.startsWith('register') || c.startsWith('upload'))).toEqual(['register /d/a.xlsx']);
  });

  it('opens files dropped on the page in a browser, joining the open set', async () => {
    const { win, engine } = makeWindow({ inside: false });
    await win.files.openList(['/d/a.xlsx'], false);
    win.files.pageDrop([new File(['x'], 'b.xlsx')]);
    await vi.waitFor(() => expect(win.tabs.docs).toHaveLength(2));
    expect(engine.calls).toContain('upload b.xlsx +add');
  });

  it('opens the chosen Open Recent entry, joining when a file is open', async () => {
    const { win, engine } = makeWindow({ now: () => 0 });
    await win.recent.refresh();
    win.commands.command('recent_2');
    await vi.waitFor(() => expect(win.tabs.docs).toHaveLength(1));
    expect(engine.calls).toContain('register /d/c.xlsx');
    engine.calls.length = 0;
    win.commands.run('recent_0');
    await vi.waitFor(() => expect(win.tabs.docs).toHaveLength(2));
    expect(engine.calls[0]).toBe('register /d/a.xlsx +add');
    win.commands.run('recent_7');
    expect(win.files.opening).toBe(false);
  });
});

describe('reopening a saved job', () => {
  const job = { id: 'j1', name: 'March', created: '', used: '', originals: [], shared: [], key: null, report: null };
  it.each([
    { name: 'a Key the engine takes back', key: true, secret: true, notice: 'reopened' },
    { name: 'a Key the engine refuses', key: true, secret: false, notice: 'new_fakes' },
    { name: 'no Key', key: false, secret: true, notice: 'new_fakes' },
  ])('with $name shows the "$notice" notice', async ({ key, secret, notice }) => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/old.xlsx'], false);
    engine.calls.length = 0;
    engine.api.reopenJob.mockResolvedValue({ job, paths: ['/j/a.xlsx', 'C:\\j\\b.xlsx'], key, state: {} });
    engine.api.jobSecret.mockResolvedValue({ ok: secret });
    await win.files.reopenJob('j1');
    expect(engine.calls.filter((c) => c.startsWith('register') || c === 'forget')).toEqual([
      'forget',
      'register /j/a.xlsx',
      'register C:\\j\\b.xlsx +add',
    ]);
    expect(engine.api.jobSecret).toHaveBeenCalledTimes(key ? 1 : 0);
    expect(win.exports.reopenNotice).toBe(notice);
    expect(win.exports.currentJob).toEqual({ id: 'j1', name: 'March' });
  });

  it('restores each file’s saved state by its name and asks no secret when a file did not open', async () => {
    const { win, engine } = makeWindow();
    const saved = { 'a.xlsx': { zones: [], visited: ['s2'], confirmed: { p: true } } };
    engine.api.reopenJob.mockResolvedValue({ job, paths: ['/j/a.xlsx', '/j/b.xlsx'], key: true, state: saved });
    engine.passwords.set('f2', 'secret');
    const reopening = win.files.reopenJob('j1');
    await vi.waitFor(() => expect(win.files.password).not.toBeNull());
    win.files.answerPassword(null);
    await reopening;
    expect(win.tabs.docs).toHaveLength(1);
    expect(win.tabs.docs[0].zones).toEqual([]);
    expect(win.tabs.docs[0].visited).toEqual(['s2']);
    expect(win.tabs.docs[0].confirmed).toEqual({ p: true });
    expect(engine.api.jobSecret).not.toHaveBeenCalled();
    expect(win.exports.reopenNotice).toBeNull();
  });
});

describe('"Open another file…"', () => {
  it('asks once before the file dialog when zones are unexported; a cancelled dialog leaves the files', async () => {
    const { win, invoked } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    win.zones.set([]);
    win.files.pickFiles(false, false);
    expect(win.dialogs.confirm).toBe('pick');
    expect(invoked.filter((i) => i.command === 'pick_files')).toHaveLength(0);
    await win.files.confirmOk();
    await vi.waitFor(() => expect(invoked.filter((i) => i.command === 'pick_files')).toHaveLength(1));
    expect(win.tabs.docs).toHaveLength(1);
  });
});

describe('closing files and the shell’s unsaved flag', () => {
  async function twoFiles() {
    const w = makeWindow();
    await w.win.files.openList(['/d/a.xlsx', '/d/b.xlsx', '/d/c.xlsx'], false);
    w.engine.calls.length = 0;
    return w;
  }

  it('asks before closing the only changed file, then forgets the whole session', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    engine.calls.length = 0;
    win.zones.set([]);
    win.files.askClose(0);
    expect(win.dialogs.confirm).toEqual({ tab: 0 });
    expect(engine.calls).toEqual([]);
    await win.files.confirmOk();
    expect(win.tabs.docs).toEqual([]);
    expect(engine.calls).toEqual(['forget', 'forgotten']);
  });

  it.each([
    { name: 'a tab before the active one keeps the same file active', active: 2, close: 0, want: 'f3' },
    { name: 'the active last tab hands over to the new last tab', active: 2, close: 2, want: 'f2' },
    { name: 'a tab after the active one keeps it', active: 0, close: 1, want: 'f1' },
  ])('$name', async ({ active, close, want }) => {
    const { win, engine } = await twoFiles();
    win.tabs.switchTo(active);
    win.files.askClose(close);
    await vi.waitFor(() => expect(win.tabs.docs).toHaveLength(2));
    expect(win.tabs.doc?.inv.fid).toBe(want);
    expect(engine.calls).toEqual([`close f${close + 1}`]);
  });

  it('clears the dots and tells the shell after an export; a later edit sets the flag again', async () => {
    const { win, invoked } = await twoFiles();
    win.unsavedFlag.send(win.tabs.unsaved);
    win.zones.set([]);
    win.unsavedFlag.send(win.tabs.unsaved);
    win.exports.mark(false, false, null);
    win.unsavedFlag.send(win.tabs.unsaved);
    expect(win.exports.exported).toEqual(['f1', 'f2', 'f3']);
    expect(win.tabs.unsaved).toBe(false);
    win.tabs.setSelection([{ sheet: 's1', row1: 2, row2: 3, col1: 4, col2: 4 }]);
    win.zones.create();
    win.unsavedFlag.send(win.tabs.unsaved);
    expect(unsavedSent(invoked)).toEqual([false, true, false, true]);
  });

  it('lets the shell close the window once the window is torn down with unexported zones', async () => {
    const { win, invoked } = await twoFiles();
    win.zones.set([]);
    win.unsavedFlag.send(win.tabs.unsaved);
    win.teardown();
    expect(unsavedSent(invoked)).toEqual([true, false]);
  });

  it('sends nothing to a shell that is not there', async () => {
    const { win, invoked } = makeWindow({ inside: false });
    win.unsavedFlag.send(true);
    win.teardown();
    expect(invoked).toEqual([]);
  });

  it('asks "close" before going home with unexported zones and names the number of files', async () => {
    const { win } = await twoFiles();
    win.zones.set([]);
    win.commands.run('home');
    expect(win.dialogs.confirm).toBe('close');
    expect(win.files.confirmName('close')).toBe('3 files');
    expect(win.files.confirmName({ tab: 1 })).toBe('f2.xlsx');
  });

  it('quits through the shell from the quit question', async () => {
    const { win, invoked } = makeWindow();
    win.dialogs.confirm = 'quit';
    await win.files.confirmOk();
    expect(invoked.map((i) => i.command)).toEqual(['quit_app']);
    expect(win.dialogs.confirm).toBeNull();
  });
});

describe('what the parts do when files come and go', () => {
  const saved = { job: { id: 'j1', name: 'March' }, path: '/jobs/March', folder: '~/March' };

  const made: { teardown(): void }[] = [];
  afterEach(() => made.splice(0).forEach((win) => win.teardown()));

  /** Two files open with something in every part that belongs to them. */
  async function busyWindow() {
    const w = makeWindow();
    const { win } = w;
    made.push(win);
    await win.files.openList(['/d/a.xlsx', '/d/b.xlsx'], false);
    win.exports.mark(true, true, saved);
    win.exports.shown = 'morva';
    win.exports.reopenNotice = 'reopened';
    win.layout.zonesShown = true;
    win.layout.findShown = true;
    win.dialogs.export = true;
    win.dialogs.acknowledged = true;
    win.zones.open(win.tabs.doc!.zones[0].id);
    win.samples.sync();
    expect(win.samples.pairs).toBeNull();
    return w;
  }

  it('going home clears every part and no check, linked-files or sample request follows', async () => {
    vi.useFakeTimers();
    try {
      const { win, engine } = await busyWindow();
      win.dialogs.check = true;
      win.check.sync();
      await win.files.closeAll();
      expect({
        docs: win.tabs.docs.length,
        exported: win.exports.exported,
        shown: win.exports.shown,
        result: win.exports.result,
        lastSaved: win.exports.lastSaved,
        job: win.exports.currentJob,
        notice: win.exports.reopenNotice,
        inspector: win.layout.inspectorShown,
        find: win.layout.findShown,
        exportDialog: win.dialogs.export,
        checkPanel: win.dialogs.check,
        samples: win.samples.pairs,
      }).toEqual({
        docs: 0,
        exported: [],
        shown: 'original',
        result: null,
        lastSaved: null,
        job: null,
        notice: null,
        inspector: false,
        find: false,
        exportDialog: false,
        checkPanel: false,
        samples: undefined,
      });
      await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS * 4);
      expect(engine.api.check).not.toHaveBeenCalled();
      expect(engine.api.crossCheck).not.toHaveBeenCalled();
      expect(engine.api.samples).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it('closing one file of two drops its double and the last result and closes the inspector; the job stays', async () => {
    const { win } = await busyWindow();
    await win.files.closeFile(0);
    expect(win.tabs.docs.map((d) => d.inv.fid)).toEqual(['f2']);
    expect(win.exports.exported).toEqual(['f2']);
    expect([win.exports.result, win.exports.lastSaved]).toEqual([null, null]);
    expect(win.exports.currentJob).toEqual({ id: 'j1', name: 'March' });
    expect(win.layout.inspectorShown).toBe(false);
  });

  it('an added file starts with its panels closed, unchecked, and its pivot tables asked', async () => {
    const { win, engine } = await busyWindow();
    win.dialogs.check = true;
    await win.files.openList(['/d/c.xlsx'], true);
    expect([win.layout.inspectorShown, win.layout.zonesShown, win.layout.findShown]).toEqual([false, false, false]);
    expect([win.dialogs.acknowledged, win.dialogs.check]).toEqual([false, false]);
    expect(engine.api.pivots).toHaveBeenLastCalledWith('f3');
  });

  it('switching files closes the inspector and the find bar and keeps the zones panel', async () => {
    const { win } = await busyWindow();
    win.tabs.switchTo(0);
    expect([win.layout.inspectorShown, win.layout.findShown, win.layout.zonesShown]).toEqual([false, false, true]);
  });
});

describe('commands', () => {
  it('runs a command that arrives twice within 300 ms once', async () => {
    let now = 0;
    const { win, invoked } = makeWindow({ now: () => now });
    win.commands.command('open');
    now = 120;
    win.commands.command('open');
    now = 500;
    win.commands.command('open');
    await vi.waitFor(() => expect(invoked.filter((i) => i.command === 'pick_files')).toHaveLength(2));
  });

  it('runs three find_next 200 ms apart once, and one more 301 ms after the third', async () => {
    let now = 0;
    const { win } = makeWindow({ now: () => now });
    await win.files.openList(['/d/a.xlsx'], false);
    win.layout.findShown = true;
    const moves: string[] = [];
    win.commands.findBar = { focus: () => moves.push('focus'), next: () => moves.push('next'), prev: () => moves.push('prev') };
    for (const at of [1000, 1200, 1400, 1701]) {
      now = at;
      win.commands.command('find_next');
    }
    expect(moves).toEqual(['next', 'next']);
  });

  it('sends the export command to the Check panel until a fresh check leaves nothing open, and again once it is stale', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    win.commands.run('export');
    expect([win.dialogs.check, win.dialogs.export]).toEqual([true, false]);
    engine.api.check.mockResolvedValue({ findings: [], residuals: [] });
    engine.api.samples.mockResolvedValue({ zones: {}, sheets: {} });
    vi.useFakeTimers();
    try {
      win.check.sync();
      await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    } finally {
      vi.useRealTimers();
    }
    win.dialogs.check = false;
    expect(win.check.pending).toBe(false);
    // The second sheet was never shown: that point stays open.
    win.commands.run('export');
    expect([win.dialogs.check, win.dialogs.export]).toEqual([true, false]);
    win.dialogs.check = false;
    win.tabs.showSheet('s2');
    win.commands.run('export');
    expect([win.dialogs.check, win.dialogs.export]).toEqual([false, true]);
    win.dialogs.export = false;
    win.tabs.setSelection([{ sheet: 's2', row1: 2, row2: 3, col1: 4, col2: 4 }]);
    win.zones.create();
    expect(win.check.stale).toBe(true);
    win.commands.run('export');
    expect([win.dialogs.check, win.dialogs.export]).toEqual([true, false]);
  });

  it('does nothing for export without zones', async () => {
    const { win } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    win.zones.set([]);
    win.commands.run('export');
    expect(win.dialogs.check || win.dialogs.export).toBe(false);
  });

  it('toggles the inspector onto the first zone, and Escape hides it before clearing the selection', async () => {
    const { win } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    win.tabs.setSelection([{ sheet: 's1', row1: 1, row2: 1, col1: 3, col2: 3 }]);
    win.commands.run('toggle_inspector');
    expect(win.layout.inspectorShown).toBe(true);
    expect(win.tabs.doc?.activeZone).toBe(win.tabs.doc?.zones[0].id);
    win.commands.escape();
    expect(win.layout.inspectorShown).toBe(false);
    expect(win.tabs.doc?.selection).toHaveLength(1);
    win.commands.escape();
    expect(win.tabs.doc?.selection).toEqual([]);
  });

  it('undoes per file: switching files leaves each history to its own file', async () => {
    const { win } = makeWindow();
    await win.files.openList(['/d/a.xlsx', '/d/b.xlsx'], false);
    win.tabs.switchTo(0);
    const first = win.tabs.doc!.zones;
    win.zones.set([]);
    win.tabs.switchTo(1);
    win.commands.run('undo');
    expect(win.tabs.doc!.zones).toHaveLength(1);
    win.tabs.switchTo(0);
    win.commands.run('undo');
    expect(win.tabs.doc!.zones).toBe(first);
  });

  it('closes the inspector when its zone loses its last rectangle', async () => {
    const { win } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    win.zones.open(win.tabs.doc!.zones[0].id);
    expect(win.layout.inspectorShown).toBe(true);
    win.zones.edit({ kind: 'remove_rect', index: 0 });
    expect(win.tabs.doc!.zones).toEqual([]);
    expect(win.layout.inspectorShown).toBe(false);
  });

  it('opens a zone on another sheet by showing that sheet', async () => {
    const { win } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    const s2 = win.tabs.doc!.inv.sheets[1];
    win.tabs.showSheet('s1');
    win.tabs.setSelection([wholeColumns('s2', 4, 4, s2)]);
    win.tabs.showSheet('s2');
    win.tabs.setSelection([wholeColumns('s2', 4, 4, s2)]);
    win.zones.create();
    win.tabs.showSheet('s1');
    const made = win.tabs.doc!.zones[1].id;
    win.zones.open(made);
    expect(win.tabs.doc!.sheetId).toBe('s2');
    expect(win.tabs.doc!.activeZone).toBe(made);
  });
});

describe('Check panel actions on a file by its index', () => {
  it('confirms, chooses and renames on the named file only, and a null name gives the sheet its own back', async () => {
    const { win } = makeWindow();
    await win.files.openList(['/d/a.xlsx', '/d/b.xlsx'], false);
    win.check.confirmPoint(0, 'columns:s1.1', true);
    win.check.setCleanChoice(0, 'images', false);
    win.check.renameSheet(0, 's2', 'Other');
    win.check.renameSheet(0, 's1', 'First');
    win.check.renameSheet(0, 's1', null);
    expect(win.tabs.docs[0].confirmed).toEqual({ 'columns:s1.1': true });
    expect(win.tabs.docs[0].cleanChoice).toEqual({ images: false });
    expect(win.tabs.docs[0].sheetNames).toEqual({ s2: 'Other' });
    expect(win.tabs.docs[1].confirmed).toEqual({});
    expect(win.tabs.active).toBe(1);
  });

  it('shows a column range of another file: closes the panel, activates the file, selects and reveals', async () => {
    const { win } = makeWindow({ now: () => 42 });
    await win.files.openList(['/d/a.xlsx', '/d/b.xlsx'], false);
    win.dialogs.check = true;
    win.fromCheck.showRange(0, { sheet: 's2', row1: 3, row2: 9, col: 2 });
    expect(win.dialogs.check).toBe(false);
    expect(win.tabs.active).toBe(0);
    expect(win.tabs.doc!.sheetId).toBe('s2');
    expect(win.tabs.doc!.visited).toEqual(['s1', 's2']);
    expect(win.tabs.doc!.selection).toEqual([{ sheet: 's2', row1: 3, row2: 9, col1: 2, col2: 2 }]);
    expect(win.tabs.doc!.cursor).toEqual({ row: 3, col: 2 });
    expect(win.tabs.reveal).toEqual({ row: 3, col: 2, n: 42 });
  });

  it.each([
    ['B7', { row: 7, col: 2 }],
    ['ABCD1', null],
    ['A12345678', null],
    ['b7', null],
  ])('shows the cell %s', async (ref, want) => {
    const { win } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    win.dialogs.check = true;
    win.fromCheck.showCell(0, 's1', ref);
    expect(win.dialogs.check).toBe(want === null);
    expect(win.tabs.doc!.cursor).toEqual(want ?? { row: 1, col: 1 });
  });
});

describe('the pre-export check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('checks nothing while the Check panel is closed', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    win.check.sync();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS * 2);
    expect(engine.api.check).not.toHaveBeenCalled();
  });

  it('drops an answer that arrives after the zones changed again', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    const answers: ((v: unknown) => void)[] = [];
    engine.api.check.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    engine.api.samples.mockResolvedValue({ zones: {}, sheets: {} });
    win.dialogs.check = true;
    win.check.sync();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(answers).toHaveLength(1);
    win.tabs.setSelection([{ sheet: 's1', row1: 3, row2: 4, col1: 3, col2: 3 }]);
    win.zones.create();
    win.check.sync();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(answers).toHaveLength(2);
    answers[0]({ findings: [{ kind: 'late', sheet: 's1', col: 1 }] });
    await vi.advanceTimersByTimeAsync(0);
    expect(win.tabs.doc!.check).toBeNull();
    answers[1]({ findings: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(win.tabs.doc!.check).toEqual({ findings: [] });
  });

  it('keeps the file pending with the error text when the check fails', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    engine.api.check.mockRejectedValue(new ApiError(500, 'E_INTERNAL'));
    engine.api.samples.mockResolvedValue({ zones: {}, sheets: {} });
    win.dialogs.check = true;
    win.check.sync();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    // No answer is not "no issues": nothing stands in for the check.
    expect(win.tabs.doc!.check).toBeNull();
    expect(win.tabs.doc!.checkError).toBe('failed: E_INTERNAL');
    expect(win.banners.error).toBe('failed: E_INTERNAL');
  });
});

describe('the inspector samples', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks 350 ms after the last change and keeps only the answer for the zone as it is now', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    const answers: { key: string; resolve: (v: unknown) => void }[] = [];
    engine.api.samples.mockImplementation(
      (_fid: string, columns: unknown[], ranges: unknown[]) =>
        new Promise((resolve) => answers.push({ key: JSON.stringify([columns, ranges]), resolve })),
    );
    const id = win.tabs.doc!.zones[0].id;
    win.zones.open(id);
    win.samples.sync();
    expect(win.samples.pairs).toBeNull();
    await vi.advanceTimersByTimeAsync(SAMPLES_DELAY_MS - 1);
    expect(answers).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(answers).toHaveLength(1);
    win.zones.edit({ kind: 'text', text: 'pattern' });
    win.samples.sync();
    await vi.advanceTimersByTimeAsync(SAMPLES_DELAY_MS);
    expect(answers).toHaveLength(2);
    answers[0].resolve({ zones: { [id]: [{ from: 'old', to: 'x' }] } });
    await vi.advanceTimersByTimeAsync(0);
    expect(win.samples.pairs).toBeNull();
    answers[1].resolve({ zones: { [id]: [{ from: 'Ada', to: 'Xyz' }] } });
    await vi.advanceTimersByTimeAsync(0);
    expect(win.samples.pairs).toEqual([{ from: 'Ada', to: 'Xyz' }]);
  });

  it('asks nothing while the Check panel is open or the inspector is hidden', async () => {
    const { win, engine } = makeWindow();
    await win.files.openList(['/d/a.xlsx'], false);
    win.zones.open(win.tabs.doc!.zones[0].id);
    win.dialogs.check = true;
    win.samples.sync();
    win.dialogs.check = false;
    win.layout.inspectorShown = false;
    win.samples.sync();
    await vi.advanceTimersByTimeAsync(SAMPLES_DELAY_MS * 2);
    expect(engine.api.samples).not.toHaveBeenCalled();
  });
});

describe('pivot mode', () => {
  it('shows a filtered pivot table whole once its total is known, and zones its columns with their source', async () => {
    const { win, engine } = makeWindow();
    const map = {
      sheet: 's2',
      hidden: 3,
      head_row: 3,
      first_col: 1,
      columns: [{ label: 'Who', sheet: 's1', col: 1, real1: 1, real2: 1 }],
    };
    engine.api.pivots.mockResolvedValue({ pivots: [map] });
    engine.api.pivotRows.mockResolvedValue({ sheet: 's2', start: 0, rows: [], total: 40 });
    await win.files.openList(['/d/a.xlsx'], false);
    await vi.waitFor(() => expect(win.pivots.maps.f1).toHaveLength(1));
    expect(win.pivots.mode).toBeNull();
    win.tabs.showSheet('s2');
    await vi.waitFor(() => expect(win.pivots.mode).toEqual({ map, rows: 40 }));
    expect(engine.api.pivotRows).toHaveBeenCalledWith('f1', 's2', 0, 1);
    win.zones.set([]);
    win.tabs.setSelection([{ sheet: 's2', row1: 1, row2: 3, col1: 1, col2: 1 }]);
    win.zones.create();
    const rects = win.tabs.doc!.zones.flatMap((z) => z.rects.map((r) => `${r.sheet}:${r.col1}`));
    expect(rects.sort()).toEqual(['s1:1', 's2:1']);
    expect(win.tabs.doc!.selection).toEqual([]);
    win.exports.shown = 'morva';
    win.exports.exported = ['f1'];
    expect(win.pivots.mode).toBeNull();
  });
});

describe('panel widths', () => {
  it.each([
    ['zones', 240, 1000, 480],
    ['zones', 240, -500, 180],
    ['inspector', 280, -1000, 520],
    ['inspector', 280, 500, 220],
    ['inspector', 280, -10.4, 290],
  ] as const)('%s from %d moved by %d is %d', (which, start, dx, want) => {
    expect(Layout.panelWidth(which, start, dx)).toBe(want);
  });
});
