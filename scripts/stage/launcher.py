"""The launcher installed in a prefix as the product's installer leaves it (the program and its
config.ini in one folder), and runs of it watched from the Linux side: its processes (the
launcher that replaces itself starts again under the same path), its windows and their
captures."""

import json
import os
import shutil
import time

from .screens import capture_window, list_windows

LAUNCHER_NAME = "AutoUpdater.exe"


def write_config(session, folder, host, port, probe_url, channel="real"):
    """config.ini beside the launcher: all three components from one server, and the network
    gate's probe at that server too (no traffic leaves the machine)."""
    lines = []
    for section in ("Updater", "YCommon", "Program"):
        lines += ["[%s]" % section, "IP=%s" % host, "Port=%d" % port, "Version=%s" % channel]
    lines += ["[Network]", "ProbeUrl=%s" % probe_url]
    target = os.path.join(session.unix_path(folder), "config.ini")
    with open(target, "w", encoding="ascii", newline="\r\n") as out:
        out.write("\n".join(lines) + "\n")
    return target


def install_launcher(session, launcher_source, folder):
    """Copies the launcher program to `folder` (a Windows path in the prefix); returns the
    launcher's Windows path."""
    target_folder = session.unix_path(folder)
    os.makedirs(target_folder, exist_ok=True)
    shutil.copyfile(launcher_source, os.path.join(target_folder, LAUNCHER_NAME))
    return folder.rstrip("\\") + "\\" + LAUNCHER_NAME


def _program_of(arguments):
    """The Windows program's file name from a Wine process's arguments (after Wine's loader and
    preloader, when they are still there), lower case."""
    for argument in arguments:
        base = argument.replace("\\", "/").rsplit("/", 1)[-1].lower()
        if base not in ("wine", "wine64", "wine-preloader", "wine64-preloader"):
            return base
    return ""


def wine_processes(session, name):
    """{Linux pid: command line} of this prefix's Windows processes of the program `name` (a file
    name, matched without regard to case)."""
    found = {}
    wanted = name.lower()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as source:
                arguments = source.read().decode("utf-8", "replace").split("\0")
            if _program_of(arguments) != wanted:
                continue
            command = " ".join(a for a in arguments if a)
            with open("/proc/%s/environ" % entry, "rb") as source:
                environment = source.read().split(b"\0")
        except OSError:
            continue
        if ("WINEPREFIX=" + session.prefix).encode() in environment:
            found[int(entry)] = command
    return found


class RunResult:
    def __init__(self):
        self.ended = False        # every launcher process ended within the time limit
        self.exit_code = None     # the first launcher's exit code (Wine passes it on)
        self.elapsed = 0.0
        self.launchers = []       # command lines of the distinct launcher processes, in order seen
        self.launcher_started = []  # seconds from the start when each was first seen
        self.boxes = []           # [(caption, capture path or None)]: windows with a caption
        self.shots = []           # captures of the progress dialog
        self.other_windows = []   # [(program, caption)] of windows that other programs showed
        self.killed = False
        self.labels = []          # the dialog's label texts (from box_driver's report)
        self.driver_report = None

    @property
    def restarted(self):
        if self.driver_report is not None:
            return self.driver_report.get("launcher_runs", 0) > 1
        return len(self.launchers) > 1


