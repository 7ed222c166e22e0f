"""The launcher's main job, shown end to end: a sample product on the local update server, the real
launcher under Wine in a prefix of its own doing a first install, an update (replacing itself
and starting again) and an uninstall, and after each run what changed. scripts/main-job.sh sets up
the machine and builds first, then runs this.

    python3 -m stage.main_job [--build <build folder>]      (from scripts/)

Exit code 0 when every run did its job, 1 when one did not, 2 when the stage could not be set up
(a build folder without the build, another main job in the same build folder, a wrong option)."""

import argparse
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from . import certs as certs_module
from .launcher import install_launcher, run_launcher, write_config
from .product import SampleProduct
from .server import UpdateServer
from .session import WineSession, build_folder, repository_root
from .snapshot import diff_snapshots, take_snapshot

INSTALL_FOLDER = "C:\\Program Files\\TOLKA Rarar\\KOVEX"
YCOMMON_FOLDER = "C:\\Program Files\\TOLKA Rarar\\YCommon"
LAUNCHER = INSTALL_FOLDER + "\\AutoUpdater.exe"
CLIENT_MARKER = INSTALL_FOLDER + "\\KOVEXExplorer_ARM64_MT.exe.record"
UTILITY_MARKER = INSTALL_FOLDER + "\\KOVEXUtils_ARM64_MT.exe.record"
WEBVIEW2_MARKER = YCOMMON_FOLDER + "\\MicrosoftEdgeWebview2Setup.exe.record"
SERVICE = "YCommonService_ARM64_MT"
PRODUCT_CODE = "KOVEX3.0_ARM64"
YCOMMON_CODE = "YCommon_ARM64"
REGISTRY_KEYS = (
    "HKLM\\SOFTWARE\\TOLKA Rarar",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TolkaKovex",
    "HKCR\\KOVEXEncryptionFile",
    # What the stand-in shell extensions write when regsvr32 registers them.
    "HKCU\\Software\\yau-test\\shell-extensions",
)
RUN_TIMEOUT = 90


# --- the sample product ---------------------------------------------------------------------------

class SetupError(Exception):
    pass


class Programs:
    """The build's programs that make up the sample product."""

    def __init__(self, build):
        def find(*relative):
            path = os.path.join(build, *relative)
            if not os.path.isfile(path):
                raise SetupError("%s is missing; build first" % path)
            return path
        self.launcher = find("YAutoUpdate", "app", "AutoUpdater.exe")
        self.trust = find("tests", "fixtures", "trust_test_ca.exe")
        self.service = find("tests", "app", "ycommon_service.exe")
        self.reporter = find("tests", "foundation", "reporter_stand_in.exe")
        self.shell_extension = find("tests", "engine", "KOVEXContextMenu_ARM64_MT.dll")
        self.client = find("tests", "app", "KOVEXExplorer_ARM64_MT.exe")
        self.utility = find("tests", "engine", "KOVEXUtils_ARM64_MT.exe")
        # Answers (and reports) any message box, so that an unexpected one cannot hold a run.
        driver = os.path.join(build, "tests", "app", "box_driver.exe")
        self.box_driver = driver if os.path.isfile(driver) else None
        shower = os.path.join(build, "tests", "app", "box_shower.exe")
        self.box_shower = shower if os.path.isfile(shower) else None


def display_takes_windows(session, programs, work):
    """Whether a program of the prefix can show a window and have it answered: a session that
    cannot would fail every run for a reason that is not the launcher's."""
    if not (programs.box_driver and programs.box_shower):
        return True
    script, report = os.path.join(work, "display-check.json"), os.path.join(work, "display-check-report.json")
    with open(script, "w", encoding="utf-8") as out:
        out.write('{"boxes": [{"caption": "stage", "text": "display check", "answer": "ok"}]}')
    result = session.run([programs.box_driver, "--script", session.windows_path(script), "--report",
                          session.windows_path(report), "--timeout-ms", "20000", "--", programs.box_shower,
                          "stage", "display check", "ok"], timeout=60)
    return result.returncode == 0


def read(path):
    with open(path, "rb") as source:
        return source.read()


