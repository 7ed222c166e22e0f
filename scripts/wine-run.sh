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
exec "$wine" "$@"
