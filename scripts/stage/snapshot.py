"""The state that a launcher run changes, read from the prefix: files (size, SHA-512 and the
version block of programs, read straight from drive_c), registry values (through Wine's reg.exe),
services (sc.exe), marker files and the launcher's daily log; and what differs between two reads."""

import glob
import hashlib
import os
import struct

from .launcher import wine_processes


class Snapshot:
    def __init__(self):
        self.files = {}     # Windows path -> (size, sha512, file version or None)
        self.registry = {}  # (key, value name) -> (type, data)
        self.services = {}  # name -> state, or None when missing
        self.service_processes = {}  # name -> Linux pids of the service's program "<name>.exe"
        self.markers = {}   # Windows path -> list of lines
        self.log = []       # the launcher's log lines, every daily file in name order


def file_version(path):
    """The FILEVERSION of a program's version block ("3.0.6.0"), or None."""
    try:
        with open(path, "rb") as source:
            data = source.read()
    except OSError:
        return None
    at = data.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO's signature
    if at < 0 or at + 16 > len(data):
        return None
    most, least = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def file_sha512(path):
    """The SHA-512 of a file, lower-case hexadecimal, as the manifests give it."""
    digest = hashlib.sha512()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def log_folder(session):
    user = session.user_folder()
    return os.path.join(user, "AppData", "Local", "KOVEX", "Logs") if user else None


def read_log(session):
    folder = log_folder(session)
    lines = []
    for path in sorted(glob.glob(os.path.join(folder, "AutoUpdater_*.log"))) if folder else []:
        with open(path, "rb") as source:
            # The launcher writes its log in the Korean code page.
            lines += source.read().decode("cp949", "replace").splitlines()
    return lines


def take_snapshot(session, folders=(), registry_keys=(), services=(), markers=()):
    """Reads the state: every file under each folder (Windows paths), every value under each
    registry key, each service's state, each marker file's lines, and the launcher's log."""
    snapshot = Snapshot()
    for folder in folders:
        root = session.unix_path(folder)
        for directory, _, names in os.walk(root):
            for name in sorted(names):
                path = os.path.join(directory, name)
                if not os.path.isfile(path):
                    continue
                windows = session.windows_path(path)
                snapshot.files[windows] = (os.path.getsize(path), file_sha512(path), file_version(path))
    for key in registry_keys:
        snapshot.registry.update(session.reg_query(key))
    for name in services:
        snapshot.services[name] = session.service_state(name)
        snapshot.service_processes[name] = sorted(wine_processes(session, name + ".exe"))
    for marker in markers:
        path = session.unix_path(marker)
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as source:
                snapshot.markers[marker] = source.read().splitlines()
    snapshot.log = read_log(session)
    return snapshot


def _describe(entry, version_of):
    size, digest, version = entry
    label = version_of(digest) if version_of else None
    parts = ["%d bytes" % size, "sha512 %s..%s" % (digest[:12], digest[-6:])]
    if version:
        parts.append("file version " + version)
    if label:
        parts.append("sample " + label)
    return ", ".join(parts)


def diff_snapshots(before, after, version_of=None):
    """What changed from `before` to `after`, as {"files", "registry", "services", "markers",
    "log"}: lists of printable lines (log: the lines added)."""
    changes = {"files": [], "registry": [], "services": [], "markers": [], "log": []}
    for path in sorted(set(before.files) | set(after.files), key=str.lower):
        old, new = before.files.get(path), after.files.get(path)
        if old == new:
            continue
        if old is None:
            changes["files"].append("+ %s  (%s)" % (path, _describe(new, version_of)))
        elif new is None:
            changes["files"].append("- %s  (was %s)" % (path, _describe(old, version_of)))
        else:
            changes["files"].append("~ %s\n       was %s\n       now %s" % (path, _describe(old, version_of),
                                                                       _describe(new, version_of)))
    for key in sorted(set(before.registry) | set(after.registry)):
        old, new = before.registry.get(key), after.registry.get(key)
        if old == new:
            continue
        where = "%s  [%s]" % (key[0], key[1] or "(default)")
        if old is None:
            changes["registry"].append("+ %s = %s %s" % (where, new[0], new[1]))
        elif new is None:
            changes["registry"].append("- %s  (was %s %s)" % (where, old[0], old[1]))
        else:
            changes["registry"].append("~ %s = %s %s  (was %s)" % (where, new[0], new[1], old[1]))
    def service(snapshot_, name):
        state = snapshot_.services.get(name)
        processes = snapshot_.service_processes.get(name)
        return "absent" if state is None else state + (" (process %s)" % ",".join(map(str, processes))
                                                       if processes else "")

    for name in sorted(set(before.services) | set(after.services)):
        old, new = service(before, name), service(after, name)
        if old != new:
            changes["services"].append("%s: %s -> %s" % (name, old, new))
    for path in sorted(set(before.markers) | set(after.markers)):
        old, new = before.markers.get(path, []), after.markers.get(path, [])
        if new[:len(old)] == old:
            changes["markers"] += ["+ %s: %s" % (path, line) for line in new[len(old):]]
        elif old != new:
            changes["markers"].append("~ %s: now %d lines" % (path, len(new)))
    old_log = before.log
    changes["log"] = after.log[len(old_log):] if after.log[:len(old_log)] == old_log else after.log
    return changes
