"""What the session's X display shows: its top-level windows and PNG captures of them (xwininfo
and ImageMagick's import, both installed by scripts/setup-debian.sh)."""

import re
import subprocess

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


def list_windows(display, timeout=10):
    """The root window's mapped children (Wine's top-level windows), front-most last."""
    if not display:
        return []
    try:
        result = subprocess.run(["xwininfo", "-display", display, "-root", "-children"], timeout=timeout,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, encoding="utf-8",
                                errors="replace")
    except (OSError, subprocess.TimeoutExpired):
        return []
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
    try:
        result = subprocess.run(["xwininfo", "-display", display, "-id", window_id], timeout=timeout,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, encoding="utf-8",
                                errors="replace")
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "Map State: IsViewable" in result.stdout


def capture_window(display, window_id, target, timeout=10):
    """A PNG of one window (or "root"); True when it was written."""
    try:
        result = subprocess.run(["import", "-display", display, "-window", window_id, target], timeout=timeout,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return result.returncode == 0
