#!/usr/bin/env bash
# Times whole `rododiru compile` runs that build one sprite from a generated
# folder of PNG frames, once pinned to one core (the first of the processors
# the caller gives it: 3 under `taskset -c 3-5`) and once on all of them, and
# reports wall time, CPU time (user + system) and peak memory (from
# /usr/bin/time -v): the median of RUNS runs of each.
#
#   bash bench/compile_bench.sh                  # 400 PNG frames of 96 x 128 into one C16
#   GRAIN=0 bash bench/compile_bench.sh          # smooth frames instead of grained ones
#   TYPE=S16 FRAMES=800 WIDTH=64 HEIGHT=64 bash bench/compile_bench.sh
#   RUNS=9 bash bench/compile_bench.sh           # median of nine runs per mode
#   BEFORE=1fbbb81 bash bench/compile_bench.sh   # also time that revision, built beside
#   BASELINE_BIN=/path/to/rododiru bash bench/compile_bench.sh   # or a program at hand
#   NOISY=1 WIDTH=300 HEIGHT=300 LIMIT_KIB=2000000 bash bench/compile_bench.sh
#                                                # noisy pictures; no limit against a limit
#   STORED=1 WIDTH=300 HEIGHT=300 RUNS=9 bash bench/compile_bench.sh
#                                                # pictures that cost next to nothing to
#                                                # decode, no limit against ulimit -d 2000000
#
# With a baseline, its runs and this tree's alternate (before, after, before,
# ...), so a change of the machine's load falls on both alike, and both are
# printed with the speed ratio; the two programs' sprites must be the same to
# the byte, or the script stops. The baseline revision is exported with
# `git archive` into build/ and built there; the repository is not touched.
#
# With LIMIT_KIB, this tree's program also runs under a data limit of that
# many KiB (`ulimit -d`), in turn with its runs without one, and the ratios
# of wall and CPU time without a limit to those under it are printed: a
# limit large enough never to refuse anything (2000000) shows what the
# default run costs beyond the run the memory-limit settings make. The
# sprites must again be the same to the byte.
#
# The frames are made by the sample generator (examples/generator): a flame
# on a transparent ground, its colours grained by up to GRAIN either way,
# written with the project's own PNG encoder; nothing is downloaded. With
# NOISY=1 they are instead the frames of a generated S16 of random pixels
# (no transparency), made into PNG pictures by this tree's program. With
# STORED=1 they are pictures of random RGB pixels whose zlib streams
# (level 1) store them (make_stored_pngs in bench/common.sh): decoding
# costs next to nothing there, so that what the heap costs shows most; a
# run with STORED=1 also runs under LIMIT_KIB=2000000 unless LIMIT_KIB is
# given.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/bench-compile}"
TYPE="${TYPE:-C16}"
FRAMES="${FRAMES:-400}"
WIDTH="${WIDTH:-96}"
HEIGHT="${HEIGHT:-128}"
GRAIN="${GRAIN:-24}"   # colours roughened by up to this much, like painted art; 0: smooth
RUNS="${RUNS:-5}"
JOBS="${JOBS:-$(nproc)}"   # parallel compile jobs of the builds
BEFORE="${BEFORE:-}"
BASELINE_BIN="${BASELINE_BIN:-}"
NOISY="${NOISY:-0}"
STORED="${STORED:-0}"
LIMIT_KIB="${LIMIT_KIB:-}"
[ "$STORED" = 1 ] && LIMIT_KIB="${LIMIT_KIB:-2000000}"

source "$ROOT/bench/common.sh"
bench_need compile_bench "time util-linux diffutils perl" /usr/bin/time taskset cmp perl

echo "== building (Release) in $BUILD"
build_release bench-compile "$ROOT" "$BUILD" rododiru make_examples
AFTER_BIN="$BUILD/rododiru"
GENERATOR="$BUILD/make_examples"

build_baseline bench-compile

WORK="$(mktemp -d "${TMPDIR:-/tmp}/compile-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
CORPUS="$WORK/frames"
EXTENSION="$(echo "$TYPE" | tr 'A-Z' 'a-z')"

if [ "$STORED" = 1 ]; then
  echo "== generating $FRAMES PNG pictures of ${WIDTH}x${HEIGHT}, random pixels in stored blocks"
  make_stored_pngs "$CORPUS" "$FRAMES" "$WIDTH" "$HEIGHT" 7
elif [ "$NOISY" = 1 ]; then
  echo "== generating $FRAMES PNG frames of ${WIDTH}x${HEIGHT}, random pixels"
  [ "$WIDTH" = "$HEIGHT" ] || { echo "compile_bench: NOISY=1 makes square frames (WIDTH = HEIGHT)" >&2; exit 1; }
  make_noisy_s16 "$WORK/noisy.s16" "$FRAMES" "$WIDTH" 41
  "$AFTER_BIN" parse "$WORK/noisy.s16" -o "$CORPUS" >/dev/null
  rm -f "$WORK/noisy.s16"
