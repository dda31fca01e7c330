#!/usr/bin/env bash
# Times whole `rododiru parse` runs over a generated corpus of C16 and S16
# files, once pinned to one core (the first of the processors the caller
# gives it: 3 under `taskset -c 3-5`) and once on all of them, and reports
# frames per second and peak memory (from /usr/bin/time -v): the median of
# RUNS runs of each.
#
#   bash bench/parse_bench.sh                 # 400 C16 + 400 S16, 16 frames of 96 x 96
#   FILES=1000 FRAMES=24 SIZE=128 bash bench/parse_bench.sh
#   RUNS=9 bash bench/parse_bench.sh          # median of nine runs per mode
#   BEFORE=34aed66 bash bench/parse_bench.sh  # also time that revision, built beside
#   BASELINE_BIN=/path/to/rododiru bash bench/parse_bench.sh   # or a program at hand
#
# With a baseline, its runs and this tree's alternate (before, after, before,
# ...), so a change of the machine's load falls on both alike, and both are
# printed with the speed ratio. The baseline revision is exported with
# `git archive` into build/ and built there; the repository is not touched.
#
# The corpus is made by the sample generator (examples/generator), written
# with the project's own sprite writers; nothing is downloaded.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/bench-parse}"
FILES="${FILES:-400}"
FRAMES="${FRAMES:-16}"
SIZE="${SIZE:-96}"
RUNS="${RUNS:-5}"
BEFORE="${BEFORE:-}"
BASELINE_BIN="${BASELINE_BIN:-}"
JOBS="${JOBS:-$(nproc)}"   # parallel compile jobs of the builds

source "$ROOT/bench/common.sh"
bench_need parse_bench "time util-linux" /usr/bin/time taskset

echo "== building (Release) in $BUILD"
build_release bench-parse "$ROOT" "$BUILD" rododiru make_examples
AFTER_BIN="$BUILD/rododiru"
GENERATOR="$BUILD/make_examples"

build_baseline bench-parse

WORK="$(mktemp -d "${TMPDIR:-/tmp}/parse-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
CORPUS="$WORK/corpus"

echo "== generating $FILES C16 + $FILES S16 files, $FRAMES frames of ${SIZE}x${SIZE} each"
"$GENERATOR" --corpus "$CORPUS" "$FILES" "$FRAMES" "$SIZE"
TOTAL_FRAMES=$((FILES * 2 * FRAMES))
CORPUS_BYTES=$(du -sb "$CORPUS" | cut -f1)
echo "   corpus: $((FILES * 2)) files, $TOTAL_FRAMES frames, $((CORPUS_BYTES / 1024)) KiB; nproc = $(nproc)"

# Seconds from the "Elapsed (wall clock) time" field: h:mm:ss or m:ss.ss.
elapsed_seconds() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"
}

# time_one TAG PROGRAM [PIN...]: one whole run; appends seconds and peak KiB
# to $WORK/TAG.s and $WORK/TAG.kib.
time_one() {
  local tag="$1" program="$2"; shift 2
  rm -rf "$WORK/out"
  if ! /usr/bin/time -v -o "$WORK/time.txt" "$@" "$program" parse "$CORPUS" -o "$WORK/out" \
      </dev/null >"$WORK/stdout.txt" 2>"$WORK/stderr.txt"; then
    echo "parse failed ($tag, $program):" >&2
    tail -5 "$WORK/stdout.txt" "$WORK/stderr.txt" >&2
    exit 1
  fi
  local written
  written=$(find "$WORK/out" -name '*.png' | wc -l)
  if [ "$written" -ne "$TOTAL_FRAMES" ]; then
    echo "expected $TOTAL_FRAMES images, found $written ($tag, $program)" >&2
    exit 1
  fi
  elapsed_seconds "$WORK/time.txt" >>"$WORK/$tag.s"
  peak_kib "$WORK/time.txt" >>"$WORK/$tag.kib"
}

# report LABEL TAG: the medians of TAG's runs.
report() {
  local s kib
  s=$(median <"$WORK/$2.s")
  kib=$(median <"$WORK/$2.kib")
  awk -v label="$1" -v s="$s" -v f="$TOTAL_FRAMES" -v kib="$kib" 'BEGIN {
    printf "%-30s %8.2f s %10.0f frames/s %9.1f MiB peak\n", label, s, f / s, kib / 1024
  }'
}

ratio() {
  awk -v b="$(median <"$WORK/$1.s")" -v a="$(median <"$WORK/$2.s")" 'BEGIN { printf "%-30s %8.2fx frames/s\n", "   after / before", b / a }'
}

FIRST="$(first_processor)"
MODES=("one core ($FIRST)" "all cores ($(nproc))")
PINS=("taskset -c $FIRST" "")
echo "== timing whole runs (medians of $RUNS${BASELINE_BIN:+; runs of before and after alternate})"
for ((run = 1; run <= RUNS; run++)); do
  for m in 0 1; do
    # shellcheck disable=SC2086
    [ -n "$BASELINE_BIN" ] && time_one "before$m" "$BASELINE_BIN" ${PINS[$m]}
    # shellcheck disable=SC2086
    time_one "after$m" "$AFTER_BIN" ${PINS[$m]}
  done
done
for m in 0 1; do
  if [ -n "$BASELINE_BIN" ]; then
    report "${MODES[$m]}, $BASELINE_LABEL" "before$m"
    report "${MODES[$m]}, after" "after$m"
    ratio "before$m" "after$m"
  else
    report "${MODES[$m]}" "after$m"
  fi
done
