#!/usr/bin/env bash
# Finds, by bisection, the smallest memory limit under which each command
# works, on one processor (taskset -c 0) and on all of them, under a data
# limit (ulimit -d) and under an address-space limit (ulimit -v). A limit
# "works" when TRIES runs in a row under it end with status 0; the search
# stops when the bounds are within STEP_KIB. A run that fits on one
# processor should fit on all: the figures for all processors should be no
# higher than those for one.
#
#   bash bench/limits_bench.sh
#   BEFORE=9ede36c bash bench/limits_bench.sh      # also that revision, built beside
#   BASELINE_BIN=/path/to/rododiru bash bench/limits_bench.sh
#   CASES="convert compile" bash bench/limits_bench.sh
#   CELLS=128 CASES=background bash bench/limits_bench.sh   # the largest background
#   TRIES=5 STEP_KIB=500 JOBS=3 bash bench/limits_bench.sh
#
# The cases, all noisy so that nothing compresses to speak of:
#   parse       four S16 files of four 1024 x 1024 frames each
#   background  a 565 BLK of CELLS x CELLS cells (default 64: 8192 x 8192)
#               drawn from 256 random blocks
#   compile     four 2000 x 2000 PNG pictures to one C16
#   convert     the four S16 files of `parse` to C16
# The S16 and BLK files are built byte by byte below; the PNG pictures are
# the frames of such an S16 file, parsed by the program under test. Nothing
# is downloaded.
set -euo pipefail
export LC_ALL=C

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/bench-limits}"
CASES="${CASES:-parse background compile convert}"
CELLS="${CELLS:-64}"
TRIES="${TRIES:-3}"
STEP_KIB="${STEP_KIB:-1000}"
JOBS="${JOBS:-$(nproc)}"
BEFORE="${BEFORE:-}"
BASELINE_BIN="${BASELINE_BIN:-}"

source "$ROOT/bench/common.sh"
bench_need limits_bench "util-linux perl-base" taskset perl

echo "== building (Release) in $BUILD"
build_release bench-limits "$ROOT" "$BUILD" rododiru
AFTER_BIN="$BUILD/rododiru"

build_baseline bench-limits

WORK="$(mktemp -d "${TMPDIR:-/tmp}/limits-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# make_noisy_s16 FILE FRAMES SIDE SEED: a 565 S16 of FRAMES random frames of
# SIDE x SIDE (no pixel 0, which is transparent).
make_noisy_s16() {
  perl -e '
    my ($out, $frames, $side, $seed) = @ARGV;
    srand($seed);
    open(my $f, ">:raw", $out) or die "$out: $!";
    print $f pack("Vv", 1, $frames);
    my $offset = 6 + 8 * $frames;
    for (1 .. $frames) { print $f pack("Vvv", $offset, $side, $side); $offset += 2 * $side * $side; }
    for (1 .. $frames) { print $f pack("v*", map { 1 + int(rand(65535)) } 1 .. $side * $side); }
  ' "$1" "$2" "$3" "$4"
}

# make_noisy_blk FILE CELLS: as in background_bench.sh.
make_noisy_blk() {
  perl -e '
    my ($out, $cells) = @ARGV;
    my $blocks = 256;
    my $count = $cells * $cells;
    my $first = 10 + 8 * $count;
    srand(1103515245);
    open(my $f, ">:raw", $out) or die "$out: $!";
    print $f pack("Vvvv", 1, $cells, $cells, $count);
    for (1 .. $count) { print $f pack("Vvv", $first + 32768 * int(rand($blocks)) - 4, 128, 128); }
    for (1 .. $blocks) { print $f pack("v*", map { int(rand(65536)) } 1 .. 16384); }
  ' "$1" "$2"
}

IN="$WORK/in"
mkdir -p "$IN"
echo "== making the inputs"
for i in 0 1 2 3; do make_noisy_s16 "$IN/b$i.s16" 4 1024 $((i + 1)); done
make_noisy_s16 "$WORK/pictures.s16" 4 2000 7
"$AFTER_BIN" parse "$WORK/pictures.s16" -o "$WORK/pictures" >/dev/null
for i in 0 1 2 3; do mv "$WORK/pictures/pictures_0$i.png" "$IN/p$i.png"; done
case " $CASES " in *" background "*) make_noisy_blk "$IN/garden.blk" "$CELLS" ;; esac
echo "   $(du -sh "$IN" | cut -f1) of inputs; nproc = $(nproc)"

# The arguments of each case, run in $IN, writing into $WORK/out.
arguments() {
  case "$1" in
    parse) echo "parse b0.s16 b1.s16 b2.s16 b3.s16 -o $WORK/out" ;;
    background) echo "parse garden.blk -o $WORK/out" ;;
    compile) echo "compile C16 $WORK/out/walker p0.png p1.png p2.png p3.png" ;;
    convert) echo "convert-sprite C16 b0.s16 b1.s16 b2.s16 b3.s16 -o $WORK/out -f" ;;
  esac
}

# works PROGRAM CASE KIND PROCESSORS KIB: TRIES runs in a row end with 0.
works() {
  local program="$1" name="$2" kind="$3" processors="$4" kib="$5" try
  for ((try = 0; try < TRIES; try++)); do
    rm -rf "$WORK/out"
    # shellcheck disable=SC2046
    if ! (cd "$IN" && ulimit "-$kind" "$kib" &&
          taskset -c "$processors" "$program" $(arguments "$name") </dev/null >/dev/null 2>&1); then
      return 1
    fi
  done
}

# smallest PROGRAM CASE KIND PROCESSORS: the smallest limit that works, in
# KiB, to within STEP_KIB.
smallest() {
  local low=1000 high=64000
  while ! works "$@" "$high"; do
    low=$high
    high=$((high * 2))
    if [ "$high" -gt 64000000 ]; then echo "none"; return; fi
  done
  while [ $((high - low)) -gt "$STEP_KIB" ]; do
    local middle=$(((low + high) / 2))
    if works "$@" "$middle"; then high=$middle; else low=$middle; fi
  done
  echo "$high"
}

ALL="0-$(($(nproc) - 1))"
printf '%-12s %-4s %-20s %14s %14s\n' "case" "kind" "program" "one processor" "all ($(nproc))"
for name in $CASES; do
  for kind in d v; do
    for side in before after; do
      if [ "$side" = before ]; then
        [ -n "$BASELINE_BIN" ] || continue
        program="$BASELINE_BIN" label="$BASELINE_LABEL"
      else
        program="$AFTER_BIN" label="after"
      fi
      one="$(smallest "$program" "$name" "$kind" 0)"
      all="$(smallest "$program" "$name" "$kind" "$ALL")"
      printf '%-12s %-4s %-20s %14s %14s\n' "$name" "-$kind" "$label" "$one" "$all"
    done
  done
done
