#!/usr/bin/env bash
# Shows the launcher doing its main job (as root, or through sudo): sets up a Debian 12 machine,
# builds, then runs the real launcher under Wine and Xvfb in a prefix of its own
# (build/main-job/session) against the local update server with a sample product: a first
# install, an update after one file of each component is published anew (the launcher replaces
# itself and starts again), and an uninstall. After each run it prints what changed and the
# launcher's log lines, and saves captures of the dialog under build/main-job/runs/. Exit code
# 0 when every run did its job. Options and exit codes: scripts/main-job.sh --help.
set -euo pipefail
# The usage line names the command as it was typed.
export YAU_MAIN_JOB_COMMAND=$0
cd "$(dirname "$0")/.."

# Debian's own Python, as the tests use it.
stage_python() {
  if [ -x /usr/bin/python3 ]; then
    echo /usr/bin/python3
  else
    command -v python3
  fi
}

run_stage() {
  local python
  python=$(stage_python) || {
    echo "main-job.sh: python3 is not installed yet (Debian package python3; run $0 as root to set up)" >&2
    exit 2
  }
  cd scripts
  PYTHONDONTWRITEBYTECODE=1 exec "$python" -m stage.main_job "$@"
}

# Help answers at once, before the set-up and the build.
for argument in "$@"; do
  case $argument in
  -h | --help) run_stage --help ;;
  esac
done

as_root=
[ "$(id -u)" -eq 0 ] || as_root=sudo
$as_root scripts/setup-debian.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw

run_stage --build "$PWD/build" "$@"
