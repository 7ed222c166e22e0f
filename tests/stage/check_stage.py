#!/usr/bin/env python3
"""Checks of the main job's Linux side (scripts/stage), without Wine: what it reads from reg.exe,
xwininfo, /proc and program files, the PNG it makes of the X server's pixels, how it tells two
states apart, the update server that publishes a new version while it runs (needs the run's
certificates: YAU_TEST_CERTS), and the main-job command's edges (its help before the set-up, what
a refused run leaves).

    check_stage.py            (CTest runs it as stage_check)
"""

import hashlib
import json
import os
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
import urllib.error
import urllib.request
import zlib

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(REPOSITORY, "scripts")
sys.path.insert(0, SCRIPTS)
from stage import SampleProduct, UpdateServer, WineSession  # noqa: E402
from stage.launcher import _program_of  # noqa: E402
from stage.main_job import Programs, SetupError, release_lock, take_lock  # noqa: E402
from stage.screens import _LINE, _rgb_rows, _write_png, list_windows  # noqa: E402
from stage.session import parse_reg_query  # noqa: E402
from stage.snapshot import Snapshot, diff_snapshots, file_version  # noqa: E402

# Every bound against a hang here is widened by the run's time scale (cmake/WineTests.cmake).
TIME_SCALE = int(os.environ.get("YAU_TEST_TIME_SCALE") or 1)


class Parsing(unittest.TestCase):
    def test_reg_query_output(self):
        text = ("\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\TOLKA Rarar\\KOVEX\r\n"
                "    version    REG_SZ    3.0.1\r\n"
                "    (Default)    REG_SZ\r\n"
                "    Use    KOVEX    REG_SZ    2026-12-14 16:00:52\r\n"
                "    Path    REG_SZ    C:\\a    b\r\n"
                "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\TOLKA Rarar\\KOVEX\\Sub\r\n"
                "    n    REG_DWORD    0x1\r\n")
        key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TOLKA Rarar\\KOVEX"
        self.assertEqual(parse_reg_query(text), {
            (key, "version"): ("REG_SZ", "3.0.1"),
            (key, ""): ("REG_SZ", ""),
            (key, "Use    KOVEX"): ("REG_SZ", "2026-12-14 16:00:52"),
            (key, "Path"): ("REG_SZ", "C:\\a    b"),
            (key + "\\Sub", "n"): ("REG_DWORD", "0x1"),
        })
        self.assertEqual(parse_reg_query("ERROR: The system was unable to find the specified registry key\n"), {})

    def test_xwininfo_lines(self):
        cases = [
            ('     0x600004 (has no name): ("autoupdater.exe" "Wine")  380x177+450+423  +450+423',
             ("0x600004", "(has no name)", "autoupdater.exe", "380", "177", "450", "423")),
            ('     0x800010 "TOLKA KOVEX: error": ("autoupdater.exe" "Wine")  300x120+-5+7  +-5+7',
             ("0x800010", '"TOLKA KOVEX: error"', "autoupdater.exe", "300", "120", "-5", "7")),
            ('     0x200001 (has no name): ()  1x1+-1+-1  +-1+-1',
             ("0x200001", "(has no name)", None, "1", "1", "-1", "-1")),
        ]
        for line, groups in cases:
            with self.subTest(line=line):
                self.assertEqual(_LINE.match(line).groups(), groups)

    def test_program_of_a_wine_process(self):
        cases = [
            (["/usr/lib/wine/wine64", "C:\\Program Files\\K\\AutoUpdater.exe", "-uninstall"], "autoupdater.exe"),
            (["C:\\Program Files\\K\\AutoUpdater.exe", ""], "autoupdater.exe"),
            (["/usr/lib/wine/wine64-preloader", "/usr/lib/wine/wine64", "Z:\\b\\x.exe"], "x.exe"),
            # A driver that names the launcher among its arguments is not the launcher.
            (["C:\\b\\box_driver.exe", "--", "C:\\Program Files\\K\\AutoUpdater.exe"], "box_driver.exe"),
            ([""], ""),
        ]
        for arguments, program in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(_program_of(arguments), program)

    def test_file_version_of_a_version_block(self):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "p.exe")
            # VS_FIXEDFILEINFO: signature, structure version, then FILEVERSION 3.0.6.1.
            block = b"\xbd\x04\xef\xfe" + b"\0\0\1\0" + (3 << 16 | 0).to_bytes(4, "little") + \
                (6 << 16 | 1).to_bytes(4, "little")
            for content, version in ((b"MZ" + b"\0" * 60 + block, "3.0.6.1"), (b"MZ no block", None),
                                     (b"MZ" + block[:10], None)):
                with open(program, "wb") as out:
                    out.write(content)
                self.assertEqual(file_version(program), version)


