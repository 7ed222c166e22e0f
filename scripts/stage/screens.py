"""What the session's X display shows: its top-level windows (xwininfo, installed by
scripts/setup-debian.sh) and PNG captures of them.

A capture reads the window's pixels with one X GetImage request of our own. ImageMagick's import
grabs the whole server while it reads, and a Wine program that starts during a grab was seen to
stall for ten seconds: an observer must not change what it observes."""

import re
import socket
import struct
import subprocess
import zlib

# 0x600004 "caption": ("autoupdater.exe" "Wine")  380x177+450+423  +450+423
_LINE = re.compile(r'^\s+(0x[0-9a-f]+) (\(has no name\)|"(?:[^"\\]|\\.)*"):? (?:\("([^"]*)" "[^"]*"\))?'
                   r'.*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)')


class Window:
    def __init__(self, window_id, name, program, width, height, x, y):
        self.id = window_id
        self.name = name
        self.program = program  # Wine names the window's class after its program ("autoupdater.exe")
        self.width = width
        self.height = height
        self.x = x
        self.y = y

    def __repr__(self):
        return "Window(%s %r %s %dx%d+%d+%d)" % (self.id, self.name, self.program, self.width, self.height,
                                                 self.x, self.y)


def _xwininfo(arguments, timeout):
    """xwininfo's run; a missing program is an error that names it, not a display without
    windows."""
    try:
        return subprocess.run(["xwininfo"] + arguments, timeout=timeout, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, encoding="utf-8", errors="replace")
    except FileNotFoundError:
        raise RuntimeError("xwininfo is not installed (Debian package x11-utils; run scripts/setup-debian.sh "
                           "as root)") from None


def list_windows(display, timeout=10):
    """The root window's mapped children (Wine's top-level windows), front-most last. Raises
    RuntimeError when xwininfo is missing or cannot read the display. A listing that takes longer
    than `timeout` gives no windows (the caller polls)."""
    if not display:
        return []
    try:
        result = _xwininfo(["-display", display, "-root", "-children"], timeout)
    except subprocess.TimeoutExpired:
        return []
    if result.returncode != 0:
        raise RuntimeError("xwininfo cannot list the windows of display %s: %s" % (display, result.stderr.strip()))
    windows = []
    for line in result.stdout.splitlines():
        match = _LINE.match(line)
        if not match:
            continue
        name = match.group(2)
        name = "" if name == "(has no name)" else name[1:-1]
        window = Window(match.group(1), name, (match.group(3) or "").lower(),
                        *(int(match.group(i)) for i in range(4, 8)))
        if _is_viewable(display, window.id, timeout):
            windows.append(window)
    return windows


def _is_viewable(display, window_id, timeout):
    # A window that closed since the listing is not viewable (xwininfo fails on it).
    try:
        result = _xwininfo(["-display", display, "-id", window_id], timeout)
    except subprocess.TimeoutExpired:
        return False
    return "Map State: IsViewable" in result.stdout


def capture_window(display, window_id, target, timeout=10):
    """A PNG of one window (an id from list_windows); True when it was written."""
    try:
        pixels, width, height = _get_image(display, int(window_id, 16), timeout)
    except (OSError, ValueError, struct.error):
        return False
    _write_png(target, pixels, width, height)
    return True


def _receive(sock, size):
    data = bytearray()
    while len(data) < size:
        piece = sock.recv(size - len(data))
        if not piece:
            raise OSError("the X server closed the connection")
        data += piece
    return bytes(data)


def _get_image(display, window, timeout):
    """The window's pixels as RGB rows, with its size. Xvfb runs with -ac: no authorisation."""
    number = display.split(":", 1)[1].split(".", 1)[0]
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect("/tmp/.X11-unix/X" + number)
        sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = _receive(sock, 8)
        setup = _receive(sock, struct.unpack_from("<H", head, 6)[0] * 4)
        if head[0] != 1:
            raise ValueError("the X server refused the connection")
        vendor_length, formats = struct.unpack_from("<H", setup, 16)[0], setup[21]
        bits_per_pixel = {}
        at = 32 + (vendor_length + 3) // 4 * 4
        for _ in range(formats):
            depth, bpp = setup[at], setup[at + 1]
            bits_per_pixel[depth] = bpp
            at += 8
        # GetGeometry (14), then GetImage (73) of the whole window in ZPixmap format.
        sock.sendall(struct.pack("<BxHI", 14, 2, window))
        reply = _receive(sock, 32)
        if reply[0] != 1:
            raise ValueError("no such window")
        width, height = struct.unpack_from("<HH", reply, 16)
        sock.sendall(struct.pack("<BBHIhhHHI", 73, 2, 5, window, 0, 0, width, height, 0xFFFFFFFF))
        reply = _receive(sock, 32)
        if reply[0] != 1:
            raise ValueError("the window cannot be read (no longer shown?)")
        depth, length = reply[1], struct.unpack_from("<I", reply, 4)[0] * 4
        data = _receive(sock, length)
    if depth not in (24, 32) or bits_per_pixel.get(depth) != 32:
        raise ValueError("unexpected pixel format: depth %d" % depth)
    return _rgb_rows(data, width, height), width, height


def _rgb_rows(data, width, height):
    """32-bit pixels 0xXXRRGGBB sent least significant byte first, as RGB rows."""
    stride = width * 4
    rows = []
    for y in range(height):
        row = data[y * stride:(y + 1) * stride]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows.append(bytes(rgb))
    return rows


def _write_png(target, rows, width, height):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + row for row in rows)
    with open(target, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
