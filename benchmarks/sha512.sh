#!/usr/bin/env bash
# Compares the SHA-512 file throughput of YCommon::GetSHA512OfFile (bench_sha512.exe under Wine)
# with the host's sha512sum and `openssl dgst -sha512` on the same 512 MiB file of random bytes,
# several rounds each with a warm cache, and prints the median throughputs and the ratios
# (goals: >= 0.9 against sha512sum, >= 1.0 against openssl).
#   benchmarks/sha512.sh <build-dir> [rounds]
# The build folder must hold a built bench_sha512.exe (cmake --build <build-dir> --target bench_sha512).
set -euo pipefail

build=${1:?usage: sha512.sh <build-dir> [rounds]}
rounds=${2:-5}
build=$(cd "$build" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
program=$build/benchmarks/bench_sha512.exe
[ -f "$program" ] || { echo "sha512.sh: $program is missing; build the bench_sha512 target first" >&2; exit 2; }

data_dir=$build/benchmark-data
file=$data_dir/sha512-512MiB.bin
size=$((512 * 1024 * 1024))
mkdir -p "$data_dir"
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$size" ]; then
  echo "creating $file"
  head -c "$size" /dev/urandom >"$file.tmp"
  mv "$file.tmp" "$file"
fi
cat "$file" >/dev/null # warm the page cache for both sides

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

session=$build/wine-session
"$repo/scripts/wine-session.sh" start "$session"
trap '"$repo/scripts/wine-session.sh" stop "$session"' EXIT
windows_file="Z:${file//\//\\}"

seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

# The sides take turns, round by round, so that a change in the machine's load falls on all.
# Each Wine round times the hashing inside the program, without Wine's start-up.
echo "$rounds rounds, sha512sum, openssl dgst -sha512 and bench_sha512.exe (Wine) in each:"
host_times=()
openssl_times=()
wine_times=()
host_digest=
openssl_digest=
wine_digest=
for i in $(seq 1 "$rounds"); do
  start=$EPOCHREALTIME
  host_digest=$(sha512sum "$file" | cut -d' ' -f1)
  end=$EPOCHREALTIME
  host_time=$(seconds_between "$start" "$end")
  host_times+=("$host_time")

  start=$EPOCHREALTIME
  openssl_digest=$(openssl dgst -sha512 -r "$file" | cut -d' ' -f1)
  end=$EPOCHREALTIME
  openssl_time=$(seconds_between "$start" "$end")
  openssl_times+=("$openssl_time")

  output=$(YAU_WINE_SESSION=$session "$repo/scripts/wine-run.sh" "$program" "$windows_file" 1 | tr -d '\r')
  wine_time=$(echo "$output" | awk '/^round/ { print $3 }')
  wine_digest=$(echo "$output" | awk '/^digest:/ { print $2 }')
  [ -n "$wine_time" ] || { echo "sha512.sh: bench_sha512.exe gave no time:" >&2; echo "$output" >&2; exit 1; }
  wine_times+=("$wine_time")
  wine_memory=$(echo "$output" | awk '/^in memory:/ { printf "%s%s MiB/s (%s)", sep, $3, $5; sep = ", " }')

  awk -v i="$i" -v h="$host_time" -v o="$openssl_time" -v w="$wine_time" -v s="$size" 'BEGIN {
    printf "  round %d: sha512sum %.3f s (%.1f MiB/s), openssl %.3f s (%.1f MiB/s), GetSHA512OfFile %.3f s (%.1f MiB/s)\n",
           i, h, s / 1048576 / h, o, s / 1048576 / o, w, s / 1048576 / w }'
done

host_median=$(printf '%s\n' "${host_times[@]}" | median)
openssl_median=$(printf '%s\n' "${openssl_times[@]}" | median)
wine_median=$(printf '%s\n' "${wine_times[@]}" | median)
awk -v h="$host_median" -v o="$openssl_median" -v w="$wine_median" -v m="$wine_memory" -v s="$size" 'BEGIN {
  host = s / 1048576 / h; openssl = s / 1048576 / o; wine = s / 1048576 / w
  printf "median sha512sum:          %.1f MiB/s (%.3f s)\n", host, h
  printf "median openssl dgst:       %.1f MiB/s (%.3f s)\n", openssl, o
  printf "median GetSHA512OfFile:    %.1f MiB/s (%.3f s)\n", wine, w
  printf "last round, hashing from memory: %s\n", m
  printf "ratio (GetSHA512OfFile / sha512sum): %.3f (goal >= 0.9)\n", wine / host
  printf "ratio (GetSHA512OfFile / openssl):   %.3f (goal >= 1.0)\n", wine / openssl
}'

if [ "$host_digest" != "$wine_digest" ] || [ "$openssl_digest" != "$wine_digest" ]; then
  echo "DIGESTS DIFFER: sha512sum $host_digest, openssl $openssl_digest, GetSHA512OfFile $wine_digest" >&2
  exit 1
fi
echo "digests agree"