class Captures(unittest.TestCase):
    def test_pixels_from_the_x_server_become_a_png_of_the_same_colours(self):
        # Two rows of two pixels as the X server sends them: B, G, R, unused.
        data = bytes([0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 10, 20, 30, 99])
        rows = _rgb_rows(data, 2, 2)
        self.assertEqual(rows, [bytes([255, 0, 0, 0, 255, 0]), bytes([0, 0, 255, 30, 20, 10])])
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "shot.png")
            _write_png(target, rows, 2, 2)
            with open(target, "rb") as source:
                png = source.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        chunks, at = {}, 8
        while at < len(png):
            length, kind = struct.unpack_from(">I4s", png, at)
            body = png[at + 8:at + 8 + length]
            self.assertEqual(struct.unpack_from(">I", png, at + 8 + length)[0], zlib.crc32(kind + body), kind)
            chunks[kind] = body
            at += 12 + length
        self.assertEqual(struct.unpack(">IIBBBBB", chunks[b"IHDR"]), (2, 2, 8, 2, 0, 0, 0))
        self.assertEqual(zlib.decompress(chunks[b"IDAT"]), b"\0" + rows[0] + b"\0" + rows[1])
        self.assertIn(b"IEND", chunks)


class WindowList(unittest.TestCase):
    def test_a_display_that_cannot_be_listed_is_an_error_not_one_without_windows(self):
        # A missing xwininfo once read as "no windows": the main job then took no captures, silently.
        free = next(n for n in range(900, 1000) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        with tempfile.TemporaryDirectory() as empty:
            cases = [("xwininfo missing", {"PATH": empty}, ":%d" % free, "xwininfo is not installed"),
                     ("no X server there", {}, ":%d" % free, "xwininfo cannot list the windows of display")]
            for name, environment, display, error in cases:
                with self.subTest(name), unittest.mock.patch.dict(os.environ, environment):
                    with self.assertRaisesRegex(RuntimeError, error):
                        list_windows(display)


class Paths(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.session = WineSession(self.folder)
        os.makedirs(os.path.join(self.session.drive_c, "Program Files", "TOLKA Rarar"))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_windows_names_match_without_regard_to_case(self):
        drive_c = self.session.drive_c
        cases = [
            ("C:\\Program Files\\TOLKA Rarar", os.path.join(drive_c, "Program Files", "TOLKA Rarar")),
            ("c:\\program files\\tolka rarar\\KOVEX\\a.exe",
             os.path.join(drive_c, "Program Files", "TOLKA Rarar", "KOVEX", "a.exe")),
            ("C:/Program Files//tolka rarar/", os.path.join(drive_c, "Program Files", "TOLKA Rarar")),
            ("Z:\\tmp\\x y", "/tmp/x y"),
        ]
        for windows, unix in cases:
            with self.subTest(windows=windows):
                self.assertEqual(self.session.unix_path(windows), unix)
        with self.assertRaises(ValueError):
            self.session.unix_path("D:\\x")

    def test_windows_path_round_trip(self):
        inside = os.path.join(self.session.drive_c, "Program Files", "TOLKA Rarar")
        self.assertEqual(self.session.windows_path(inside), "C:\\Program Files\\TOLKA Rarar")
        self.assertEqual(self.session.windows_path("/tmp/a b/c"), "Z:\\tmp\\a b\\c")
        self.assertEqual(self.session.unix_path(self.session.windows_path(inside)), inside)


class Products(unittest.TestCase):
    def test_content_from_bytes_or_from_a_file_and_the_same_bytes_twice(self):
        with tempfile.TemporaryDirectory() as folder:
            content = bytes(range(256)) * 5000  # more than one piece of a streamed copy
            source = os.path.join(folder, "source.bin")
            with open(source, "wb") as out:
                out.write(content)
            product = SampleProduct(os.path.join(folder, "product"))
            product.add_component("C", "P", "app", "P", "1")
            from_bytes = product.add_file("C", "a.bin", content, "1")
            from_file = product.add_file("C", "%YCOMMON%\\b.bin", source, "1")
            self.assertEqual((from_file.digest, from_file.size), (hashlib.sha512(content).hexdigest(), len(content)))
            self.assertEqual((from_bytes.digest, from_bytes.size), (from_file.digest, from_file.size))
            with open(os.path.join(product.folder, from_file.source), "rb") as copy:
                self.assertEqual(copy.read(), content)
            with open(product.write(), encoding="utf-8") as written:
                files = json.load(written)["components"][0]["files"]
            self.assertEqual([f["path"] for f in files], ["a.bin", "%YCOMMON%\\b.bin"])
            # The same bytes under two paths: each file still answers for its own path.
            self.assertEqual([p.path for _, p in product.current_files()], ["a.bin", "%YCOMMON%\\b.bin"])


class MainJobCommand(unittest.TestCase):
    """scripts/main-job.sh and the stage's main job at their edges, without Wine: what answers before
    the set-up and the build, and what a refused run leaves behind."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_command(self, command, cwd, env=None):
        return subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, encoding="utf-8", errors="replace", timeout=60 * TIME_SCALE)

    def main_job(self, build):
        return self.run_command([sys.executable, "-m", "stage.main_job", "--build", build], SCRIPTS,
                                dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))

    def test_help_answers_before_the_set_up_and_the_build_and_names_the_command_typed(self):
        # A copy of the command whose set-up, sudo and cmake only note that they ran.
        root = os.path.join(self.folder, "repository")
        shutil.copytree(SCRIPTS, os.path.join(root, "scripts"), ignore=shutil.ignore_patterns("__pycache__"))
        tools = os.path.join(self.folder, "tools")
        os.makedirs(tools)
        ran = os.path.join(self.folder, "ran")
        for stand_in in (os.path.join(root, "scripts", "setup-debian.sh"), os.path.join(tools, "cmake"),
                         os.path.join(tools, "sudo")):
            with open(stand_in, "w", encoding="ascii") as out:
                out.write('#!/bin/sh\necho "$0" >>"%s"\nexit 1\n' % ran)
            os.chmod(stand_in, 0o755)
        environment = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""))
        for arguments in (["--help"], ["-h"], ["--build", "elsewhere", "--help"]):
            with self.subTest(arguments=arguments):
                result = self.run_command(["scripts/main-job.sh"] + arguments, root, environment)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith("usage: scripts/main-job.sh [-h] [--build FOLDER]"),
                                result.stdout)
                self.assertIn("Exit code 0 when every run did its job", result.stdout)
        if os.path.exists(ran):
            with open(ran, encoding="ascii") as source:
                self.fail("ran before the help: " + source.read())

    def test_a_folder_without_the_build_is_refused_and_left_as_it_was(self):
        result = self.main_job(self.folder)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn("AutoUpdater.exe is missing", result.stderr)
        # No main-job.lock, nor the folder that would hold it.
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_run_refused_by_another_main_job_leaves_that_jobs_lock_alone(self):
        # A build folder that passes the stage's look for programs: each file it asks for, empty.
        for _ in range(50):
            try:
                Programs(self.folder)
                break
            except SetupError as missing:
                path = str(missing).split(" is missing")[0]
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "wb").close()
        work = os.path.join(self.folder, "main-job")
        os.makedirs(work)
        path = os.path.join(work, "main-job.lock")
        lock = take_lock(path)
        self.assertIsNotNone(lock)
        try:
            self.assertIsNone(take_lock(path))
            result = self.main_job(self.folder)
            self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
            self.assertIn("another main job runs", result.stderr)
            self.assertTrue(os.path.exists(path))
        finally:
            release_lock(lock)
        self.assertFalse(os.path.exists(path))
        again = take_lock(path)
        self.assertIsNotNone(again)
        release_lock(again)


def snapshot(files=None, registry=None, services=None, processes=None, markers=None, log=None):
    state = Snapshot()
    state.files = files or {}
    state.registry = registry or {}
    state.services = services or {}
    state.service_processes = processes or {}
    state.markers = markers or {}
    state.log = log or []
    return state


class Differences(unittest.TestCase):
    A = (10, "a" * 128, None)
    B = (12, "b" * 128, "3.0.6.0")

    def test_each_kind_of_change_is_named_once(self):
        before = snapshot(
            files={"C:\\k\\same": self.A, "C:\\k\\changed": self.A, "C:\\k\\gone": self.A},
            registry={("K", "v"): ("REG_SZ", "1"), ("K", "gone"): ("REG_SZ", "x"), ("K", "same"): ("REG_SZ", "s")},
            services={"S": "RUNNING", "T": None}, processes={"S": [100]},
            markers={"C:\\m": ["first"]}, log=["[t] one"])
        after = snapshot(
            files={"C:\\k\\same": self.A, "C:\\k\\changed": self.B, "C:\\k\\new": self.B},
            registry={("K", "v"): ("REG_SZ", "2"), ("K", ""): ("REG_DWORD", "0x1"), ("K", "same"): ("REG_SZ", "s")},
            services={"S": "RUNNING", "T": "RUNNING"}, processes={"S": [200], "T": [300]},
            markers={"C:\\m": ["first", "second"], "C:\\n": ["new"]}, log=["[t] one", "[t] two"])
        versions = {"a" * 128: "1.0.0"}
        changes = diff_snapshots(before, after, versions.get)
        self.assertEqual([line.split("  ")[0].split("\n")[0] for line in changes["files"]],
                         ["~ C:\\k\\changed", "- C:\\k\\gone", "+ C:\\k\\new"])
        self.assertIn("was 10 bytes, sha512 aaaaaaaaaaaa..aaaaaa, sample 1.0.0", changes["files"][0])
        self.assertIn("now 12 bytes, sha512 bbbbbbbbbbbb..bbbbbb, file version 3.0.6.0", changes["files"][0])
        self.assertEqual(changes["registry"], ["+ K  [(default)] = REG_DWORD 0x1", "- K  [gone]  (was REG_SZ x)",
                                               "~ K  [v] = REG_SZ 2  (was 1)"])
        # A service started again shows by its new process, though its state stays RUNNING.
        self.assertEqual(changes["services"], ["S: RUNNING (process 100) -> RUNNING (process 200)",
                                               "T: absent -> RUNNING (process 300)"])
        self.assertEqual(changes["markers"], ["+ C:\\m: second", "+ C:\\n: new"])
        self.assertEqual(changes["log"], ["[t] two"])

    def test_nothing_changed_gives_empty_lists(self):
        state = snapshot(files={"C:\\a": self.A}, services={"S": None}, log=["x"])
        self.assertEqual(diff_snapshots(state, state), {k: [] for k in ("files", "registry", "services",
                                                                          "markers", "log")})

    def test_a_log_that_is_not_a_continuation_is_shown_whole(self):
        # The daily log was cleaned up or a new day's file sorts first: no line is lost.
        changes = diff_snapshots(snapshot(log=["[1] a", "[1] b"]), snapshot(log=["[2] c"]))
        self.assertEqual(changes["log"], ["[2] c"])


@unittest.skipUnless(os.environ.get("YAU_TEST_CERTS"), "needs the run's certificates (YAU_TEST_CERTS)")
class ServerPublishes(unittest.TestCase):
    """The stage's update server over a product folder that changes while it runs."""

    def setUp(self):
        self.certs = os.environ["YAU_TEST_CERTS"]
        self.folder = tempfile.mkdtemp()
        self.product = SampleProduct(os.path.join(self.folder, "product"))
        self.context = ssl.create_default_context(cafile=os.path.join(self.certs, "ca.pem"))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def fetch(self, server, path):
        try:
            with urllib.request.urlopen(server.url(path), context=self.context, timeout=20 * TIME_SCALE) as response:
                return response.status, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def test_a_published_version_is_served_from_the_next_request(self):
        self.product.add_component("Program", "KOVEX3.0_ARM64", "app", "KOVEX3.0_ARM64", "3.0.0")
        old = self.product.add_file("Program", "a.exe", b"old bytes", "3.0.0", codesign="1")
        self.product.add_registry("Program", "HKCR\\K\\V", "REG_SZ", "x")
        self.product.write()
        manifest = "/tolka/kovex/KOVEX3.0_ARM64/app/fileinfo_real"
        with UpdateServer(self.product.folder, self.certs, os.path.join(self.folder, "server")) as server:
            status, body = self.fetch(server, manifest)
            self.assertEqual(status, 200)
            self.assertIn(b"<version>3.0.0</version>", body)
            self.assertIn(("<hash>%s</hash>" % hashlib.sha512(b"old bytes").hexdigest()).encode(), body)
            self.assertIn(b"<codesign>1</codesign>", body)

            new = self.product.publish_file("Program", "a.exe", b"new bytes!", "3.0.1")
            self.product.write()
            status, body = self.fetch(server, manifest)
            self.assertIn(b"<version>3.0.1</version>", body)
            self.assertIn(("<hash>%s</hash><size>10</size>" % new.digest).encode(), body)
            self.assertNotIn(old.digest.encode(), body)
            files = "/tolka/kovex/KOVEX3.0_ARM64/app/"
            self.assertEqual(self.fetch(server, files + new.digest), (200, b"new bytes!"))
            # The server offers what the product lists now, as the update server does.
            self.assertEqual(self.fetch(server, files + old.digest)[0], 404)
        self.assertEqual(self.product.version_of(old.digest), "3.0.0")
        self.assertEqual([(n, p.version) for n, p in self.product.current_files()], [("Program", "3.0.1")])
        with self.assertRaises(KeyError):
            self.product.publish_file("Program", "b.exe", b"", "1")

    def test_a_broken_product_fails_at_start_within_the_bound(self):
        os.makedirs(self.product.folder, exist_ok=True)
        with open(os.path.join(self.product.folder, "product.json"), "w") as out:
            json.dump({"components": [{"product": "P"}]}, out)  # no package type
        server = UpdateServer(self.product.folder, self.certs, os.path.join(self.folder, "server"))
        with self.assertRaises(RuntimeError):
            server.start(timeout=20 * TIME_SCALE)
        self.assertIsNone(server.process)


if __name__ == "__main__":
    unittest.main(verbosity=2)
