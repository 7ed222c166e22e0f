#!/usr/bin/env bash
# Compares a 256 MiB download over loopback TLS into a file: the asynchronous client
# (bench_download.exe client, under Wine), the system's WinHTTP under the same Wine
# (bench_download.exe winhttp) and the host's curl, several rounds each, served by the HTTPS
# test peer with this build's test certificates. Prints the medians, client/WinHTTP (goal >= 4.0),
# client/curl (goal >= 0.8), the client's peak memory above idle (goal <= 32 MiB), and how busy
# the peer's process was during each contender's transfer (its processor time over the
# transfer's time): a peer near 100 % would be what limits that contender, not the contender.
#   benchmarks/download.sh <build-dir> [rounds]
# Needs a built bench_download.exe and the test certificates trusted in the build's prefix (one
# CTest run of the test_certs fixture does both: ctest --test-dir <build-dir> -R test_certs).
set -euo pipefail
shopt -s inherit_errexit

build=${1:?usage: download.sh <build-dir> [rounds]}
rounds=${2:-5}
build=$(cd "$build" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
program=$build/benchmarks/bench_download.exe
certs=$build/test-certs
[ -f "$program" ] || { echo "download.sh: build the bench_download target first" >&2; exit 2; }
[ -f "$certs/localhost-chain.pem" ] || { echo "download.sh: run the test_certs fixture first" >&2; exit 2; }

size=$((256 * 1024 * 1024))
work=$(mktemp -d)
session=$build/wine-session
peer=
# Whatever way the script ends, it ends what it started: the peer, the Wine session, its files.
finish() {
  if [ -n "$peer" ]; then
    touch "$work/stop"
    wait "$peer" 2>/dev/null || true
  fi
  "$repo/scripts/wine-session.sh" stop "$session" || true
  rm -rf "$work"
}
trap finish EXIT
# A signal ends the script through its exit, so that the clean-up above runs then too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
"$repo/scripts/wine-session.sh" start "$session"
python3 -u "$repo/tests/fixtures/https_peer/https_peer.py" --port-file "$work/port" --log-file "$work/peer.log" \
  --stop-file "$work/stop" --lifetime 3600 --idle-timeout 3600 \
  --cert "$certs/localhost-chain.pem" --key "$certs/localhost.key" >"$work/peer.out" 2>&1 &
peer=$!
for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "download.sh: the peer did not start: $(cat "$work/peer.out")" >&2; exit 1; }
port=$(head -n1 "$work/port")
url=https://localhost:$port/bytes/$size
out=$work/body.bin
windows_out="Z:${out//\//\\}"
ticks_per_second=$(getconf CLK_TCK)

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The peer's processor time so far, in clock ticks (user and system, all its threads).
peer_ticks() { awk '{ print $14 + $15 }' "/proc/$peer/stat"; }
# Prints "<seconds> <peer busy %>" of one run of `command...`, which prints its own seconds. Each
# run writes a new file: cutting the last run's 256 MiB down to nothing would count in its time.
busy_round() {
  local before seconds after
  rm -f "$out"
  before=$(peer_ticks)
  seconds=$("$@")
  after=$(peer_ticks)
  awk -v s="$seconds" -v t=$((after - before)) -v hz="$ticks_per_second" 'BEGIN { printf "%s %.0f\n", s, 100 * t / hz / s }'
}
wine_round() {
  local output bytes
  output=$(YAU_WINE_SESSION=$session "$repo/scripts/wine-run.sh" "$program" "$1" "$url" "$windows_out" | tr -d '\r')
  bytes=$(echo "$output" | awk '/^bytes:/ { print $2 }')
  [ "$bytes" = "$size" ] || { echo "download.sh: $1 fetched ${bytes:-nothing}: $output" >&2; exit 1; }
  echo "$output" | awk -v key="$2" '$1 == key ":" { print $2 }'
}
curl_round() { curl -sS --cacert "$certs/ca.pem" -o "$out" -w '%{time_total}' "$url"; }

client_times=() winhttp_times=() curl_times=() peaks=() client_busy=() winhttp_busy=() curl_busy=()
for i in $(seq 1 "$rounds"); do
  result=$(busy_round wine_round client seconds)
  client_times+=("${result% *}") client_busy+=("${result#* }")
  rm -f "$out"
  result=$(wine_round client peak-above-idle)
  peaks+=("$result")
  result=$(busy_round wine_round winhttp seconds)
  winhttp_times+=("${result% *}") winhttp_busy+=("${result#* }")
  result=$(busy_round curl_round)
  curl_times+=("${result% *}") curl_busy+=("${result#* }")
  echo "  round $i: client ${client_times[-1]} s, WinHTTP ${winhttp_times[-1]} s, curl ${curl_times[-1]} s," \
    "client peak +${peaks[-1]} bytes; peer busy ${client_busy[-1]} / ${winhttp_busy[-1]} / ${curl_busy[-1]} %"
done
client=$(printf '%s\n' "${client_times[@]}" | median)
winhttp=$(printf '%s\n' "${winhttp_times[@]}" | median)
curl_median=$(printf '%s\n' "${curl_times[@]}" | median)
peak=$(printf '%s\n' "${peaks[@]}" | median)
awk -v c="$client" -v w="$winhttp" -v u="$curl_median" -v p="$peak" -v s="$size" \
  -v bc="$(printf '%s\n' "${client_busy[@]}" | median)" -v bw="$(printf '%s\n' "${winhttp_busy[@]}" | median)" \
  -v bu="$(printf '%s\n' "${curl_busy[@]}" | median)" 'BEGIN {
  printf "medians: client %.3f s (%.0f MiB/s), WinHTTP %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s)\n",
         c, s / 1048576 / c, w, s / 1048576 / w, u, s / 1048576 / u
  printf "peer busy during the transfer (median): client %d %%, WinHTTP %d %%, curl %d %%\n", bc, bw, bu
  printf "client/WinHTTP %.2f (goal >= 4.0), client/curl %.2f (goal >= 0.8), client peak above idle %.1f MiB (goal <= 32)\n",
         w / c, u / c, p / 1048576 }'
