#!/usr/bin/env bash
# Compares a 256 MiB download over loopback TLS into a file: the asynchronous client
# (bench_download.exe client, under Wine), the system's WinHTTP under the same Wine
# (bench_download.exe winhttp) and the host's curl, several rounds each, served by the HTTPS
# test peer with this build's test certificates. Prints the medians, client/WinHTTP (goal >= 3.0),
# client/curl (goal >= 0.3) and the client's peak memory above idle (goal <= 32 MiB).
#   benchmarks/download.sh <build-dir> [rounds]
# Needs a built bench_download.exe and the test certificates trusted in the build's prefix (one
# CTest run of the test_certs fixture does both: ctest --test-dir <build-dir> -R test_certs).
set -euo pipefail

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
"$repo/scripts/wine-session.sh" start "$session"
python3 -u "$repo/tests/fixtures/https_peer/https_peer.py" --port-file "$work/port" --log-file "$work/peer.log" \
  --stop-file "$work/stop" --lifetime 3600 --idle-timeout 3600 \
  --cert "$certs/localhost-chain.pem" --key "$certs/localhost.key" >"$work/peer.out" 2>&1 &
peer=$!
trap 'touch "$work/stop"; wait $peer 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
url=https://localhost:$port/bytes/$size
out=$work/body.bin
windows_out="Z:${out//\//\\}"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wine_round() {
  local output
  output=$(YAU_WINE_SESSION=$session "$repo/scripts/wine-run.sh" "$program" "$1" "$url" "$windows_out" | tr -d '\r')
  local bytes
  bytes=$(echo "$output" | awk '/^bytes:/ { print $2 }')
  [ "$bytes" = "$size" ] || { echo "download.sh: $1 fetched ${bytes:-nothing}: $output" >&2; exit 1; }
  echo "$output" | awk -v key="$2" '$1 == key ":" { print $2 }'
}

client_times=() winhttp_times=() curl_times=() peaks=()
for i in $(seq 1 "$rounds"); do
  client_times+=("$(wine_round client seconds)")
  peaks+=("$(YAU_WINE_SESSION=$session "$repo/scripts/wine-run.sh" "$program" client "$url" "$windows_out" | tr -d '\r' | awk '/^peak-above-idle:/ { print $2 }')")
  winhttp_times+=("$(wine_round winhttp seconds)")
  curl_times+=("$(curl -s --cacert "$certs/ca.pem" -o "$out" -w '%{time_total}' "$url")")
  echo "  round $i: client ${client_times[-1]} s, WinHTTP ${winhttp_times[-1]} s, curl ${curl_times[-1]} s, client peak +${peaks[-1]} bytes"
done
client=$(printf '%s\n' "${client_times[@]}" | median)
winhttp=$(printf '%s\n' "${winhttp_times[@]}" | median)
curl_median=$(printf '%s\n' "${curl_times[@]}" | median)
peak=$(printf '%s\n' "${peaks[@]}" | median)
awk -v c="$client" -v w="$winhttp" -v u="$curl_median" -v p="$peak" -v s="$size" 'BEGIN {
  printf "medians: client %.3f s (%.0f MiB/s), WinHTTP %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s)\n",
         c, s / 1048576 / c, w, s / 1048576 / w, u, s / 1048576 / u
  printf "client/WinHTTP %.2f (goal >= 3.0), client/curl %.2f (goal >= 0.3), client peak above idle %.1f MiB (goal <= 32)\n",
         w / c, u / c, p / 1048576 }'
