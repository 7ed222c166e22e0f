#!/usr/bin/env python3
"""Checks that this machine has what scripts/setup-debian.sh installs, and that the list it installs
from (scripts/debian-packages.txt) names every program that the sources start by name.

- every package of the list is installed, and every program of the list is found: a name on the
  PATH, an absolute path as an executable file;
- every Linux program that a Python file starts by a name written in its call (a subprocess call,
  or a list bound to `command`), and every absolute program path that a C++ test source names
  (the tests start Linux programs through Wine: "/bin/ln", "/usr/bin/osslsigncode"), is a program
  of the list. A call added without its list entry fails here, not on a machine that lacks the
  program.

    check_host_programs.py            (CTest runs it as host_programs_check)
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

# Bounds against a hang are widened by the run's time scale (cmake/WineTests.cmake).
TIME_SCALE = int(os.environ.get("YAU_TEST_TIME_SCALE") or 1)

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(REPOSITORY, "scripts", "debian-packages.txt")
SOURCE_FOLDERS = ("scripts", "benchmarks", "tests", "cmake")

# A subprocess call (run, Popen, ...) or a list bound to `command`, whose first item is a text or a
# constant of the file.
PYTHON_CALL = re.compile(r'(?:subprocess\.(?:run|Popen|call|check_call|check_output)\(\s*|\bcommand\s*=\s*)'
                         r'\[\s*(?:"([^"]+)"|([A-Z][A-Z0-9_]*)\b)')
PYTHON_CONSTANT = re.compile(r'^([A-Z][A-Z0-9_]*)\s*=\s*"([^"]+)"\s*$', re.MULTILINE)
# L"/bin/ln", L"/usr/bin/osslsigncode" at the start of a string: the program of a command line.
CPP_PROGRAM = re.compile(r'L"((?:/usr)?/s?bin/[A-Za-z0-9_.+-]+)')


def read_list():
    """[(package, [program, ...])] in the list's order."""
    entries = []
    with open(LIST, encoding="utf-8") as source:
        for line in source:
            fields = line.split("#", 1)[0].split()
            if fields:
                entries.append((fields[0], fields[1:]))
    return entries


def source_files(suffixes):
    for folder in SOURCE_FOLDERS:
        for root, folders, files in os.walk(os.path.join(REPOSITORY, folder)):
            folders[:] = [f for f in folders if f != "__pycache__"]
            for name in sorted(files):
                if name.endswith(suffixes):
                    yield os.path.join(root, name)


def programs_started_by_name():
    """{program: [file that starts it, ...]} of the Python and C++ sources."""
    found = {}
    for path in source_files((".py", ".h", ".cpp")):
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        if path.endswith(".py"):
            constants = dict(PYTHON_CONSTANT.findall(text))
            names = [literal or constants.get(constant) for literal, constant in PYTHON_CALL.findall(text)]
        else:
            names = CPP_PROGRAM.findall(text)
        for name in names:
            # A constant that is not a plain text (a path chosen at run time) is not read here.
            if name:
                found.setdefault(name, []).append(os.path.relpath(path, REPOSITORY))
    return found


def is_found(program):
    if os.path.isabs(program):
        return os.path.isfile(program) and os.access(program, os.X_OK)
    return shutil.which(program) is not None


class HostPrograms(unittest.TestCase):
    def setUp(self):
        self.entries = read_list()
        self.assertTrue(self.entries, "%s names no package" % LIST)

    def test_every_package_of_the_list_is_installed(self):
        packages = sorted({package for package, _ in self.entries})
        result = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Status}\\n"] + packages,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", timeout=60 * TIME_SCALE)
        installed = {line.split()[0] for line in result.stdout.splitlines() if line.endswith(" install ok installed")}
        missing = [package for package in packages if package not in installed]
        if missing:
            self.fail("not installed: %s; run scripts/setup-debian.sh as root" % " ".join(missing))

    def test_every_program_of_the_list_is_found(self):
        missing = ["%s (Debian package %s)" % (program, package)
                   for package, programs in self.entries for program in programs if not is_found(program)]
        if missing:
            self.fail("missing programs: %s; run scripts/setup-debian.sh as root" % ", ".join(missing))

    def test_every_program_the_sources_start_by_name_is_listed(self):
        listed = {program for _, programs in self.entries for program in programs}
        started = programs_started_by_name()
        # The scan itself must see the calls it is there for.
        for program in ("xwininfo", "osslsigncode", "/bin/ln", "x86_64-w64-mingw32-objcopy"):
            self.assertIn(program, started, "the scan no longer finds the calls of " + program)
        unlisted = ["%s (started in %s)" % (program, ", ".join(sorted(set(files))))
                    for program, files in sorted(started.items()) if program not in listed]
        if unlisted:
            self.fail("programs that %s does not list: %s" % (os.path.relpath(LIST, REPOSITORY), "; ".join(unlisted)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
