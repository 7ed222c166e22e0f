#!/usr/bin/env bash
# Installs what the cross build, the Wine test run, the main job and the benchmarks need, from
# Debian's archive only (the packages of scripts/debian-packages.txt).
# Run as root on Debian 12. Idempotent: when everything is present it only checks and exits.
set -euo pipefail

deps_root=${YAU_DEPS_ROOT:-/opt/yautoupdate-deps}

# The packages, with the programs of each that the scripts and tests call, are listed in one
# file that the test host_programs_check reads too.
list=$(dirname "$0")/debian-packages.txt
[ -f "$list" ] || { echo "setup-debian.sh: $list is missing" >&2; exit 1; }
mapfile -t packages < <(sed -e 's/#.*//' "$list" | awk 'NF && !seen[$1]++ { print $1 }')
((${#packages[@]})) || { echo "setup-debian.sh: $list names no package" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-debian.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# tinyxml2's .cpp only comes with the source package; its index needs a deb-src entry
# mirroring the archive and suite of the existing deb entry.
src_list=/etc/apt/sources.list.d/yautoupdate-src.sources
tinyxml_dir=$(ls -d "$deps_root"/tinyxml2-*/ 2>/dev/null | head -n 1 || true)
need_source=0
[ -n "$tinyxml_dir" ] && [ -f "$tinyxml_dir/tinyxml2.cpp" ] || need_source=1

if ((${#missing[@]})) || ((need_source)); then
  if ((need_source)) && [ ! -f "$src_list" ]; then
    base_list=/etc/apt/sources.list.d/debian.sources
    if [ -f "$base_list" ]; then
      sed -e 's/^Types: deb$/Types: deb-src/' "$base_list" >"$src_list"
    else
      grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' >"${src_list%.sources}.list"
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if ((${#missing[@]})); then
    echo "setup-debian.sh: installing ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if ((need_source)); then
    mkdir -p "$deps_root"
    # apt downloads as its own sandbox user, which needs to write here.
    id _apt >/dev/null 2>&1 && chown _apt:root "$deps_root"
    (cd "$deps_root" && apt-get source -qq --download-only tinyxml2 >/dev/null &&
      dpkg-source -x --no-check tinyxml2_*.dsc >/dev/null 2>&1 || true)
    tinyxml_dir=$(ls -d "$deps_root"/tinyxml2-*/ 2>/dev/null | head -n 1 || true)
    [ -n "$tinyxml_dir" ] && [ -f "$tinyxml_dir/tinyxml2.cpp" ] || {
      echo "setup-debian.sh: could not unpack Debian's tinyxml2 source" >&2
      exit 1
    }
  fi
fi

echo "setup-debian.sh: dependencies ready (tinyxml2 source in ${tinyxml_dir%/})"