def with_version_tag(content, version):
    """A program's bytes with its sample version appended after the image: new bytes and a new
    digest, the same program (the loader ignores data after the last section)."""
    return content + b"\0KOVEX sample version " + version.encode("ascii") + b"\0"


def stripped(source, work):
    """The program without its debugging symbols: the same launcher, a tenth of the download."""
    target = os.path.join(work, "stripped-" + os.path.basename(source))
    subprocess.run(["x86_64-w64-mingw32-strip", "-o", target, source], check=True, timeout=120)
    return target


def signed(source, work, certs_folder, description):
    target = os.path.join(work, "signed-%s.exe" % description.replace(" ", "_"))
    certs_module.sign_program(source, target, certs_folder, description)
    return read(target)


def build_sample(product, programs, work, certs_folder):
    launcher = signed(stripped(programs.launcher, work), work, certs_folder, "KOVEX Launcher 3.0.6")
    product.add_component("Launcher", PRODUCT_CODE, "updater", PRODUCT_CODE, "3.0.6")
    product.add_file("Launcher", "AutoUpdater.exe", launcher, "3.0.6", codesign="1")

    product.add_component("YCommon", YCOMMON_CODE, "app", YCOMMON_CODE, "1.0.0")
    product.add_file("YCommon", "%YCOMMON%\\YCommonService_ARM64_MT.exe",
                     with_version_tag(read(programs.service), "1.0.0"), "1.0.0", type="Service")
    product.add_file("YCommon", "%YCOMMON%\\YReporter_ARM64_MT.exe",
                     with_version_tag(read(programs.reporter), "1.0.0"), "1.0.0")
    product.add_file("YCommon", "%YCOMMON%\\YThumbnailProvider_ARM64_MT.dll",
                     with_version_tag(read(programs.shell_extension), "1.0.0"), "1.0.0", type="COM")
    # The runtime installer's stand-in records its start and ends with 0.
    product.add_file("YCommon", "%YCOMMON%\\MicrosoftEdgeWebview2Setup.exe",
                     with_version_tag(read(programs.client), "1.0.0"), "1.0.0")

    client = signed(programs.client, work, certs_folder, "KOVEX Explorer 3.0.0")
    product.add_component("Program", PRODUCT_CODE, "app", PRODUCT_CODE, "3.0.0")
    product.add_file("Program", "KOVEXExplorer_ARM64_MT.exe", client, "3.0.0", codesign="1")
    product.add_file("Program", "KOVEXUtils_ARM64_MT.exe", with_version_tag(read(programs.utility), "3.0.0"),
                     "3.0.0")
    product.add_file("Program", "KOVEXContextMenu_ARM64_MT.dll",
                     with_version_tag(read(programs.shell_extension), "3.0.0"), "3.0.0", type="COM")
    product.add_registry("Program", "HKCR\\KOVEXEncryptionFile\\FriendlyTypeName", "REG_SZ",
                         "KOVEX encrypted file")
    product.write()


def publish_new_versions(product, programs, work, certs_folder):
    """One new file in each component: the launcher signed again, the service and the client."""
    product.publish_file("Launcher", "AutoUpdater.exe",
                         signed(stripped(programs.launcher, work), work, certs_folder, "KOVEX Launcher 3.0.7"),
                         "3.0.7")
    product.publish_file("YCommon", "%YCOMMON%\\YCommonService_ARM64_MT.exe",
                         with_version_tag(read(programs.service), "1.0.1"), "1.0.1")
    product.publish_file("Program", "KOVEXExplorer_ARM64_MT.exe",
                         signed(programs.client, work, certs_folder, "KOVEX Explorer 3.0.1"), "3.0.1")
    product.write()


def expanded(path):
    if path.upper().startswith("%YCOMMON%\\"):
        return YCOMMON_FOLDER + "\\" + path[len("%YCOMMON%\\"):]
    return INSTALL_FOLDER + "\\" + path


# --- reading and checking the runs ----------------------------------------------------------------

