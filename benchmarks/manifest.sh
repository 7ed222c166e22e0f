#!/usr/bin/env bash
# Reads manifests of 10,000 and 20,000 file entries into the manifest model and runs the update
# selection against an install folder where every file is current (bench_manifest.exe under
# Wine), several rounds, beside tinyxml2's bare parse of the same documents in the same run, and
# the same selection over the same files under a machine folder (the program files).
# Prints the medians, the 20k/10k ratio (goal <= 2.2), the ratio of the read to the bare
# parse (goal <= 2) and the line "%USER%/machine select <ratio>" (goal <= 1.2).
#   benchmarks/manifest.sh <build-dir> [rounds]
# The build folder must hold a built bench_manifest.exe (cmake --build <build-dir> --target bench_manifest).
set -euo pipefail

build=${1:?usage: manifest.sh <build-dir> [rounds]}
rounds=${2:-5}
build=$(cd "$build" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
program=$build/benchmarks/bench_manifest.exe
[ -f "$program" ] || { echo "manifest.sh: $program is missing; build the bench_manifest target first" >&2; exit 2; }

# The install folders of 20,000 small files each are made on the first run and kept, in the
# build's Wine prefix under the user's profile and under the program files.
session=$build/wine-session
"$repo/scripts/wine-session.sh" start "$session"
trap '"$repo/scripts/wine-session.sh" stop "$session"' EXIT
YAU_WINE_SESSION=$session "$repo/scripts/wine-run.sh" "$program" "$rounds" | stdbuf -oL tr -d '\r'
