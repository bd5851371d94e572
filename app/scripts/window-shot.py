#!/usr/bin/env python3
"""The desktop program's real window under a headless X server: a fixture is
opened through the native file dialog (Ctrl+O, its path typed into the
dialog), a zone is marked with the keyboard on the grid, the zones panel is
shown, and the screen is written to docs/interface/window-zone.png.

Run from the repository after `npm run build` and `ninja -C build/dev pavilune`:
    python3 app/scripts/window-shot.py [path/to/pavilune]
It drives the X server through the XTest extension (libXtst), reads the screen
with XGetImage and writes the PNG itself, so it needs nothing beyond Xvfb.
"""
import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
PROGRAM = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, 'build', 'dev', 'bin', 'pavilune')
OUT = os.path.join(REPO, 'docs', 'interface', 'window-zone.png')
WIDTH, HEIGHT = 1280, 800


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
        names = {'/': 'slash', '.': 'period', '-': 'minus', '_': 'underscore'}
        for ch in text:
            if ch.isupper() or ch == '_':
                self.keys('Shift_L', names.get(ch, ch))
            else:
                self.keys(names.get(ch, ch))
            # A toolkit that opens a field on the first key needs a moment for it.
            time.sleep(0.03)

    def type_right_to_left(self, text):
        """Types the text from its last character to its first, stepping back
        over each one: the cursor is never at the end of a path, so the file
        dialog's inline completion, which other folders of the same start
        would set off, never adds letters of its own."""
        for ch in reversed(text):
            self.type(ch)
            self.keys('Left')

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, 0, x, y, 0)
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


def start_server(xvfb, log):
    """Xvfb on the first display number it can take. The server's own choice
    (-displayfd alone) gives up when another session's server holds the
    socket but not the lock file this session sees, so the numbers are tried
    here one by one."""
    for number in range(0, 100):
        read, write = os.pipe()
        server = subprocess.Popen([xvfb, f':{number}', '-displayfd', str(write), '-screen', '0', f'{WIDTH}x{HEIGHT}x24',
                                   '-nolisten', 'tcp'], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=log)
        os.close(write)
        ready = os.read(read, 16).decode().strip()
        os.close(read)
        # A server that lost the socket to another one may still have written
        # its number before giving up: it must also stay up.
        if ready:
            try:
                server.wait(2)
            except subprocess.TimeoutExpired:
                return server, ':' + ready
        server.wait(10)
    raise SystemExit('window-shot: no free X display')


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
        # The first-start walk is recorded as done, as after a first run: the
        # picture is of the work, not of the welcome.
        settings = os.path.join(home, 'config', 'Pavilune')
        os.makedirs(settings)
        with open(os.path.join(settings, 'settings.toml'), 'w') as f:
            f.write('schema_version = 1\n\n[general]\nfirst_run_completed = true\nonboarding_ack_version = 3\n')
        fixture = os.path.join(home, 'people.csv')
        with open(fixture, 'w') as f:
            f.write(people_csv())
        server_log = open(os.path.join(home, 'xvfb.log'), 'w')
        server, display = start_server(xvfb, server_log)
        env = dict(os.environ, DISPLAY=display, HOME=home, GDK_BACKEND='x11', LANG='en_GB.UTF-8', LANGUAGE='en',
                   XDG_CONFIG_HOME=os.path.join(home, 'config'), XDG_STATE_HOME=os.path.join(home, 'state'),
                   XDG_CACHE_HOME=os.path.join(home, 'cache'), XDG_DATA_HOME=os.path.join(home, 'data'),
                   WEBKIT_DISABLE_COMPOSITING_MODE='1')
        env.pop('WAYLAND_DISPLAY', None)
        program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            try:
                x = X(display)
            except SystemExit:
                server_log.flush()
                with open(os.path.join(home, 'xvfb.log')) as f:
                    sys.stderr.write(f.read()[-2000:])
                sys.stderr.write(f'window-shot: the X server {"runs" if server.poll() is None else "ended"}\n')
                raise
            blank = x.screen()
            home_screen = settled(x, blank, 'home screen')
            # The page's shortcut and the menu's accelerator both deliver "open": one dialog.
            x.keys('Control_L', 'o')
            dialog = settled(x, home_screen, 'file dialog')
            # The location entry takes the whole path.
            x.keys('Control_L', 'l')
            changed(x, dialog, 3.0)
            x.type_right_to_left(fixture)
            typed = settled(x, dialog, 'path typed')
            x.keys('Return')
            work = settled(x, typed, 'file opened')
            # Into the grid, then B2 down to the last row, made a zone with Return.
            x.click(WIDTH // 2, HEIGHT // 2)
            x.keys('Control_L', 'Home')
            x.keys('Down')
            x.keys('Right')
            x.keys('Control_L', 'Shift_L', 'Down')
            x.keys('Return')
            marked = settled(x, work, 'zone marked')
            x.keys('Control_L', 'Alt_L', 's')
            final = settled(x, marked, 'zones panel')
            os.makedirs(os.path.dirname(OUT), exist_ok=True)
            write_png(OUT, final)
            print(f'window-shot: {os.path.relpath(OUT, REPO)}')
        finally:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
            server.terminate()
            server.wait(10)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    main()