def snapshot(session):
    return take_snapshot(session, folders=("C:\\Program Files\\TOLKA Rarar",), registry_keys=REGISTRY_KEYS,
                         services=(SERVICE,), markers=(CLIENT_MARKER, UTILITY_MARKER, WEBVIEW2_MARKER))


class Checks:
    def __init__(self):
        self.failed = []
        self.passed = []

    def expect(self, condition, text):
        (self.passed if condition else self.failed).append(text)


def check_common(checks, result, changes, last_line):
    checks.expect(result.ended, "the launcher ended by itself within %d s" % RUN_TIMEOUT)
    checks.expect(not result.boxes, "no message box came up")
    shown = result.driver_report.get("dialog_seen") if result.driver_report else bool(result.shots)
    checks.expect(bool(shown), "the progress dialog showed")
    # A job that a failure handler ended logs its failure, never the job's own last step.
    checks.expect(any(line.endswith("] " + last_line) for line in changes["log"]),
                  'the log shows the job\'s last step ("%s")' % last_line)


def check_installed(checks, product, after):
    for name, published in product.current_files():
        actual = after.files.get(expanded(published.path))
        checks.expect(actual is not None and actual[1] == published.digest,
                      "%s: %s is version %s" % (name, expanded(published.path), published.version))


def registry_value(snapshot_, key, name):
    for (k, n), (_, data) in snapshot_.registry.items():
        if k.lower() == key.lower() and n.lower() == name.lower():
            return data
    return None


def check_first_install(checks, product, result, before, after, changes):
    check_common(checks, result, changes, "Initial setup complete.")
    check_installed(checks, product, after)
    checks.expect(after.services.get(SERVICE) == "RUNNING", "the YCommon service is installed and running")
    checks.expect(registry_value(after, "HKEY_LOCAL_MACHINE\\SOFTWARE\\TOLKA Rarar\\KOVEX", "version") ==
                  product.component("Program")["basic"]["version"], "the installed version is recorded")
    checks.expect(not after.markers.get(CLIENT_MARKER), "a first install does not start the client")


def check_update(checks, product, result, before, after, changes):
    check_common(checks, result, changes, "Update finished. Close dialog")
    check_installed(checks, product, after)
    checks.expect(result.restarted, "the launcher replaced itself and started again (%d launcher processes)"
                  % len(result.launchers))
    checks.expect(after.services.get(SERVICE) == "RUNNING" and
                  after.service_processes.get(SERVICE) != before.service_processes.get(SERVICE),
                  "the YCommon service was started again with its new program")
    checks.expect(registry_value(after, "HKEY_LOCAL_MACHINE\\SOFTWARE\\TOLKA Rarar\\KOVEX", "version") ==
                  product.component("Program")["basic"]["version"], "the new version is recorded")
    started = [line for line in changes["markers"] if CLIENT_MARKER in line]
    checks.expect(len(started) == 1 and "-launcher" in started[0], "the client was started once, with -launcher")


def check_uninstall(checks, product, result, before, after, changes):
    check_common(checks, result, changes, "Uninstall YCommon end")
    checks.expect(after.services.get(SERVICE) is None, "the YCommon service is removed (no other product uses it)")
    checks.expect(not any(k.upper().startswith("HKEY_LOCAL_MACHINE\\SOFTWARE\\TOLKA RARAR") for k, _ in after.registry),
                  "the maker's registry tree is gone")
    checks.expect(not any(k.upper().startswith("HKEY_CLASSES_ROOT\\KOVEXENCRYPTIONFILE") for k, _ in after.registry),
                  "the product's file type is gone")
    checks.expect(not any("shell-extensions" in k for k, _ in after.registry), "the shell extensions are unregistered")
    checks.expect(any(UTILITY_MARKER in line and "--cbfs-uninstall" in line for line in changes["markers"]),
                  "the product utility ran with --cbfs-uninstall")


# --- output ------------------------------------------------------------------------------------------

def section(title):
    print("\n" + "=" * 100 + "\n" + title + "\n" + "=" * 100, flush=True)


# Whole SHA-512 digests in log lines, shown by their ends.
DIGEST = re.compile(r"\b([0-9a-f]{12})[0-9a-f]{110}([0-9a-f]{6})\b")


