#!/usr/bin/env python3
"""Checks that the engine's install code (YAutoUpdate/engine/install) runs one way, layer by layer:

    placement  the destination's folder and the bytes put there, the names of what an install
               leaves on disk, the install's system calls, the access list of the files the
               launcher keeps beside the journal
    journal    the journal of the file list, the machine's install guard, the list of leftovers,
               and the old files moved aside that the journal records
    recovery   a file list rolled back, and what a killed run's journal names finished or undone

Above all three stand the engine's install steps (the files that define BuiltinUpdater's steps,
MoveProgramFile's fall-back chain among them): they use the install code, which never reaches them.

A file reaches what it includes, and what those include in turn. A header and the source of the
same name count as one file, so that reaching a header reaches every call its source makes: a
helper of the engine that the recovery calls (ServiceRestart.h, say) must not reach back into a
step either. No file of a layer reaches one of a higher layer, and no install file reaches itself.

    check_install_layers.py            (CTest runs it as engine_layers_check)
"""

import os
import re
import unittest

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENGINE = os.path.join(REPOSITORY, "YAutoUpdate", "engine")
INSTALL = os.path.join(ENGINE, "install")

# Lowest first. Each name stands for its header and its source.
LAYERS = (
    ("placement", ("InstallFileNames", "InstallSystemApi", "CaughtFailure", "FilePlacement", "OwnFiles")),
    ("journal", ("InstallJournal", "InstallGuard", "InstallLeftovers", "JournaledAsides")),
    ("recovery", ("InstallRecovery", "FileListRollback")),
)
STEPS = "install steps"
# Every install step defines a member of this class.
STEPS_HEADER = "BuiltinUpdater.h"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def engine_files():
    """{name without suffix: [path, ...]} of the engine's headers and sources, its folders included."""
    files = {}
    for root, folders, names in os.walk(ENGINE):
        folders.sort()
        for name in sorted(names):
            stem, suffix = os.path.splitext(name)
            if suffix in (".h", ".cpp"):
                files.setdefault(stem, []).append(os.path.join(root, name))
    return files


def includes_of(paths):
    found = []
    for path in paths:
        with open(path, encoding="utf-8") as source:
            found += INCLUDE.findall(source.read())
    return found


def include_graph(files):
    """{name: {name it includes: header}} between the engine's own files."""
    headers = {stem for stem, paths in files.items() if any(path.endswith(".h") for path in paths)}
    graph = {}
    for stem, paths in files.items():
        graph[stem] = {}
        for header in includes_of(paths):
            included = os.path.splitext(os.path.basename(header))[0]
            if header.endswith(".h") and included in headers and included != stem:
                graph[stem].setdefault(included, header)
    return graph


def ranks(files):
    """{name: (rank, layer)}: the install layers from 0 up, and the steps above them."""
    ranked = {}
    for rank, (layer, names) in enumerate(LAYERS):
        for name in names:
            ranked[name] = (rank, layer)
    for stem, paths in files.items():
        if stem not in ranked and (stem + ".h" == STEPS_HEADER or STEPS_HEADER in includes_of(paths)):
            ranked[stem] = (len(LAYERS), STEPS)
    return ranked


def reached_from(graph, start):
    """{name: [start, ..., name]}: each file that `start` reaches, with the way there."""
    ways = {}
    frontier = [[start]]
    while frontier:
        way = frontier.pop(0)
        for included in sorted(graph.get(way[-1], {})):
            if included not in ways:
                ways[included] = way + [included]
                frontier.append(way + [included])
    return ways


def shown(way):
    return " -> ".join(way)


class InstallLayers(unittest.TestCase):
    def setUp(self):
        self.files = engine_files()
        self.graph = include_graph(self.files)
        self.ranks = ranks(self.files)

    def test_every_install_file_has_a_layer(self):
        layered = {name for _, names in LAYERS for name in names}
        in_folder = {os.path.splitext(name)[0] for name in os.listdir(INSTALL) if name.endswith((".h", ".cpp"))}
        self.assertFalse(sorted(in_folder - layered), "install files without a layer in this check")
        self.assertFalse(sorted(layered - in_folder), "layers name files that the install folder lacks")

    def test_the_scan_sees_what_it_is_there_for(self):
        # A reading of the sources that finds nothing would pass everything.
        self.assertIn("InstallJournal", reached_from(self.graph, "FileListRollback"))
        self.assertIn("ServiceStop", reached_from(self.graph, "InstallRecovery"))
        for step in ("FileReplacement", "FileList", "ServiceRegistration", "ComRegistration"):
            self.assertEqual(self.ranks.get(step, (None, None))[1], STEPS, step)

    def test_no_file_reaches_a_higher_layer(self):
        upward = []
        for _, names in LAYERS:
            for name in names:
                rank, layer = self.ranks[name]
                for reached, way in sorted(reached_from(self.graph, name).items()):
                    reached_rank, reached_layer = self.ranks.get(reached, (-1, None))
                    if reached_rank > rank:
                        upward.append("%s (%s) reaches %s (%s): %s" % (name, layer, reached, reached_layer, shown(way)))
        if upward:
            self.fail("the install code must run one way:\n  " + "\n  ".join(upward))

    def test_no_install_file_reaches_itself(self):
        circles = []
        for _, names in LAYERS:
            for name in names:
                way = reached_from(self.graph, name).get(name)
                if way:
                    circles.append(shown(way))
        if circles:
            self.fail("circles through the install code:\n  " + "\n  ".join(circles))


if __name__ == "__main__":
    unittest.main(verbosity=2)
