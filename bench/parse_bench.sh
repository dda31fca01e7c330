#!/usr/bin/env bash
# Times whole `rododiru parse` runs over a generated corpus of C16 and S16
# files, once pinned to one core (taskset -c 0) and once on all cores, and
# reports frames per second and peak memory (from /usr/bin/time -v).
#
#   bash bench/parse_bench.sh                 # 400 C16 + 400 S16, 16 frames of 96 x 96
#   FILES=1000 FRAMES=24 SIZE=128 bash bench/parse_bench.sh
#   RUNS=3 bash bench/parse_bench.sh          # best of three runs per mode
#
# The corpus is made by the sample generator (examples/generator), written
# with the project's own sprite writers; nothing is downloaded.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/bench-parse}"
FILES="${FILES:-400}"
FRAMES="${FRAMES:-16}"
SIZE="${SIZE:-96}"
RUNS="${RUNS:-1}"

for tool in /usr/bin/time taskset; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
      apt-get install -y -qq time util-linux >/dev/null
    else
      echo "parse_bench: $tool is missing (Debian packages: time, util-linux)" >&2
      exit 1
    fi
  fi
done

echo "== building (Release) in $BUILD"
mkdir -p "$BUILD"
BUILD_LOG="$BUILD/parse_bench_build.log"
if ! { cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DRODODIRU_TESTS=OFF -DRODODIRU_BENCH=OFF &&
       cmake --build "$BUILD" --target rododiru rododiru_lib -j"$(nproc)"; } >"$BUILD_LOG" 2>&1; then
  tail -30 "$BUILD_LOG" >&2
  exit 1
fi
GENERATOR="$BUILD/make_examples"
if ! cmake --build "$BUILD" --target make_examples -j"$(nproc)" >>"$BUILD_LOG" 2>&1; then
  # No CMake target for the generator: build it by hand against the library.
  g++ -std=c++20 -O2 -ffp-contract=off -I"$ROOT/src" "$ROOT/examples/generator/make_examples.cpp" \
    "$BUILD/librododiru_lib.a" -ltbb -lpng -lz -pthread -o "$GENERATOR"
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/parse-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
CORPUS="$WORK/corpus"

echo "== generating $FILES C16 + $FILES S16 files, $FRAMES frames of ${SIZE}x${SIZE} each"
"$GENERATOR" --corpus "$CORPUS" "$FILES" "$FRAMES" "$SIZE"
TOTAL_FRAMES=$((FILES * 2 * FRAMES))
CORPUS_BYTES=$(du -sb "$CORPUS" | cut -f1)
echo "   corpus: $((FILES * 2)) files, $TOTAL_FRAMES frames, $((CORPUS_BYTES / 1024)) KiB"

# Seconds from the "Elapsed (wall clock) time" field: h:mm:ss or m:ss.ss.
elapsed_seconds() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"
}
peak_kib() {
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"
}

run_mode() {
  local label="$1"; shift
  local best_s="" best_kib=""
  for ((run = 1; run <= RUNS; run++)); do
    rm -rf "$WORK/out"
    if ! /usr/bin/time -v -o "$WORK/time.txt" "$@" "$BUILD/rododiru" parse "$CORPUS" -o "$WORK/out" \
        </dev/null >"$WORK/stdout.txt" 2>"$WORK/stderr.txt"; then
      echo "parse failed ($label):" >&2
      tail -5 "$WORK/stdout.txt" "$WORK/stderr.txt" >&2
      exit 1
    fi
    local written
    written=$(find "$WORK/out" -name '*.png' | wc -l)
    if [ "$written" -ne "$TOTAL_FRAMES" ]; then
      echo "expected $TOTAL_FRAMES images, found $written ($label)" >&2
      exit 1
    fi
    local s kib
    s=$(elapsed_seconds "$WORK/time.txt")
    kib=$(peak_kib "$WORK/time.txt")
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s="$s"; fi
    if [ -z "$best_kib" ] || [ "$kib" -gt "$best_kib" ]; then best_kib="$kib"; fi
  done
  awk -v label="$label" -v s="$best_s" -v f="$TOTAL_FRAMES" -v kib="$best_kib" 'BEGIN {
    fps = (s > 0) ? f / s : 0
    printf "%-10s %8.2f s %12.0f frames/s %10.1f MiB peak\n", label, s, fps, kib / 1024
  }'
}

echo "== timing whole runs (best of $RUNS; peak memory is the largest seen)"
run_mode "one core" taskset -c 0
run_mode "all cores ($(nproc))"