def show_changes(changes, result, log_limit=120):
    for title, key in (("Files", "files"), ("Registry", "registry"), ("Services", "services"),
                       ("Programs started (the stand-ins' records: elevated, session, command line)", "markers")):
        print("-- %s:" % title)
        for line in changes[key] or ["(no change)"]:
            print("   " + line)
    print("-- Launcher processes: %d" % len(result.launchers))
    for at, command in zip(result.launcher_started, result.launchers):
        print("   at %5.1f s: %s" % (at, command.split(" ", 1)[1] if command.startswith("/") else command))
    log = changes["log"]
    print("-- Launcher log (%d new lines%s):" % (len(log), ", the last %d" % log_limit if len(log) > log_limit else ""))
    for line in log[-log_limit:]:
        print("   " + DIGEST.sub(r"\1..\2", line))
    print("-- Dialog captures: %d%s" % (len(result.shots), "" if not result.shots else
                                         " (middle one: %s)" % shown_path(middle(result.shots))))
    if result.labels:
        print("-- Dialog labels: " + " | ".join(result.labels))
    for program, caption in result.other_windows:
        print("-- Window of another program: %s %r" % (program or "?", caption))
    for caption, shot in result.boxes:
        print("-- MESSAGE BOX: %r (capture: %s)" % (caption, shot))


def shown_path(path):
    """A path under the repository, relative to it (as the README shows it)."""
    relative = os.path.relpath(path, repository_root())
    return path if relative.startswith("..") else relative


