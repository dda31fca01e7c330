#!/usr/bin/env bash
# Times whole `rododiru parse` runs of the largest background there is: a BLK
# of 128 x 128 cells (16384 x 16384 pixels, 1 GiB of RGBA). Three of them:
# two smooth ones whose cells all share one 128 x 128 block, so the file is
# 163,850 bytes, one whose block reaches its right and bottom edge (the
# picture is kept whole) and one with an empty margin there (the picture is
# trimmed); and a noisy one whose cells are drawn from 256 blocks of random
# pixels, whose PNG is about as large as its pixels are in the file. Each is
# parsed pinned to one core (the first of the processors the caller gives
# it: 3 under `taskset -c 3-5`) and on all of them; reported are the
# median wall time and peak memory (from /usr/bin/time -v) of RUNS runs, the
# size of the stitched PNG, whether every run of a picture (one core or all,
# before or after) wrote the same bytes, and whether the parse still succeeds
# with the address space limited to LIMIT_KIB (ulimit -v).
#
#   bash bench/background_bench.sh
#   RUNS=9 bash bench/background_bench.sh
#   BEFORE=1fbbb81 bash bench/background_bench.sh   # also time that revision, built beside
#   BASELINE_BIN=/path/to/rododiru bash bench/background_bench.sh
#   CELLS=64 bash bench/background_bench.sh        # a smaller background: 64 x 64 cells
#   JOBS=3 bash bench/background_bench.sh          # build with at most three jobs
#
# With a baseline, its runs and this tree's alternate (before, after, before,
# ...), so a change of the machine's load falls on both alike. The baseline
# revision is exported with `git archive` into build/ and built there; the
# repository is not touched.
#
# The BLK files are built byte by byte below (header, cell table, blocks);
# nothing is downloaded.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/bench-background}"
CELLS="${CELLS:-128}"
RUNS="${RUNS:-5}"
LIMIT_KIB="${LIMIT_KIB:-1800000}"
JOBS="${JOBS:-$(nproc)}"
BEFORE="${BEFORE:-}"
BASELINE_BIN="${BASELINE_BIN:-}"

source "$ROOT/bench/common.sh"
bench_need background_bench "time util-linux perl-base" /usr/bin/time taskset perl

echo "== building (Release) in $BUILD"
build_release bench-background "$ROOT" "$BUILD" rododiru
AFTER_BIN="$BUILD/rododiru"

build_baseline bench-background

WORK="$(mktemp -d "${TMPDIR:-/tmp}/background-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# make_blk FILE CELLS MARGIN: a 565 BLK of CELLS x CELLS cells that all point
# at one block: a shaded garden of sky and hills, with MARGIN empty (0)
# columns at its right and rows at its bottom.
make_blk() {
  perl -e '
    my ($out, $cells, $margin) = @ARGV;
    my $count = $cells * $cells;
    my $data = 10 + 8 * $count;                  # the one block, after the table
    open(my $f, ">:raw", $out) or die "$out: $!";
    print $f pack("Vvvv", 1, $cells, $cells, $count);
    print $f pack("Vvv", $data - 4, 128, 128) x $count;
    my $block = "";
    for my $y (0 .. 127) {
      for my $x (0 .. 127) {
        my $v = 0;
        if ($x < 128 - $margin && $y < 128 - $margin) {
          my $hill = 80 + int(20 * sin($x / 12));
          my ($r, $g, $b) = $y < $hill ? (8 + $y / 8, 20 + $y / 3, 31) : (4 + ($x ^ $y) % 6, 30 + $y % 24, 6);
          $v = ($r << 11) | ($g << 5) | $b;
        }
        $block .= pack("v", $v);
      }
    }
    print $f $block;
  ' "$1" "$2" "$3"
}

PICTURES=("whole" "trimmed" "noisy")
make_blk "$WORK/whole.blk" "$CELLS" 0
make_blk "$WORK/trimmed.blk" "$CELLS" 8
make_noisy_blk "$WORK/noisy.blk" "$CELLS"
SIDE=$((CELLS * 128))
echo "== $((CELLS * CELLS)) cells sharing one block: ${SIDE}x${SIDE} pixels from $(stat -c %s "$WORK/whole.blk") bytes;" \
     "trimmed: $((SIDE - 8))x$((SIDE - 8)); noisy: cells from 256 random blocks, $(stat -c %s "$WORK/noisy.blk") bytes;" \
     "nproc = $(nproc)"

elapsed_seconds() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"
}