def run_launcher(session, launcher, arguments=(), timeout=120, shots_folder=None, max_shots=12,
                 shot_interval=0.35, extra_env=None, box_grace=3.0, box_driver=None):
    """Runs the launcher (a Windows path) with `arguments` and waits until it and any launcher it
    starts have ended, at most `timeout` seconds; then ends what is left of them in the prefix.

    The progress dialog (the launcher's window without a caption) is captured every
    `shot_interval` seconds while it shows, into `shots_folder`. A launcher window with a caption
    is a message box: it is captured and, as nobody is there to answer it, the run is ended
    after `box_grace` seconds.

    With `box_driver` (the Unix path of the tests' box_driver.exe), the launcher runs under it:
    a message box is then answered at once (none is expected), and its caption and text, the
    dialog's labels and the number of launcher runs come from the driver's report."""
    result = RunResult()
    name = launcher.rsplit("\\", 1)[-1]
    if shots_folder:
        os.makedirs(shots_folder, exist_ok=True)
    started = time.monotonic()
    command = [launcher] + list(arguments)
    report_path = None
    if box_driver:
        work = shots_folder or session.folder
        script_path = os.path.join(work, "boxes.json")
        report_path = os.path.join(work, "box-report.json")
        with open(script_path, "w", encoding="utf-8") as out:
            json.dump({"boxes": []}, out)
        if os.path.exists(report_path):
            os.remove(report_path)
        command = [box_driver, "--script", session.windows_path(script_path),
                   "--report", session.windows_path(report_path), "--timeout-ms", str(int(timeout * 1000)), "--"]
        command += [launcher] + list(arguments)
        timeout += 15  # the driver ends the run itself at its limit; this one is the backstop
    first = session.spawn(command, extra_env=extra_env,
                          log_path=os.path.join(shots_folder, "wine.log") if shots_folder else None)
    seen = {}  # pid -> seconds from the start when first seen
    counted = set()
    last_shot = 0.0
    box_since = None
    box_captions = []
    while True:
        now = time.monotonic()
        for pid, command_line in wine_processes(session, name).items():
            # A launcher that starts a program forks first: that child carries the launcher's
            # command line for a moment. A launcher process is one seen in two polls.
            if pid in seen and pid not in counted:
                counted.add(pid)
                result.launchers.append(command_line)
                result.launcher_started.append(seen[pid])
            seen.setdefault(pid, now - started)
        first_done = first.poll() is not None
        if first_done and not wine_processes(session, name):
            # A restarted launcher is started before the first one ends: none left means done.
            result.ended = True
            break
        if now - started > timeout:
            break
        if box_since is not None and now - box_since > box_grace:
            break
        if session.display and shots_folder:
            for window in list_windows(session.display):
                if window.program != name.lower():
                    # A program that the launcher started (a console stand-in, say).
                    if (window.program, window.name) not in result.other_windows:
                        result.other_windows.append((window.program, window.name))
                    continue
                if window.name:
                    if window.name not in box_captions:
                        box_captions.append(window.name)
                        shot = os.path.join(shots_folder, "box-%02d.png" % len(box_captions))
                        captured = capture_window(session.display, window.id, shot)
                        if not box_driver:  # the driver answers and reports boxes itself
                            result.boxes.append((window.name, shot if captured else None))
                            box_since = box_since or now
                elif (window.width > 200 and window.height > 100 and len(result.shots) < max_shots
                      and now - last_shot >= shot_interval):
                    shot = os.path.join(shots_folder, "dialog-%02d.png" % (len(result.shots) + 1))
                    if capture_window(session.display, window.id, shot):
                        result.shots.append(shot)
                        last_shot = now
        time.sleep(0.1)
    result.elapsed = time.monotonic() - started
    if not result.ended:
        result.killed = True
        session.run(["taskkill", "/f", "/im", name], timeout=30)
        try:
            first.wait(15)
        except Exception:  # noqa: BLE001 - the process is ours; end it whatever went wrong
            first.kill()
            first.wait(5)
    result.exit_code = first.returncode
    if report_path:
        _read_driver_report(result, report_path)
    return result


def _read_driver_report(result, report_path):
    try:
        with open(report_path, encoding="utf-8") as source:
            report = json.load(source)
    except (OSError, ValueError):
        result.ended = False
        return
    result.driver_report = report
    result.ended = result.ended and bool(report.get("ended"))
    result.exit_code = report.get("exit_code", result.exit_code)
    result.labels = report.get("labels", [])
    for box in report.get("boxes", []):
        result.boxes.append(("%s: %s (answered %s)" % (box.get("caption"), box.get("text"), box.get("answer")),
                             None))
