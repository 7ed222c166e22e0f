#!/usr/bin/env bash
# Times a no-op update run of the real launcher (AutoUpdater.exe under Wine, in a prefix of the
# benchmark's own) against the local update server, the sample product of 200 files (about
# 300 MB) installed and current, beside the floor measured in the same run: three manifest
# fetches with curl, `openssl dgst -sha512` over the installed files and Wine starting a trivial
# program. Prints each round, the medians and launcher/floor (goal <= 1.3).
#   benchmarks/noop_update.sh <build-dir> [rounds]
# Needs the launcher and the test fixtures built (cmake --build <build-dir>). Uses the stage module
# (scripts/stage/). The first run generates the product's data files under
# <build-dir>/benchmark-data/noop/, creates the prefix and installs the product with one launcher
# run; later runs reuse them.
set -euo pipefail

build=${1:?usage: noop_update.sh <build-dir> [rounds]}
rounds=${2:-3}
export PYTHONDONTWRITEBYTECODE=1
exec python3 -u "$(dirname "$0")/noop_update.py" "$build" "$rounds"