# time_one TAG PROGRAM PICTURE [PIN...]: one timed run; appends seconds, peak
# KiB, PNG bytes and the PNG's SHA-256 to $WORK/TAG.s, .kib, .bytes and .sha.
time_one() {
  local tag="$1" program="$2" picture="$3"; shift 3
  rm -rf "$WORK/out"
  if ! /usr/bin/time -v -o "$WORK/time.txt" "$@" "$program" parse "$WORK/$picture.blk" -o "$WORK/out" \
      </dev/null >"$WORK/stdout.txt" 2>"$WORK/stderr.txt"; then
    echo "parse failed ($tag, $program):" >&2
    tail -5 "$WORK/stdout.txt" "$WORK/stderr.txt" >&2
    exit 1
  fi
  local png
  png="$(find "$WORK/out" -name '*.png')"
  if [ "$(printf '%s\n' "$png" | grep -c .)" -ne 1 ]; then
    echo "expected one stitched PNG, found: $png ($tag, $program)" >&2
    exit 1
  fi
  elapsed_seconds "$WORK/time.txt" >>"$WORK/$tag.s"
  peak_kib "$WORK/time.txt" >>"$WORK/$tag.kib"
  stat -c %s "$png" >>"$WORK/$tag.bytes"
  sha256sum "$png" | cut -d' ' -f1 >>"$WORK/$tag.sha"
  rm -rf "$WORK/out"
}

# limited PROGRAM PICTURE: "yes" when the parse succeeds under ulimit -v.
limited() {
  rm -rf "$WORK/out"
  if (ulimit -v "$LIMIT_KIB"; "$1" parse "$WORK/$2.blk" -o "$WORK/out" </dev/null >"$WORK/limited.txt" 2>&1); then
    echo yes
  else
    echo "no: $(grep -v '^$' "$WORK/limited.txt" | tail -1)"
  fi
  rm -rf "$WORK/out"
}

report() {
  local s kib bytes
  s=$(median <"$WORK/$2.s")
  kib=$(median <"$WORK/$2.kib")
  bytes=$(median <"$WORK/$2.bytes")
  awk -v label="$1" -v s="$s" -v kib="$kib" -v bytes="$bytes" 'BEGIN {
    printf "%-44s %7.2f s %9.1f MiB peak %12d PNG bytes\n", label, s, kib / 1024, bytes
  }'
}

FIRST="$(first_processor)"
MODES=("one core ($FIRST)" "all cores ($(nproc))")
PINS=("taskset -c $FIRST" "")
echo "== timing whole runs (medians of $RUNS${BASELINE_BIN:+; runs of before and after alternate})"
for ((run = 1; run <= RUNS; run++)); do
  for p in "${!PICTURES[@]}"; do
    for m in 0 1; do
      # shellcheck disable=SC2086
      [ -n "$BASELINE_BIN" ] && time_one "before$p$m" "$BASELINE_BIN" "${PICTURES[$p]}" ${PINS[$m]}
      # shellcheck disable=SC2086
      time_one "after$p$m" "$AFTER_BIN" "${PICTURES[$p]}" ${PINS[$m]}
    done
  done
done
for p in "${!PICTURES[@]}"; do
  for m in 0 1; do
    name="${PICTURES[$p]}, ${MODES[$m]}"
    if [ -n "$BASELINE_BIN" ]; then
      report "$name, $BASELINE_LABEL" "before$p$m"
      report "$name, after" "after$p$m"
    else
      report "$name" "after$p$m"
    fi
  done
done
echo "== the stitched PNG's bytes (SHA-256) over every run of a picture, on one core and on all"
for p in "${!PICTURES[@]}"; do
  # shellcheck disable=SC2086
  digests="$(cat "$WORK"/*"$p"[01].sha | sort -u)"
  if [ "$(printf '%s\n' "$digests" | grep -c .)" -eq 1 ]; then
    echo "${PICTURES[$p]}: the same bytes in every run${BASELINE_BIN:+, before and after}: $digests"
  else
    echo "${PICTURES[$p]}: DIFFERENT bytes:"
    for f in "$WORK"/*"$p"[01].sha; do echo "  $(basename "$f" .sha): $(sort -u "$f" | tr '\n' ' ')"; done
  fi
done
echo "== parsing under ulimit -v $LIMIT_KIB"
for p in "${!PICTURES[@]}"; do
  [ -n "$BASELINE_BIN" ] && echo "${PICTURES[$p]}, $BASELINE_LABEL: $(limited "$BASELINE_BIN" "${PICTURES[$p]}")"
  echo "${PICTURES[$p]}, after: $(limited "$AFTER_BIN" "${PICTURES[$p]}")"
done
