#!/usr/bin/env python3
"""The desktop program's real window under a headless X server, along the
whole road: a fixture is opened through the native file dialog (Ctrl+O, its
path typed into the dialog), a zone is marked with the keyboard on the grid,
the check runs (Ctrl+E) and every point is confirmed, the morva double is
exported with its Key into a job, the AI's file (the morva double, saved in
the job's "AI outputs" folder) is restored, and a question holding a real
name is converted in the AI chat. The screen is written after each step to
docs/interface/window-<step>.png.

Run from the repository after `make release` (or `npm run build` and
`cmake --build build/release --target pavilune pavilune-test`):
    python3 app/scripts/window-shot.py [path/to/pavilune-test]
It runs the program built with its window-test hooks, whose page script here
only reports where the visible controls are; every click and key press is a
real X event (XTest extension, libXtst) on the real window, and the screen is
read with XGetImage and written as PNG by the script itself. openbox manages
the windows when it is installed.
"""
import ctypes
import ctypes.util
import glob
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
PROGRAM = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, 'build', 'release', 'bin', 'pavilune-test')
OUT = os.path.join(REPO, 'docs', 'interface')
WIDTH, HEIGHT = 1280, 800
QUESTION = 'Who is Laura Bianchi?'

# Reports, whenever it changes, every visible control, heading and mark of
# the page with its centre in page pixels, and the pointer's page position
# on every move (which maps page pixels to the screen).
FINDER = r"""
(() => {
  const say = (t) => window.webkit.messageHandlers.paviluneTest.postMessage(String(t));
  addEventListener('mousemove', (e) => say('pointer ' + e.clientX + ' ' + e.clientY), true);
  const clean = (s) => (s || '').replace(/\s+/g, ' ').trim();
  const nameOf = (el) =>
    clean(el.getAttribute('aria-label')) ||
    clean(el.labels && el.labels[0] ? el.labels[0].textContent : '') ||
    (el.getAttribute('role') === 'grid' ? '' : clean(el.textContent)) ||
    clean(el.getAttribute('title')) ||
    clean(el.getAttribute('placeholder'));
  let last = '';
  setInterval(() => {
    const items = [];
    const all = document.querySelectorAll('button, a, input, textarea, select, label, [role=tab], [role=grid], [role=alert], .savedline, h1, h2, h3, mark');
    for (const el of all) {
      const r = el.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) continue;
      const dialog = el.closest('dialog');
      if (dialog && !dialog.open) continue;
      items.push({
        t: el.tagName.toLowerCase(), n: nameOf(el).slice(0, 120), role: el.getAttribute('role') || '',
        c: typeof el.className === 'string' ? el.className : '', d: el.dataset.tool || '', id: el.id || '',
        g: dialog ? dialog.getAttribute('aria-labelledby') || '' : '', off: el.disabled ? 1 : 0,
        x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
      });
    }
    const json = JSON.stringify(items);
    if (json !== last) { last = json; say('controls ' + json); }
  }, 250);
})();
"""


def people_csv():
    first = ['Laura', 'Marco', 'Giulia', 'Paolo', 'Chiara', 'Luca', 'Sara', 'Davide']
    last = ['Bianchi', 'Rossi', 'Ferrari', 'Esposito', 'Romano', 'Colombo', 'Ricci', 'Marino']
    lines = ['Name,Code,Email,Amount']
    for i in range(30):
        f, l = first[i % 8], last[(i * 3) % 8]
        lines.append(f'{f} {l},K{100 + i},{f.lower()}.{l.lower()}@example.com,{(i + 1) * 17}')
    return '\n'.join(lines) + '\n'


