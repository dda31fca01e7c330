#!/usr/bin/env bash
# Times whole `rododiru convert-sprite S16` runs over a generated corpus of
# C16 files, once pinned to one core (the first of the processors the caller
# gives it: 3 under `taskset -c 3-5`) and once on all of them, and reports
# wall time, CPU time and peak memory (from /usr/bin/time -v) and frames per
# second: the median of RUNS runs of each.
#
#   bash bench/convert_bench.sh                 # 40 C16 files, 20 frames of 96 x 128 each (800 frames)
#   FILES=200 FRAMES=10 WIDTH=64 HEIGHT=64 bash bench/convert_bench.sh
#   RUNS=9 bash bench/convert_bench.sh          # median of nine runs per mode
#   BEFORE=1fbbb81 bash bench/convert_bench.sh  # also time that revision, built beside
#   BASELINE_BIN=/path/to/rododiru bash bench/convert_bench.sh   # or a program at hand
#   JOBS=3 bash bench/convert_bench.sh          # build with three jobs (default: all cores)
#
# With a baseline, its runs and this tree's alternate (before, after, before,
# ...), so a change of the machine's load falls on both alike, and both are
# printed with the speed ratio; the S16 files both write are compared byte
# for byte, and any difference ends the benchmark. The baseline revision is
# exported with `git archive` into build/ and built there; the repository is
# not touched.
#
# The corpus is made by the sample generator (examples/generator), written
# with the project's own sprite writers; nothing is downloaded.
set -euo pipefail
export LC_ALL=C  # a decimal point in the clock and in awk, whatever the locale

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/bench-convert}"
FILES="${FILES:-40}"
FRAMES="${FRAMES:-20}"
WIDTH="${WIDTH:-96}"
HEIGHT="${HEIGHT:-128}"
RUNS="${RUNS:-5}"
BEFORE="${BEFORE:-}"
BASELINE_BIN="${BASELINE_BIN:-}"

source "$ROOT/bench/common.sh"
bench_need convert_bench "time util-linux diffutils" /usr/bin/time taskset cmp

echo "== building (Release) in $BUILD"
build_release bench-convert "$ROOT" "$BUILD" rododiru make_examples
AFTER_BIN="$BUILD/rododiru"
GENERATOR="$BUILD/make_examples"

build_baseline bench-convert

WORK="$(mktemp -d "${TMPDIR:-/tmp}/convert-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
CORPUS="$WORK/corpus"

echo "== generating $FILES C16 files, $FRAMES frames of ${WIDTH}x${HEIGHT} each"
"$GENERATOR" --corpus "$CORPUS" "$FILES" "$FRAMES" "$WIDTH" "$HEIGHT"
rm -f "$CORPUS"/*.s16  # the generator writes S16 files too; only the C16 ones are converted
TOTAL_FRAMES=$((FILES * FRAMES))
CORPUS_BYTES=$(du -sb "$CORPUS" | cut -f1)
echo "   corpus: $FILES files, $TOTAL_FRAMES frames, $((CORPUS_BYTES / 1024)) KiB; nproc = $(nproc)"

cpu_seconds() {
  awk -F': ' '/User time \(seconds\)|System time \(seconds\)/ { s += $2 } END { print s }' "$1"
}

# time_one TAG PROGRAM [PIN...]: one whole run into $WORK/out-TAG; appends
# seconds, CPU seconds and peak KiB to $WORK/TAG.s, .cpu and .kib.
time_one() {
  local tag="$1" program="$2"; shift 2
  local out="$WORK/out-$tag"
  rm -rf "$out"
  # Wall time from the shell's microsecond clock: /usr/bin/time counts only
  # hundredths, too coarse for runs this short. CPU and peak from time -v.
  local start="$EPOCHREALTIME"
  if ! /usr/bin/time -v -o "$WORK/time.txt" "$@" "$program" convert-sprite S16 "$CORPUS" -o "$out" \
      </dev/null >"$WORK/stdout.txt" 2>"$WORK/stderr.txt"; then
    echo "convert-sprite failed ($tag, $program):" >&2
    tail -5 "$WORK/stdout.txt" "$WORK/stderr.txt" >&2
    exit 1
  fi
  local written
  written=$(find "$out" -name '*.s16' | wc -l)
  if [ "$written" -ne "$FILES" ]; then
    echo "expected $FILES sprites, found $written ($tag, $program)" >&2
    exit 1
  fi
  local end="$EPOCHREALTIME"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$WORK/$tag.s"
  cpu_seconds "$WORK/time.txt" >>"$WORK/$tag.cpu"
  peak_kib "$WORK/time.txt" >>"$WORK/$tag.kib"
}

# same_outputs TAG_A TAG_B: the two runs wrote the same files, byte for byte.
same_outputs() {
  local a="$WORK/out-$1" b="$WORK/out-$2" file
  for file in "$a"/*.s16; do
    if ! cmp -s "$file" "$b/$(basename "$file")"; then
      echo "outputs differ: $(basename "$file") ($1 against $2)" >&2
      exit 1
    fi
  done
}

# report LABEL TAG: the medians of TAG's runs.
report() {
  local s cpu kib
  s=$(median <"$WORK/$2.s")
  cpu=$(median <"$WORK/$2.cpu")
  kib=$(median <"$WORK/$2.kib")
  awk -v label="$1" -v s="$s" -v cpu="$cpu" -v f="$TOTAL_FRAMES" -v kib="$kib" 'BEGIN {
    printf "%-30s %8.3f s %8.3f s CPU %10.0f frames/s %9.1f MiB peak\n", label, s, cpu, f / s, kib / 1024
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
    [ -n "$BASELINE_BIN" ] && same_outputs "before$m" "after$m"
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
