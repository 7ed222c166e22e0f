#!/usr/bin/env bash
# Runs one Windows program under Wine in the build's own prefix and display, as set up by
# wine-session.sh. CMake uses this as the cross-compiling emulator.
set -euo pipefail

session=${YAU_WINE_SESSION:?YAU_WINE_SESSION is not set (run through CTest)}
export WINEPREFIX=${session}/prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -f "${session}/display" ]; then
  DISPLAY=$(cat "${session}/display")
  export DISPLAY
fi

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine) || {
  echo "wine-run: wine is not installed (Debian package wine64; run scripts/setup-debian.sh as root)" >&2
  exit 1
}

# The program's output reaches ours through a relay: a process started for the program inherits
# its output and may outlive it by many minutes, and whoever reads our output (CTest) waits until
# every writer has closed it. Once the program has ended, the relay passes on what is left and is
# given up after a bound even when such a process still holds its pipe. The program keeps this
# script's process (exec), so that whoever ends the script ends the program.
relay_dir=$(mktemp -d)
mkfifo "$relay_dir/output"
program=$$
# Ended, or ended and not yet reaped: a caller that reads our output to its end before it waits
# (Python's subprocess.run) reaps the program only after the relay has let go.
running() {
  local state
  state=$(sed -n 's/^.*) \(.\).*/\1/p' "/proc/$program/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
(
  cat "$relay_dir/output" &
  relay=$!
  while running; do sleep 0.2; done
  for _ in $(seq 1 $((20 * ${YAU_TEST_TIME_SCALE:-1}))); do
    kill -0 "$relay" 2>/dev/null || break
    sleep 0.1
  done
  kill "$relay" 2>/dev/null || true
  rm -rf "$relay_dir"
) &
exec "$wine" "$@" >"$relay_dir/output" 2>&1