def middle(shots):
    return shots[(len(shots) - 1) // 2] if shots else None


def run_step(session, title, arguments, product, check, work, number, programs):
    section("Run %d: %s  (AutoUpdater.exe %s)" % (number, title, " ".join(arguments)))
    before = snapshot(session)
    folder = os.path.join(work, "runs", "%d-%s" % (number, title.split()[0].lower()))
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    result = run_launcher(session, LAUNCHER, arguments, timeout=RUN_TIMEOUT, shots_folder=folder,
                          box_driver=programs.box_driver)
    print("ended: %s, exit code %s, %.1f s" % ("yes" if result.ended else "NO (ended by force)", result.exit_code,
                                              result.elapsed))
    after = snapshot(session)
    changes = diff_snapshots(before, after, product.version_of)
    show_changes(changes, result)
    checks = Checks()
    check(checks, product, result, before, after, changes)
    print("-- Checks:")
    for text in checks.passed:
        print("   ok    " + text)
    for text in checks.failed:
        print("   FAIL  " + text)
    return title, checks, result


# --- the command -------------------------------------------------------------------------------------

# The command the user typed, which main-job.sh passes on; the usage line names it.
COMMAND_VARIABLE = "YAU_MAIN_JOB_COMMAND"


def argument_parser():
    """The options, with the first paragraph of this module's text as their description and its
    last (the exit codes) after them."""
    paragraphs = [" ".join(p.split()) for p in __doc__.split("\n\n")]
    parser = argparse.ArgumentParser(prog=os.environ.get(COMMAND_VARIABLE) or "python3 -m stage.main_job",
                                     description=paragraphs[0], epilog=paragraphs[-1], allow_abbrev=False)
    parser.add_argument("--build", default=build_folder(), metavar="FOLDER", help="the build folder whose programs run (default: the repository's build/)")
    return parser


def take_lock(path):
    """The open lock file of the main job of one build folder, or None when another main job holds
    it. The holder removes the file before it lets go (release_lock)."""
    while True:
        lock = open(path, "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            return None
        # A holder that ended between our open and our lock has removed the file we now hold: a
        # job that opens the path anew would take a lock of its own beside ours.
        try:
            held, named = os.fstat(lock.fileno()), os.stat(path)
            if (held.st_dev, held.st_ino) == (named.st_dev, named.st_ino):
                return lock
        except FileNotFoundError:
            pass
        lock.close()


def release_lock(lock):
    os.remove(lock.name)
    lock.close()


def main():
    options = argument_parser().parse_args()
    # Ended from outside (a time limit, say): the server, the session and the lock still end with us.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    build = os.path.abspath(options.build)
    try:
        programs = Programs(build)
    except SetupError as error:
        print("main-job: %s" % error, file=sys.stderr)
        return 2
    work = os.path.join(build, "main-job")
    os.makedirs(work, exist_ok=True)
    # Two main jobs in one build folder would share the prefix, the product and the server's
    # files, and each would report the other's changes.
    lock = take_lock(os.path.join(work, "main-job.lock"))
    if lock is None:
        print("main-job: another main job runs in %s" % work, file=sys.stderr)
        return 2
    try:
        return run_main_job(programs, work)
    finally:
        release_lock(lock)


def run_main_job(programs, work):
    started = time.monotonic()

    section("Stage: a prefix of its own, the run's certificates, the sample product, the update server")
    session = WineSession(os.path.join(work, "session"))
    server = None
    try:
        session.recreate(template_folder=os.path.join(work, "template"))
        print("prefix:  %s (display %s)" % (shown_path(session.prefix), session.display))
        certs_folder = certs_module.make_certs(os.path.join(work, "certs"))
        certs_module.trust_ca(session, programs.trust, certs_folder)
        for _ in range(2):
            if display_takes_windows(session, programs, work):
                break
            print("the session's display took no window: the session starts again")
            session.stop()
            session.start()
        else:
            raise SetupError("the session's display takes no windows")
        print("certificates: %s (test CA trusted in this prefix only)" % shown_path(certs_folder))

        product_folder = os.path.join(work, "product")
        if os.path.isdir(product_folder):
            shutil.rmtree(product_folder)
        product = SampleProduct(product_folder)
        build_sample(product, programs, work, certs_folder)
        server = UpdateServer(product_folder, certs_folder, work).start()
        print("update server: %s (log %s)" % (server.url("/tolka/kovex/"), shown_path(server.log_path)))
        for component in product.components:
            print("  %-8s %s/%s/fileinfo_%s  version %s" % (component["name"], component["product"],
                  component["package_type"], component["channel"], component["basic"]["version"]))
            for record in component["files"]:
                published = product.published_for(component["name"], record["path"])
                print("           %-44s %7d bytes  sha512 %s..  %s" % (
                    record["path"], published.size, published.digest[:12],
                    " ".join("%s=%s" % (k, v) for k, v in record.items() if k in ("type", "codesign"))))

        # What the product's installer does before it starts the launcher.
        install_launcher(session, os.path.join(product_folder, product.published_for("Launcher", "AutoUpdater.exe").source),
                         INSTALL_FOLDER)
        write_config(session, INSTALL_FOLDER, "localhost", server.port, server.url("/bytes/10"))
        print("installed: %s with config.ini (all three components from localhost:%d)" % (LAUNCHER, server.port))

        results = [run_step(session, "first install", ["-initial_install"], product, check_first_install, work, 1, programs)]

        section("Publishing a new version of one file of each component")
        publish_new_versions(product, programs, work, certs_folder)
        for component in product.components:
            print("  %-8s now version %s" % (component["name"], component["basic"]["version"]))

        results.append(run_step(session, "update", [], product, check_update, work, 2, programs))
        results.append(run_step(session, "uninstall", ["-uninstall"], product, check_uninstall, work, 3, programs))
    except (SetupError, RuntimeError, OSError, subprocess.SubprocessError) as error:
        print("main-job: the stage could not be set up: %s" % error, file=sys.stderr)
        return 2
    finally:
        if server is not None:
            server.stop()
        session.stop()

    section("Summary")
    failed = 0
    for title, checks, result in results:
        state = "did its job" if not checks.failed else "DID NOT do its job"
        print("%-14s %s  (%d checks, %.1f s, %d dialog captures in %s)" % (
            title, state, len(checks.passed) + len(checks.failed), result.elapsed, len(result.shots),
            shown_path(os.path.dirname(result.shots[0])) if result.shots else "-"))
        for text in checks.failed:
            print("               failed: " + text)
        failed += bool(checks.failed)
    print("\n%s (%.0f s)" % ("Every run did its job." if not failed else "%d run(s) did not do their job." % failed,
                             time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
