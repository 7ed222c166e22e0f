#!/usr/bin/env bash
# Starts or ends the Wine session of one build folder: an Xvfb display and a warm
# wineserver over the build's own prefix (created on first use and kept between runs).
#   wine-session.sh start <session-folder>
#   wine-session.sh stop  <session-folder>
set -euo pipefail

action=${1:?start or stop}
session=${2:?session folder}
mkdir -p "$session"
session=$(cd "$session" && pwd)
export WINEPREFIX=${session}/prefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: the tests need neither.
export WINEDLLOVERRIDES=mscoree,mshtml=

# A missing program is named, never a silent end (scripts/setup-debian.sh installs each).
missing() { echo "wine-session: $1 is not installed (Debian package $2; run scripts/setup-debian.sh as root)" >&2; exit 1; }
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine) || missing wine wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver) || missing wineserver wine64

start_display() {
  command -v Xvfb >/dev/null || missing Xvfb xvfb
  if [ -f "$session/xvfb.pid" ] && kill -0 "$(cat "$session/xvfb.pid")" 2>/dev/null; then
    return
  fi
  local n
  for n in $(seq 90 190); do
    [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] && continue
    # Detached from the test's pipes, or CTest would wait for the server to end.
    setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -ac </dev/null >"$session/xvfb.log" 2>&1 &
    echo $! >"$session/xvfb.pid"
    local i
    for i in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X${n}" ] && { echo ":$n" >"$session/display"; return; }
      kill -0 "$(cat "$session/xvfb.pid")" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "wine-session: could not start Xvfb" >&2
  exit 1
}

case "$action" in
start)
  start_display
  export DISPLAY
  DISPLAY=$(cat "$session/display")
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-session: creating the prefix (first run only)"
  fi
  # A persistent server keeps the prefix warm between test programs; wineboot creates the
  # prefix when it is missing and starts services.exe and friends once for the whole run.
  setsid "$wineserver" -p </dev/null >/dev/null 2>&1 &
  setsid "$wine" wineboot </dev/null >"$session/wineboot.log" 2>&1
  if [ ! -f "$WINEPREFIX/.yau-configured" ]; then
    # Xvfb runs no window manager: unmanaged windows close at once instead of after Wine's
    # two-second wait for one.
    "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    touch "$WINEPREFIX/.yau-configured"
  fi
  ;;
stop)
  "$wineserver" -k >/dev/null 2>&1 || true
  if [ -f "$session/xvfb.pid" ]; then
    kill "$(cat "$session/xvfb.pid")" 2>/dev/null || true
    rm -f "$session/xvfb.pid" "$session/display"
  fi
  ;;
*)
  echo "usage: wine-session.sh start|stop <session-folder>" >&2
  exit 2
  ;;
esac
