#!/usr/bin/env bash
# Sets up a Debian 12 machine (as root, or through sudo), builds everything for Windows
# and runs every test program under Wine. Extra arguments go to ctest (for example -R common).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  scripts/setup-debian.sh
else
  sudo scripts/setup-debian.sh
fi

cmake --preset mingw
cmake --build --preset mingw
# Programs that change the shared test prefix hold a lock and run one at a time; the rest
# run beside them.
ctest --preset mingw -j "$(nproc)" "$@"
