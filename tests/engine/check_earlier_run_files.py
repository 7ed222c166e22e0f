#!/usr/bin/env python3
"""A run of test_engine cut short leaves its install files beside the program, the launcher's
module folder that every run shares. This plants what such a run can leave there (a one-byte
journal, an aside of it, the install guard, the leftovers list and its working copy, and a link
under a journal's name) and runs install cases of test_engine again: they must pass, every
planted name must be gone, and what the link led to must be untouched.

usage: check_earlier_run_files.py <test_engine.exe> <wine-run.sh> <gtest filter>
Runs under CTest with the test programs' environment (the Wine session, the time scale).
"""

import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM, WINE_RUN, FILTER = sys.argv[1:4]
FOLDER = os.path.dirname(PROGRAM)
TIME_SCALE = int(os.environ.get("YAU_TEST_TIME_SCALE") or 1)

# Each with bytes of its own: a case may make the same name again, never with these.
PLANTED = {
    "AutoUpdater.journal": b"\x00",
    "AutoUpdater.journal.unread": b"an aside of an earlier run",
    "AutoUpdater.lock": b"a guard of an earlier run",
    "AutoUpdater.leftovers": b"C:\\nowhere\\old.dll\r\n",
    "AutoUpdater.leftovers.new": b"C:\\nowhere\\old.dll",
}
LINK = "AutoUpdater.journal.held"


def read(path):
    """The file's bytes; None when there is none."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class EarlierRunFiles(unittest.TestCase):
    def test_install_cases_pass_after_a_run_cut_short(self):
        with tempfile.TemporaryDirectory() as outside:
            target = os.path.join(outside, "not-the-tests.txt")
            with open(target, "wb") as f:
                f.write(b"keep")
            try:
                for name, content in PLANTED.items():
                    with open(os.path.join(FOLDER, name), "wb") as f:
                        f.write(content)
                os.symlink(target, os.path.join(FOLDER, LINK))

                run = subprocess.run([WINE_RUN, PROGRAM, "--gtest_color=no", "--gtest_filter=" + FILTER],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     encoding="utf-8", errors="replace", timeout=300 * TIME_SCALE)
                print(run.stdout)
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertEqual(run.stdout.count("[       OK ]"), len(FILTER.split(":")), run.stdout)
                left = [name for name, content in PLANTED.items() if read(os.path.join(FOLDER, name)) == content]
                if os.path.islink(os.path.join(FOLDER, LINK)):
                    left.append(LINK)
                self.assertEqual(left, [], run.stdout)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"keep", "the link was followed")
            finally:
                for name, content in list(PLANTED.items()) + [(LINK, None)]:
                    path = os.path.join(FOLDER, name)
                    if os.path.islink(path) or (content is not None and read(path) == content):
                        os.unlink(path)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