else
  echo "== generating $FRAMES PNG frames of ${WIDTH}x${HEIGHT}, grain $GRAIN"
  "$GENERATOR" --frames "$CORPUS" "$FRAMES" "$WIDTH" "$HEIGHT" "$GRAIN"
fi
CORPUS_BYTES=$(du -sb "$CORPUS" | cut -f1)
echo "   corpus: $FRAMES frames, $((CORPUS_BYTES / 1024)) KiB; one $TYPE sprite; nproc = $(nproc)"

# A run takes a tenth of a second or less, finer than /usr/bin/time's
# hundredths: wall and CPU time come from the shell's own timing to the
# millisecond ("real user system"), the peak from /usr/bin/time -v.
TIMEFORMAT='%3R %3U %3S'

# time_one TAG PROGRAM [PIN...]: one whole run; appends seconds, CPU seconds
# and peak KiB to $WORK/TAG.s, TAG.cpu and TAG.kib; keeps the sprite as
# $WORK/TAG.sprite. With LIMITED=1 in its environment the run is under the
# data limit LIMIT_KIB.
time_one() {
  local tag="$1" program="$2"; shift 2
  rm -f "$WORK/out.$EXTENSION"
  local status=0
  local limit=unlimited
  [ "${LIMITED:-0}" = 1 ] && limit="$LIMIT_KIB"
  # The limit is set by a shell that then becomes the run, every run alike.
  { time sh -c 'ulimit -d "$0" && exec "$@"' "$limit" /usr/bin/time -v -o "$WORK/time.txt" "$@" "$program" \
      compile "$TYPE" "$WORK/out.$EXTENSION" "$CORPUS" </dev/null >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" ||
      status=$?; } 2>"$WORK/times.txt"
  if [ "$status" -ne 0 ]; then
    echo "compile failed ($tag, $program):" >&2
    tail -5 "$WORK/stdout.txt" "$WORK/stderr.txt" >&2
    exit 1
  fi
  mv "$WORK/out.$EXTENSION" "$WORK/$tag.sprite"
  awk '{ print $1 }' "$WORK/times.txt" >>"$WORK/$tag.s"
  awk '{ print $2 + $3 }' "$WORK/times.txt" >>"$WORK/$tag.cpu"
  peak_kib "$WORK/time.txt" >>"$WORK/$tag.kib"
}

# report LABEL TAG: the medians of TAG's runs.
report() {
  local s cpu kib
  s=$(median <"$WORK/$2.s")
  cpu=$(median <"$WORK/$2.cpu")
  kib=$(median <"$WORK/$2.kib")
  awk -v label="$1" -v s="$s" -v cpu="$cpu" -v f="$FRAMES" -v kib="$kib" 'BEGIN {
    printf "%-30s %7.3f s %7.3f s CPU %9.0f frames/s %8.1f MiB peak\n", label, s, cpu, f / s, kib / 1024
  }'
}

ratio() {
  awk -v b="$(median <"$WORK/$1.s")" -v a="$(median <"$WORK/$2.s")" 'BEGIN { printf "%-30s %7.2fx faster\n", "   after / before", b / a }'
}

# cost TAG LIMITED_TAG: TAG's median wall and CPU time over LIMITED_TAG's.
cost() {
  awk -v s="$(median <"$WORK/$1.s")" -v ls="$(median <"$WORK/$2.s")" \
      -v cpu="$(median <"$WORK/$1.cpu")" -v lcpu="$(median <"$WORK/$2.cpu")" \
      'BEGIN { printf "%-30s %7.2fx the wall time, %5.2fx the CPU time\n", "   no limit / limit", s / ls, cpu / lcpu }'
}

FIRST="$(first_processor)"
MODES=("one core ($FIRST)" "all cores ($(nproc))")
PINS=("taskset -c $FIRST" "")
echo "== timing whole runs (medians of $RUNS${BASELINE_BIN:+; runs of before and after alternate})"
for ((run = 1; run <= RUNS; run++)); do
  for m in 0 1; do
    if [ -n "$BASELINE_BIN" ]; then
      # shellcheck disable=SC2086
      time_one "before$m" "$BASELINE_BIN" ${PINS[$m]}
    fi
    # shellcheck disable=SC2086
    time_one "after$m" "$AFTER_BIN" ${PINS[$m]}
    if [ -n "$BASELINE_BIN" ] && ! cmp -s "$WORK/before$m.sprite" "$WORK/after$m.sprite"; then
      echo "the two programs wrote different sprites (${MODES[$m]}, run $run)" >&2
      exit 1
    fi
    if [ -n "$LIMIT_KIB" ]; then
      # shellcheck disable=SC2086
      LIMITED=1 time_one "limited$m" "$AFTER_BIN" ${PINS[$m]}
      if ! cmp -s "$WORK/limited$m.sprite" "$WORK/after$m.sprite"; then
        echo "the sprites with and without a limit differ (${MODES[$m]}, run $run)" >&2
        exit 1
      fi
    fi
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
  if [ -n "$LIMIT_KIB" ]; then
    report "${MODES[$m]}, ulimit -d $LIMIT_KIB" "limited$m"
    cost "after$m" "limited$m"
  fi
done