class X:
    """The few Xlib and XTest calls the script needs."""

    ZPIXMAP = 2
    # Characters typed through a key of another name, and whether Shift is held.
    KEYS = {' ': ('space', False), '/': ('slash', False), '.': ('period', False), '-': ('minus', False),
            '_': ('underscore', True), '?': ('question', True)}

    def __init__(self, display):
        self.xlib = ctypes.CDLL(ctypes.util.find_library('X11'))
        self.xtst = ctypes.CDLL(ctypes.util.find_library('Xtst'))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XStringToKeysym.restype = ctypes.c_ulong
        self.xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.xlib.XFlush.argtypes = [ctypes.c_void_p]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XGetImage.restype = ctypes.c_void_p
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.dpy = None
        deadline = time.monotonic() + 10
        while not self.dpy and time.monotonic() < deadline:
            self.dpy = self.xlib.XOpenDisplay(display.encode())
            if not self.dpy:
                time.sleep(0.2)
        if not self.dpy:
            raise SystemExit(f'window-shot: cannot open the X display {display}')
        self.root = self.xlib.XDefaultRootWindow(self.dpy)

    def keycode(self, name):
        return self.xlib.XKeysymToKeycode(self.dpy, self.xlib.XStringToKeysym(name.encode()))

    def keys(self, *names):
        """Presses the keys in order and releases them in reverse: a chord."""
        codes = [self.keycode(n) for n in names]
        for c in codes:
            self.xtst.XTestFakeKeyEvent(self.dpy, c, 1, 0)
        for c in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.dpy, c, 0, 0)
        self.xlib.XSync(self.dpy, 0)

    def type(self, text):
        for ch in text:
            name, shift = self.KEYS.get(ch, (ch, ch.isupper()))
            if shift:
                self.keys('Shift_L', name)
            else:
                self.keys(name)
            # A toolkit that opens a field on the first key needs a moment for it.
            time.sleep(0.03)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, 0, x, y, 0)
        self.xlib.XSync(self.dpy, 0)

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.xlib.XSync(self.dpy, 0)

    def screen(self):
        """The root window's pixels as rows of RGB bytes."""
        image = self.xlib.XGetImage(self.dpy, self.root, 0, 0, WIDTH, HEIGHT, 0xFFFFFFFF, self.ZPIXMAP)
        if not image:
            raise SystemExit('window-shot: cannot read the screen')
        # XImage: width, height, xoffset, format, data pointer, ..., bytes_per_line at a fixed offset.
        fields = ctypes.cast(image, ctypes.POINTER(ctypes.c_int))
        data = ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2]
        bytes_per_line = fields[11]
        raw = ctypes.string_at(data, bytes_per_line * HEIGHT)
        rows = []
        for y in range(HEIGHT):
            line = raw[y * bytes_per_line:y * bytes_per_line + WIDTH * 4]
            rgb = bytearray(WIDTH * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(bytes(rgb))
        return rows


class Page:
    """What the page script reports: its visible controls and the pointer.
    The reports stay in this process; nothing of them is printed."""

    def __init__(self, stream):
        self.lock = threading.Lock()
        self.items = []
        self.pointer = None
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            if line.startswith('page controls '):
                items = json.loads(line[len('page controls '):])
                with self.lock:
                    self.items = items
            elif line.startswith('page pointer '):
                x, y = line.split()[2:4]
                with self.lock:
                    self.pointer = (float(x), float(y))

    def find(self, test, what, limit=60.0):
        """The first control that passes the test, waiting for it."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            with self.lock:
                items = list(self.items)
            for item in items:
                if test(item):
                    return item
            time.sleep(0.2)
        # Error lines hold the engine's texts, never the file's data.
        alerts = [item['n'] for item in items if item['role'] == 'alert' and item['n']]
        raise SystemExit(f'window-shot: the page shows no {what}' + (f' (alerts: {alerts})' if alerts else ''))

    def has(self, test):
        with self.lock:
            return any(test(item) for item in self.items)

    def until(self, holds, limit):
        """Whether `holds` (a test of the whole list) comes true in time."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            with self.lock:
                items = list(self.items)
            if holds(items):
                return True
            time.sleep(0.2)
        return False

    def pointer_at(self, x, sx, sy):
        """Moves the pointer there and answers where the page saw it: the last
        report once none has come for a while, so a late report of an earlier
        move is not taken for this one."""
        with self.lock:
            self.pointer = None
        x.move(sx, sy)
        deadline = time.monotonic() + 10
        seen, since = None, time.monotonic()
        while time.monotonic() < deadline:
            with self.lock:
                now = self.pointer
            if now != seen:
                seen, since = now, time.monotonic()
            elif seen is not None and time.monotonic() - since > 0.3:
                return seen
            time.sleep(0.05)
        raise SystemExit('window-shot: the page did not see the pointer')


class Screen:
    """Clicks controls of the page: page pixels map to screen pixels through
    two pointer positions, learnt again before every click because the window
    fits itself to what it shows (its place, size and the page's zoom)."""

    def __init__(self, x, page):
        self.x = x
        self.page = page

    def click(self, test, what, limit=60.0, then=None):
        """Clicks the control; with `then` (a test of the page's controls),
        clicks again until it holds, as a click that lands while the page is
        busy may be lost."""
        for _ in range(3):
            self.page.find(test, what, limit)
            a = (WIDTH // 2 - 120, HEIGHT // 2 - 60)
            b = (WIDTH // 2 + 120, HEIGHT // 2 + 60)
            pa = self.page.pointer_at(self.x, *a)
            pb = self.page.pointer_at(self.x, *b)
            scale = ((b[0] - a[0]) / (pb[0] - pa[0]), (b[1] - a[1]) / (pb[1] - pa[1]))
            # The control again: the page may have moved it meanwhile.
            item = self.page.find(test, what, limit)
            self.x.click(round(a[0] + (item['x'] - pa[0]) * scale[0]), round(a[1] + (item['y'] - pa[1]) * scale[1]))
            if then is None or self.page.until(then, 4.0):
                return
        raise SystemExit(f'window-shot: clicking the {what} did nothing')


def control(name=None, dialog=None, tag=None, enabled=True, **fields):
    """A test for one control: its accessible name (exact, or a prefix when the
    name ends with '…'), the dialog it sits in, its tag and other fields."""
    def test(item):
        if name is not None:
            if name.endswith('…') and not name.endswith('……'):
                if not item['n'].startswith(name[:-1]):
                    return False
            elif item['n'] != name:
                return False
        if dialog is not None and item['g'] != dialog:
            return False
        if tag is not None and item['t'] != tag:
            return False
        if enabled and item['off']:
            return False
        return all(item.get(k) == v for k, v in fields.items())
    return test


def shown(dialog):
    return lambda items: any(item['g'] == dialog for item in items)


def gone(dialog):
    return lambda items: not any(item['g'] == dialog for item in items)


def present(test):
    return lambda items: any(test(item) for item in items)


def absent(test):
    return lambda items: not any(test(item) for item in items)


def write_png(path, rows):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b''.join(b'\x00' + r for r in rows)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


def changed(x, what, limit=10.0):
    """Waits until the screen differs from `what`, or the limit passes."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and x.screen() == what:
        time.sleep(0.2)


def settled(x, what, stage, limit=60.0):
    """Waits until the screen stops changing (two equal reads a little apart)
    and differs from what it was before the last action."""
    deadline = time.monotonic() + limit
    before = None
    while time.monotonic() < deadline:
        now = x.screen()
        if now == before and now != what:
            print(f'window-shot: {stage}')
            return now
        before = now
        time.sleep(0.5)
    if os.environ.get('WINDOW_SHOT_DEBUG'):
        write_png(os.environ['WINDOW_SHOT_DEBUG'], before)
    raise SystemExit(f'window-shot: the window did not settle after: {stage}')


def still(x, stage, limit=30.0):
    """Waits until the screen stops changing, whatever it was before."""
    return settled(x, None, stage, limit)


def shot(rows, step):
    path = os.path.join(OUT, f'window-{step}.png')
    write_png(path, rows)
    print(f'window-shot: {os.path.relpath(path, REPO)}')


def road(x, page, home, fixture):
    blank = x.screen()
    home_screen = settled(x, blank, 'home screen')
    screen = Screen(x, page)

    # Open: the page's shortcut and the menu's accelerator both deliver "open": one dialog.
    x.keys('Control_L', 'o')
    dialog = settled(x, home_screen, 'file dialog')
    # The location entry takes the whole path.
    x.keys('Control_L', 'l')
    changed(x, dialog, 3.0)
    x.type(fixture)
    settled(x, dialog, 'path typed')
    x.keys('Return')
    # The analysis has suggested zones once the export button is enabled.
    page.find(lambda c: 'export-btn' in c['c'] and not c['off'], 'enabled export button')
    shot(still(x, 'file opened'), 'open')

    # Mark: into the grid, then B2 down to the last row, made a zone with Return.
    work = x.screen()
    screen.click(control(role='grid'), 'grid')
    x.keys('Control_L', 'Home')
    x.keys('Down')
    x.keys('Right')
    x.keys('Control_L', 'Shift_L', 'Down')
    x.keys('Return')
    marked = settled(x, work, 'zone marked')
    x.keys('Control_L', 'Alt_L', 's')
    shot(settled(x, marked, 'zones panel'), 'zone')

    # Check: the panel analyses, then lists its points all at once.
    x.keys('Control_L', 'e')
    page.find(lambda c: c['id'] == 'cp-headline' and c['n'] and c['n'] != 'Analysing…', 'check points')
    shot(still(x, 'check points'), 'check')
    if page.has(control('Confirm all', dialog='cp-headline')):
        screen.click(control('Confirm all', dialog='cp-headline'), 'Confirm all', then=shown('cp-all-title'))
        screen.click(control('Confirm all', dialog='cp-all-title', tag='button'), 'Confirm all in its question',
                     then=gone('cp-all-title'))
    screen.click(control('Continue', dialog='cp-headline'), 'enabled Continue', then=shown('export-title'))

    # Export with the Key (on by default), once the acknowledgement is ticked.
    page.find(control(tag='h2', id='export-title'), 'export dialog')
    export = control('Export', dialog='export-title', tag='button')
    screen.click(control('I have checked that the zones cover all the data to protect.', dialog='export-title', tag='label'),
                 'acknowledgement', then=present(export))
    screen.click(export, 'enabled Export', then=absent(export))
    page.find(control('Morva double ready', tag='h2'), 'export result', limit=120)
    page.find(lambda c: 'savedline' in c['c'] and c['n'].startswith('Morva double saved in'), 'saved line', limit=30)
    shot(still(x, 'morva double exported'), 'export')

    # The AI's answer, saved where the job expects it: its "AI outputs" folder.
    copies = glob.glob(os.path.join(home, 'Documents', '**', '*_morva.csv'), recursive=True)
    if len(copies) != 1:
        raise SystemExit(f'window-shot: {len(copies)} morva doubles in the jobs folder')
    outputs = os.path.join(os.path.dirname(copies[0]), 'AI outputs')
    os.makedirs(outputs, exist_ok=True)
    shutil.copyfile(copies[0], os.path.join(outputs, 'people answer.csv'))
    screen.click(control('Close', dialog='export-title', tag='button'), 'Close of the export result', then=gone('export-title'))

    # Restore: the picker opens the job, whose one AI file is ticked at once.
    screen.click(control(d='restore'), 'Real data tool', then=shown('rs-title'))
    restore = control('Restore', dialog='rs-title', tag='button')
    screen.click(restore, 'enabled Restore', limit=60, then=absent(restore))
    page.find(control('Restore completed', tag='h2'), 'restore result', limit=120)
    shot(still(x, 'restored'), 'restore')
    screen.click(control('Close', dialog='rs-title', tag='button'), 'Close of the restore result', then=gone('rs-title'))

    # AI chat for the job just saved: a question with a real name.
    screen.click(control(d='qa'), 'AI chat tool', then=shown('qa-title'))
    screen.click(control(tag='textarea', dialog='qa-title'), 'question field', limit=120)
    x.type(QUESTION)
    page.find(control(tag='mark', dialog='qa-title', enabled=False), 'converted question', limit=30)
    shot(still(x, 'question converted'), 'qa')


def start_server(xvfb, log):
    """Xvfb on a display no other server uses (servers that other programs
    start at the same moment race for the lowest free number, so a number far
    from it is taken, and another one when it is lost)."""
    for number in random.sample(range(100, 900), 8):
        if os.path.exists(f'/tmp/.X{number}-lock'):
            continue
        server = subprocess.Popen([xvfb, f':{number}', '-screen', '0', f'{WIDTH}x{HEIGHT}x24', '-nolisten', 'tcp'],
                                  stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and server.poll() is None:
            if os.path.exists(f'/tmp/.X11-unix/X{number}'):
                return server, f':{number}'
            time.sleep(0.1)
        server.kill()
        server.wait()
    raise SystemExit('window-shot: Xvfb did not start')


def main():
    if not os.path.exists(PROGRAM):
        raise SystemExit(f'window-shot: {PROGRAM} is not built')
    xvfb = shutil.which('Xvfb')
    if not xvfb:
        raise SystemExit('window-shot: no Xvfb')
    home = tempfile.mkdtemp(prefix='pavshot')
    try:
        for sub in ('config', 'state', 'cache', 'data', 'Documents'):
            os.makedirs(os.path.join(home, sub))
        fixture = os.path.join(home, 'people.csv')
        with open(fixture, 'w') as f:
            f.write(people_csv())
        # The first start's walk counts as done: the road starts at the home screen.
        os.makedirs(os.path.join(home, 'config', 'Pavilune'))
        with open(os.path.join(home, 'config', 'Pavilune', 'settings.toml'), 'w') as f:
            f.write('[general]\nfirst_run_completed = true\nonboarding_ack_version = 3\n')
        finder = os.path.join(home, 'finder.js')
        with open(finder, 'w') as f:
            f.write(FINDER)
        server_log = open(os.path.join(home, 'xvfb.log'), 'w')
        server, display = start_server(xvfb, server_log)
        env = dict(os.environ, DISPLAY=display, HOME=home, GDK_BACKEND='x11', LANG='en_GB.UTF-8', LANGUAGE='en',
                   XDG_CONFIG_HOME=os.path.join(home, 'config'), XDG_STATE_HOME=os.path.join(home, 'state'),
                   XDG_CACHE_HOME=os.path.join(home, 'cache'), XDG_DATA_HOME=os.path.join(home, 'data'),
                   WEBKIT_DISABLE_COMPOSITING_MODE='1', PAVILUNE_TEST_HOOKS='1', PAVILUNE_TEST_SCRIPT=finder)
        env.pop('WAYLAND_DISPLAY', None)
        manager = None
        if shutil.which('openbox'):
            manager = subprocess.Popen(['openbox'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program = subprocess.Popen([PROGRAM], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        try:
            try:
                x = X(display)
            except SystemExit:
                server_log.flush()
                with open(os.path.join(home, 'xvfb.log')) as f:
                    sys.stderr.write(f.read()[-2000:])
                sys.stderr.write(f'window-shot: the X server {"runs" if server.poll() is None else "ended"}\n')
                raise
            os.makedirs(OUT, exist_ok=True)
            try:
                road(x, Page(program.stdout), home, fixture)
            except SystemExit:
                if os.environ.get('WINDOW_SHOT_DEBUG'):
                    write_png(os.environ['WINDOW_SHOT_DEBUG'], x.screen())
                raise
        finally:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
            if manager:
                manager.terminate()
                manager.wait(10)
            server.terminate()
            server.wait(10)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    main()
