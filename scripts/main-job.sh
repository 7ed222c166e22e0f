#!/usr/bin/env bash
# Shows the launcher doing its main job (as root, or through sudo): sets up a Debian 12 machine,
# builds, then runs the real launcher under Wine and Xvfb in a prefix of its own
# (build/main-job/session) against the local update server with a sample product: a first
# install, an update after one file of each component is published anew (the launcher replaces
# itself and starts again), and an uninstall. After each run it prints what changed and the
# launcher's log lines, and saves captures of the dialog under build/main-job/runs/. Exit code
# 0 when every run did its job.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root=
[ "$(id -u)" -eq 0 ] || as_root=sudo
$as_root scripts/setup-debian.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw

# Debian's own Python, as the tests use it.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
cd scripts
PYTHONDONTWRITEBYTECODE=1 exec "$python" -m stage.main_job --build "$PWD/../build" "$@"
