#!/usr/bin/env python3
"""No-op update run of the real launcher against the local update server, beside its floor.

The sample product (200 files, about 300 MB of deterministic pseudo-random bytes in three
components: the launcher, YCommon and the client program) is generated once under
<build>/benchmark-data/noop/ and installed once by a real launcher run in a Wine prefix of the
benchmark's own. The launcher is the build's, without its debug sections (as it ships). Every round then times, in turns:
  - one launcher run that finds everything current (start to exit, as the user waits for it);
  - the floor: three manifest fetches with curl, `openssl dgst -sha512` over the installed
    files, and Wine starting a trivial program; their sum is the floor.
Prints each round, the medians and the ratio launcher/floor (goal: at most 1.3).

    noop_update.py <build-dir> [rounds]
"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import json

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILE_COUNT = 200
TOTAL_BYTES = 300 * 1000 * 1000
YCOMMON_FILES = 40
PRODUCT = "KOVEX3.0_ARM64"
YCOMMON = "YCommon_ARM64"
# Where the launcher lives in the prefix; files without a path macro land beside it.
LAUNCHER_FOLDER = ("Program Files", "TOLKA Rarar", "KOVEX3.0")
YCOMMON_FOLDER = ("Program Files", "TOLKA Rarar", "YCommon")
WEBVIEW2_KEY = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUN_LIMIT_SECONDS = 600
OBJCOPY = "x86_64-w64-mingw32-objcopy"


def fail(text):
    print("noop_update: " + text, file=sys.stderr)
    sys.exit(1)


class Bench:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.data = os.path.join(self.build, "benchmark-data", "noop")
        self.product = os.path.join(self.data, "product")
        self.certs = os.path.join(self.data, "certs")
        self.session = os.path.join(self.data, "wine-session")
        self.drive_c = os.path.join(self.session, "prefix", "drive_c")
        self.launcher_folder = os.path.join(self.drive_c, *LAUNCHER_FOLDER)
        self.launcher = os.path.join(self.launcher_folder, "AutoUpdater.exe")
        self.work = os.path.join(self.data, "run")
        self.server = None
        self.port = None
        self.installed = []  # (Unix path of an installed file, its source in the product)

    # --- set-up -------------------------------------------------------------------------------

    def built(self, *relative):
        path = os.path.join(self.build, *relative)
        if not os.path.isfile(path):
            fail("%s is missing: build the launcher, trust_test_ca and exit_with first" % path)
        return path

    def generate_product(self):
        """The sample product's files and product.json, made once and kept."""
        launcher = self.built("YAutoUpdate", "app", "AutoUpdater.exe")
        client = self.built("tests", "engine", "exit_with.exe")
        stamp = os.path.join(self.product, "generated")
        rng = random.Random(20261214)
        data_count = FILE_COUNT - 2
        weights = [rng.uniform(0.05, 1.95) for _ in range(data_count)]
        budget = TOTAL_BYTES - os.path.getsize(launcher) - os.path.getsize(client)
        sizes = [int(budget * w / sum(weights)) for w in weights]
        os.makedirs(os.path.join(self.product, "bin"), exist_ok=True)
        if not os.path.exists(stamp):
            for i, size in enumerate(sizes):
                with open(os.path.join(self.product, "bin", "part-%03d.bin" % i), "wb") as out:
                    out.write(random.Random(i).randbytes(size))
            with open(stamp, "w") as out:
                out.write("%d files\n" % data_count)
        # The programs follow the build: the installed launcher must be the one served. It is
        # installed as it ships, without the build's 50 MB of debug sections, which Wine would
        # copy into memory at every start and the self-update check would hash.
        subprocess.run([OBJCOPY, "--strip-debug", launcher, os.path.join(self.product, "bin", "AutoUpdater.exe")],
                       check=True)
        shutil.copyfile(client, os.path.join(self.product, "bin", "client.exe"))

        def entry(source, path):
            return {"source": "bin/" + source, "path": path}

        ycommon = [entry("part-%03d.bin" % i, "%%YCOMMON%%\\data\\part-%03d.bin" % i) for i in range(YCOMMON_FILES)]
        program = [entry("client.exe", "client.exe")] + [
            entry("part-%03d.bin" % i, "data\\part-%03d.bin" % i) for i in range(YCOMMON_FILES, data_count)]
        basic = {"platform": "win", "date": "2026-12-14"}
        description = {"components": [
            {"product": PRODUCT, "package_type": "updater", "channel": "real",
             "basic": dict(basic, program=PRODUCT, version="1.0.0"),
             "files": [entry("AutoUpdater.exe", "AutoUpdater.exe")]},
            {"product": YCOMMON, "package_type": "app", "channel": "real",
             "basic": dict(basic, program=YCOMMON, version="1.0.0"), "files": ycommon},
            {"product": PRODUCT, "package_type": "app", "channel": "real",
             "basic": dict(basic, program=PRODUCT, version="3.1.0"), "files": program},
        ]}
        with open(os.path.join(self.product, "product.json"), "w", encoding="utf-8") as out:
            json.dump(description, out, indent=1)
        # (installed file, its source in the product folder), in manifest order.
        self.installed = [(os.path.join(self.launcher_folder, "AutoUpdater.exe"), "AutoUpdater.exe")]
        self.installed += [(os.path.join(self.drive_c, *YCOMMON_FOLDER, "data", "part-%03d.bin" % i),
                            "part-%03d.bin" % i) for i in range(YCOMMON_FILES)]
        self.installed.append((os.path.join(self.launcher_folder, "client.exe"), "client.exe"))
        self.installed += [(os.path.join(self.launcher_folder, "data", "part-%03d.bin" % i), "part-%03d.bin" % i)
                           for i in range(YCOMMON_FILES, data_count)]
        total = sum(os.path.getsize(os.path.join(self.product, e["source"]))
                    for c in description["components"] for e in c["files"])
        print("sample product: %d files, %.0f MB" % (len(self.installed), total / 1e6))

    def make_certificates(self):
        if not os.path.isfile(os.path.join(self.certs, "localhost-chain.pem")):
            subprocess.run([os.path.join(REPO, "tests", "fixtures", "certs", "make-test-certs.sh"), self.certs],
                           check=True, stdout=subprocess.DEVNULL)

    def wine(self, *arguments, timeout=RUN_LIMIT_SECONDS, check=True):
        environment = dict(os.environ, YAU_WINE_SESSION=self.session)
        # Output to a file, never a pipe: Wine's own processes that start with the program inherit
        # it, and reading a pipe to its end would wait for them as well.
        os.makedirs(self.work, exist_ok=True)
        with open(os.path.join(self.work, "wine.out"), "w+b") as output:
            result = subprocess.run([os.path.join(REPO, "scripts", "wine-run.sh")] + list(arguments), env=environment,
                                    stdout=output, stderr=subprocess.STDOUT, timeout=timeout)
            output.seek(0)
            text = output.read().decode(errors="replace")
        if check and result.returncode != 0:
            fail("%s ended with %d: %s" % (arguments[0], result.returncode, text))
        return result

    def start_session(self):
        subprocess.run([os.path.join(REPO, "scripts", "wine-session.sh"), "start", self.session], check=True)
        self.wine(self.built("tests", "fixtures", "trust_test_ca.exe"), "install", os.path.join(self.certs, "ca.der"))
        # A machine with the web view runtime, as the client's users have it.
        self.wine("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.0.0", "/f")

    def stop_session(self):
        subprocess.run([os.path.join(REPO, "scripts", "wine-session.sh"), "stop", self.session], check=False)

    def start_server(self):
        os.makedirs(self.work, exist_ok=True)
        for name in ("port", "stop", "server.log"):
            if os.path.exists(os.path.join(self.work, name)):
                os.remove(os.path.join(self.work, name))
        self.server = subprocess.Popen(
            [sys.executable, "-u", os.path.join(REPO, "tests", "fixtures", "update_server", "update_server.py"),
             "--product", self.product, "--port-file", os.path.join(self.work, "port"),
             "--log-file", os.path.join(self.work, "server.log"), "--stop-file", os.path.join(self.work, "stop"),
             "--lifetime", "7200", "--idle-timeout", "60",
             "--cert", os.path.join(self.certs, "localhost-chain.pem"),
             "--key", os.path.join(self.certs, "localhost.key")],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.work, "server.err"), "w"))
        deadline = time.monotonic() + 120
        port_file = os.path.join(self.work, "port")
        while not (os.path.exists(port_file) and os.path.getsize(port_file) > 0):
            if time.monotonic() > deadline or self.server.poll() is not None:
                fail("the update server did not start (see %s)" % os.path.join(self.work, "server.err"))
            time.sleep(0.1)
        with open(port_file) as source:
            self.port = int(source.readline())

    def stop_server(self):
        if self.server is not None:
            open(os.path.join(self.work, "stop"), "w").close()
            try:
                self.server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def install_launcher(self):
        os.makedirs(self.launcher_folder, exist_ok=True)
        shutil.copyfile(os.path.join(self.product, "bin", "AutoUpdater.exe"), self.launcher)
        lines = []
        for section in ("Updater", "YCommon", "Program"):
            lines += ["[%s]" % section, "IP=localhost", "Port=%d" % self.port, "Version=real"]
        lines += ["Launch=%MAIN_PATH%\\client.exe", "[Network]", "ProbeUrl=https://localhost:%d/bytes/16" % self.port]
        with open(os.path.join(self.launcher_folder, "config.ini"), "w", newline="\r\n") as out:
            out.write("\n".join(lines) + "\n")

    def server_requests(self):
        """The request lines of the server's log so far."""
        with open(os.path.join(self.work, "server.log"), errors="replace") as source:
            return [line for line in source if "\trequest\t" in line or " request " in line]

    def installed_current(self):
        """Each installed file exists with its source's size (the digests are openssl's side)."""
        return all(os.path.isfile(path) and
                   os.path.getsize(path) == os.path.getsize(os.path.join(self.product, "bin", source))
                   for path, source in self.installed)

    # --- timed parts --------------------------------------------------------------------------

    def launcher_run(self):
        before = len(self.server_requests())
        started = time.monotonic()
        result = self.wine(self.launcher, check=False)
        seconds = time.monotonic() - started
        requests = self.server_requests()[before:]
        downloads = [r for r in requests if "/tolka/" in r and "fileinfo_" not in r]
        if result.returncode != 0:
            fail("the launcher ended with %d" % result.returncode)
        if downloads:
            fail("a no-op run downloaded %d files:\n%s" % (len(downloads), "".join(downloads[:5])))
        return seconds

    def floor(self):
        ca = os.path.join(self.certs, "ca.pem")
        started = time.monotonic()
        for product, package_type in ((PRODUCT, "updater"), (YCOMMON, "app"), (PRODUCT, "app")):
            url = "https://localhost:%d/tolka/kovex/%s/%s/fileinfo_real" % (self.port, product, package_type)
            subprocess.run(["curl", "-sSf", "--cacert", ca, "-o", os.devnull, url], check=True)
        fetches = time.monotonic() - started
        started = time.monotonic()
        subprocess.run(["openssl", "dgst", "-sha512"] + [path for path, _ in self.installed], check=True,
                       stdout=subprocess.DEVNULL)
        digests = time.monotonic() - started
        started = time.monotonic()
        self.wine(self.built("tests", "engine", "exit_with.exe"), "0")
        wine_start = time.monotonic() - started
        return fetches, digests, wine_start


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    bench = Bench(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    bench.generate_product()
    bench.make_certificates()
    bench.start_session()
    try:
        bench.start_server()
        bench.install_launcher()
        if not bench.installed_current():
            started = time.monotonic()
            bench.wine(bench.launcher, check=True)
            print("first install: %.1f s" % (time.monotonic() - started))
            if not bench.installed_current():
                fail("the first install left files missing")
        # One untimed round: the page cache and the prefix warm, whatever ran before.
        bench.launcher_run()
        bench.floor()
        launcher_times, floors = [], []
        for i in range(rounds):
            launcher_times.append(bench.launcher_run())
            fetches, digests, wine_start = bench.floor()
            floors.append(fetches + digests + wine_start)
            print("  round %d: launcher %.3f s; floor %.3f s (curl x3 %.3f, openssl %.3f, wine start %.3f)"
                  % (i + 1, launcher_times[-1], floors[-1], fetches, digests, wine_start), flush=True)
        launcher = statistics.median(launcher_times)
        floor = statistics.median(floors)
        print("medians: no-op launcher run %.3f s, floor %.3f s" % (launcher, floor))
        print("launcher/floor %.2f (goal <= 1.3)" % (launcher / floor))
    finally:
        bench.stop_server()
        bench.stop_session()
    return 0


if __name__ == "__main__":
    sys.exit(main())
