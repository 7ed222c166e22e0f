"""A Wine prefix of its own with its own Xvfb display and warm wineserver (scripts/wine-session.sh),
and the Windows/Unix path mapping inside it."""

import os
import shutil
import subprocess
import time

WINE = "/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else shutil.which("wine") or "wine"


def repository_root():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build_folder():
    return os.path.join(repository_root(), "build")


def _alive(pid):
    """Whether the process runs (a child of ours that has ended but not been reaped counts as
    gone)."""
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as source:
            return source.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def parse_reg_query(text):
    """reg.exe's "query /s" output as {(key, value name): (type, data)}; "" names the default
    value. reg.exe separates name, type and data by four spaces."""
    values = {}
    current = None
    for line in text.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            current = line.strip()
            continue
        fields = line.strip().split("    ")
        at = next((i for i, f in enumerate(fields) if f.startswith("REG_")), None)
        if current is None or at is None or at == 0:
            continue
        # A name may itself hold four spaces: everything before the type is the name.
        name = "    ".join(fields[:at])
        values[(current, "" if name == "(Default)" else name)] = (fields[at], "    ".join(fields[at + 1:]).strip())
    return values


class WineSession:
    """One session folder: <folder>/prefix (WINEPREFIX), <folder>/display, the session's logs."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.prefix = os.path.join(self.folder, "prefix")
        self.script = os.path.join(repository_root(), "scripts", "wine-session.sh")

    # --- life cycle -------------------------------------------------------------------------

    def recreate(self, template_folder=None, timeout=300):
        """A fresh prefix: the old one is ended and removed. With a template folder, the prefix is
        a copy of <template>/prefix (made there once, then reused: a copy is faster than a new
        prefix)."""
        self.stop()
        if os.path.isdir(self.prefix):
            shutil.rmtree(self.prefix)
        if template_folder is not None:
            template = WineSession(template_folder)
            if not os.path.isfile(os.path.join(template.prefix, ".yau-configured")):
                template.start(timeout)
                template.stop()
            os.makedirs(self.folder, exist_ok=True)
            subprocess.run(["cp", "-a", template.prefix, self.prefix], check=True, timeout=timeout)
        self.start(timeout)

    def start(self, timeout=300, attempts=3):
        """Starts the display and the wineserver. Raises RuntimeError when the display that the
        session names is not its own Xvfb's (another session that started at the same moment
        may have taken the number: windows would then go to a server that can vanish)."""
        for _ in range(attempts):
            subprocess.run([self.script, "start", self.folder], check=True, timeout=timeout,
                           stdout=subprocess.DEVNULL)
            if self.owns_display():
                return
            self.stop()
        raise RuntimeError("no X display of its own for " + self.folder)

    def _xvfb_pid(self):
        try:
            with open(os.path.join(self.folder, "xvfb.pid"), encoding="ascii") as source:
                return int(source.read().strip())
        except (OSError, ValueError):
            return None

    def owns_display(self):
        """Whether the display file names the display of this session's own running Xvfb (its
        lock file holds that process's id)."""
        display, pid = self.display, self._xvfb_pid()
        try:
            with open("/tmp/.X%s-lock" % display.lstrip(":").split(".")[0], encoding="ascii") as source:
                owner = int(source.read().strip())
        except (OSError, ValueError, AttributeError):
            return False
        return pid is not None and owner == pid and _alive(pid)

    def stop(self, timeout=60):
        """Ends this prefix's wineserver (and every Windows process in it) and the display, and
        waits until the display server has gone: a new one started on the same number while the
        old one still exits would find the old socket and be taken as ready too early."""
        if os.path.isdir(self.folder):
            display_pid = self._xvfb_pid()
            subprocess.run([self.script, "stop", self.folder], timeout=timeout,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while display_pid and time.monotonic() < deadline and _alive(display_pid):
                time.sleep(0.05)
            # wineserver -k returns before the server has gone; a prefix copied or removed
            # while it still writes its registry files would be torn.
            subprocess.run(["/usr/lib/wine/wineserver64" if os.path.exists("/usr/lib/wine/wineserver64")
                            else "wineserver", "-w"], env=self.environment(), timeout=timeout,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @property
    def display(self):
        try:
            with open(os.path.join(self.folder, "display"), encoding="ascii") as source:
                return source.read().strip()
        except OSError:
            return None

    def environment(self, extra=None):
        env = dict(os.environ)
        # Wine's own messages stay off unless the caller asks for them, as in wine-run.sh.
        env.update({"WINEPREFIX": self.prefix, "WINEDEBUG": os.environ.get("WINEDEBUG", "-all"),
                    "WINEDLLOVERRIDES": "mscoree,mshtml="})
        if self.display:
            env["DISPLAY"] = self.display
        env.update(extra or {})
        return env

    # --- programs ---------------------------------------------------------------------------

    def run(self, arguments, timeout=60, extra_env=None, check=False):
        """Runs a Windows program (a Unix or Windows path, then its arguments) to its end; returns
        the CompletedProcess with text output."""
        return subprocess.run([WINE] + list(arguments), env=self.environment(extra_env), timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=check,
                              encoding="utf-8", errors="replace", stdin=subprocess.DEVNULL)

    def spawn(self, arguments, extra_env=None, log_path=None):
        """Starts a Windows program without waiting; returns the Popen."""
        output = open(log_path, "ab") if log_path else subprocess.DEVNULL
        try:
            return subprocess.Popen([WINE] + list(arguments), env=self.environment(extra_env),
                                    stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        finally:
            if log_path:
                output.close()

    # --- paths ------------------------------------------------------------------------------

    @property
    def drive_c(self):
        return os.path.join(self.prefix, "drive_c")

    def unix_path(self, windows_path):
        """The Unix path of a "C:\\..." or "Z:\\..." path; on drive C each name is matched without
        regard to case, as Windows does (a missing tail is kept as written)."""
        drive, _, rest = windows_path.partition(":")
        parts = [p for p in rest.replace("\\", "/").split("/") if p]
        if drive.upper() == "Z":
            return "/" + "/".join(parts)
        if drive.upper() != "C":
            raise ValueError("not a path of drive C or Z: " + windows_path)
        path = self.drive_c
        for part in parts:
            exact = os.path.join(path, part)
            if not os.path.exists(exact) and os.path.isdir(path):
                matches = [n for n in os.listdir(path) if n.lower() == part.lower()]
                exact = os.path.join(path, matches[0]) if matches else exact
            path = exact
        return path

    def windows_path(self, unix_path):
        unix_path = os.path.abspath(unix_path)
        drive_c = os.path.realpath(self.drive_c)
        real = os.path.realpath(unix_path)
        if real == drive_c or real.startswith(drive_c + os.sep):
            return "C:\\" + os.path.relpath(real, drive_c).replace("/", "\\").lstrip(".")
        return "Z:" + unix_path.replace("/", "\\")

    def user_folder(self):
        """The Unix path of the prefix user's profile (C:\\users\\<name>)."""
        users = os.path.join(self.drive_c, "users")
        names = [n for n in os.listdir(users) if n.lower() not in ("public", "default")] if os.path.isdir(users) else []
        return os.path.join(users, names[0]) if names else None

    # --- registry and services --------------------------------------------------------------

    def reg_query(self, key, timeout=60):
        """Every value under `key` and its subkeys: {(key, value name): (type, data)}; {} when the
        key is missing. Reads through Wine's own reg.exe, so the live registry is seen."""
        return parse_reg_query(self.run(["reg", "query", key, "/s"], timeout=timeout).stdout)

    def service_state(self, name, timeout=60):
        """"RUNNING", "STOPPED", ... or None when the service does not exist."""
        result = self.run(["sc", "query", name], timeout=timeout)
        for line in result.stdout.splitlines():
            if "STATE" in line and ":" in line:
                words = line.split(":", 1)[1].split()
                return words[-1] if words else "?"
        return None
