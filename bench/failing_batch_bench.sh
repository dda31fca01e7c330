#!/usr/bin/env bash
# A batch whose sprites all run out of memory, even alone: whole-run wall
# time of `parse` under `ulimit -d` on one of the caller's processors and on
# up to four of them (medians of RUNS runs, in turn, with /usr/bin/time -v),
# and the ratio of the two. Once a sprite has failed alone, those as large
# are parsed alone from the start, and their heap is not given back between
# them, so the batch should take about as long on four processors as on
# one.
#
#   bash bench/failing_batch_bench.sh
#   BEFORE=3e51cf6 bash bench/failing_batch_bench.sh   # also that revision, built beside
#   BASELINE_BIN=/path/to/rododiru SIDE=500 SPRITES=200 bash bench/failing_batch_bench.sh
#
# The batch: SPRITES (default 100) S16 files of one noisy SIDE x SIDE frame
# (default 700), under a data limit of LIMIT_KIB (default 5000), under
# which each of them fails. This tree is built in BUILD (default
# build/bench-failing-batch), the baseline revision exported with
# `git archive` into build/ and built there; the repository is not touched.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/bench-failing-batch}"
JOBS="${JOBS:-$(nproc)}"
BEFORE="${BEFORE:-}"
BASELINE_BIN="${BASELINE_BIN:-}"
SPRITES="${SPRITES:-100}"
SIDE="${SIDE:-700}"
LIMIT_KIB="${LIMIT_KIB:-5000}"
RUNS="${RUNS:-7}"
# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
bench_need failing_batch_bench "time perl util-linux" /usr/bin/time perl taskset

echo "== building (Release) in $BUILD"
build_release bench-failing-batch "$ROOT" "$BUILD" rododiru
AFTER_BIN="$BUILD/rododiru"

build_baseline bench-failing-batch

WORK="$(mktemp -d "${TMPDIR:-/tmp}/failing-batch-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in"
for i in $(seq 1000 $((999 + SPRITES))); do
  perl -e '
    my ($out, $side, $seed) = @ARGV;
    srand($seed);
    open(my $f, ">:raw", $out) or die "$out: $!";
    print $f pack("Vv", 1, 1), pack("Vvv", 14, $side, $side);
    print $f pack("v*", map { 1 + int(rand(65535)) } 1 .. $side * $side);
  ' "$WORK/in/ball-$i.s16" "$SIDE" "$i"
done

# The caller's processors: the first, and up to the first four.
CPUS="$(taskset -pc $$ | sed 's/.*: //')"
FIRST="$(first_processor)"
FOUR="$(perl -e 'my @c; for (split /,/, $ARGV[0]) { my ($a, $b) = split /-/; push @c, $a .. ($b // $a) } print join(",", @c[0 .. ($#c < 3 ? $#c : 3)])' "$CPUS")"

# wall PROGRAM CPUS: the median wall seconds of RUNS runs.
wall() {
  local program="$1" cpus="$2" i
  for i in $(seq "$RUNS"); do
    rm -rf "$WORK/out"
    ( ulimit -d "$LIMIT_KIB"; /usr/bin/time -v taskset -c "$cpus" "$program" parse "$WORK/in" -o "$WORK/out" \
        >/dev/null 2>"$WORK/time.txt" ) || true
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (j = 1; j <= n; j++) s = s * 60 + t[j]; print s }' "$WORK/time.txt"
  done | median
}

row() {
  local label="$1" program="$2" one four
  one="$(wall "$program" "$FIRST")"
  four="$(wall "$program" "$FOUR")"
  printf '| %s | %s | %s | %sx |\n' "$label" "$one" "$four" "$(awk -v a="$four" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
}

echo "parse of $SPRITES sprites of one noisy ${SIDE}x${SIDE} frame under ulimit -d $LIMIT_KIB (median wall s of $RUNS)"
echo "| program | processor $FIRST | processors $FOUR | ratio |"
echo "|---|---:|---:|---:|"
row "this tree" "$AFTER_BIN"
if [ -n "$BASELINE_BIN" ]; then row "$BASELINE_LABEL" "$BASELINE_BIN"; fi
