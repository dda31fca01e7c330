#!/usr/bin/env bash
# Memory limits on one processor and on all: for each case, under a data
# limit (ulimit -d) and under an address-space limit (ulimit -v), the
# smallest limit that works pinned to one processor and on all of them,
# found by stepping upward from FROM_KIB (a limit under which every case
# fails) STEP_KIB at a time, never by bisection, which can step over a
# limit that works below one that fails. A limit "works" when TRIES runs in
# a row under it end with status 0. The processors are the caller's (its
# affinity: `taskset -c 4-7 bash bench/limits_bench.sh` measures on 4 to 7,
# "all" being those four). JOBS limits (default: one per processor) are
# tried at once, each run pinned to one of the caller's processors in turn
# (on one processor) or to all of them. Before the scan every case must work
# once with no limit, so a program that cannot start is never read as a
# limit too small. With LIMITS (KiB, spaces between), it also tells at each
# of those limits how many of TRIES runs worked on one processor, on the
# first PARTLY of the caller's processors (default 3, or all if fewer) and
# on all.
#
#   bash bench/limits_bench.sh
#   BEFORE=9ede36c bash bench/limits_bench.sh      # also that revision, built beside
#   BASELINE_BIN=/path/to/rododiru bash bench/limits_bench.sh
#   CASES="convert compile" LIMITS="140000 200000 260000" bash bench/limits_bench.sh
#   CELLS=128 CASES=background bash bench/limits_bench.sh   # the largest background
#   TRIES=5 FROM_KIB=40000 JOBS=3 bash bench/limits_bench.sh
#   taskset -c 4-5 env CASES=picture bash bench/limits_bench.sh   # on processors 4 and 5
#
# The cases:
#   parse       four S16 files of four noisy 1024 x 1024 frames each
#   sprites     four S16 files of one noisy 2000 x 2000 frame each, each
#               sprite larger than the work memory of the limits that fit it
#   sprites-convert
#               those four S16 files to C16
#   background  a noisy 565 BLK of CELLS x CELLS cells (default 64: 8192 x
#               8192) drawn from 256 random blocks
#   frames      a C16 of eight 2048 x 2048 frames, transparent around a small
#               noisy figure: a small file, large pictures to encode
#   compile     four noisy 2000 x 2000 PNG pictures to one C16
#   picture     one of those pictures to a C16
#   pictures    four 4096 x 4096 PNG pictures, transparent around a figure,
#               to one C16
#   convert     the four S16 files of `parse` to C16
#   huge        one S16 of one noisy 4000 x 4000 frame to C16
#   mixed       that S16 parsed among 100 S16 files of four noisy 64 x 64
#               frames, 50 before it and 50 after
#   sizes       S16 files of 3000 x 3000, 500 x 500 twice, 20 frames of
#               600 x 600 and 2000 x 2000 (one noisy frame each but the
#               fourth) to C16
#   turns       two S16 files of one noisy 256 x 256 frame, then three of one
#               noisy 2000 x 2000 frame, to C16 (a1 a2 b1 b2 b3, in that
#               order): small sprites ahead of large ones
#   folder      a folder of 400 noisy 300 x 300 PNG pictures (the frames of
#               an S16 of 400 such frames) to one C16
#   assorted    one parse of 50 S16 files of four noisy 64 x 64 frames, a
#               noisy 565 BLK of 32 x 24 cells drawn from 256 random blocks
#               (4096 x 3072: a BLK is whole 128 x 128 cells, the nearest to
#               4000 x 3000), the S16 of `folder` and 50 C16 files of four
#               noisy 64 x 64 frames, in that order
#   window      an S16 of eight noisy 1400 x 1400 frames, parsed: its frames
#               are encoded a window at a time
#   frame       an S16 of one such frame, parsed
#   last        15 noisy PNG pictures of 1 x 1 to 3000 x 3000 (the sides
#               in ORDER_SIDES, by default doubling from 1 to 1024, then
#               1536, 2048 and 3000) to one C16, the largest last
#   first       those pictures, the largest first, the others as in `last`
#   spr         a folder of 200 noisy 200 x 200 PNG pictures to one SPR
#   tiny        a folder of TINY (default 40000) noisy 1 x 1 PNG pictures
#               to one C16
# The sprite files are built byte by byte below; the PNG pictures are the
# frames of such sprites, parsed by the program under test. Nothing is
# downloaded.
set -euo pipefail
export LC_ALL=C

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Runs start in the inputs' folder: a program path given relative to the
# caller's folder would not be found there.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
BUILD="$(absolute "${BUILD:-$ROOT/build/bench-limits}")"
CASES="${CASES:-parse sprites sprites-convert background frames compile picture pictures convert huge mixed sizes turns folder assorted window frame last first spr tiny}"
CELLS="${CELLS:-64}"
TINY="${TINY:-40000}"
ORDER_SIDES="${ORDER_SIDES:-1 2 4 8 16 32 64 128 256 512 768 1024 1536 2048 3000}"
TRIES="${TRIES:-3}"
STEP_KIB="${STEP_KIB:-500}"
FROM_KIB="${FROM_KIB:-8000}"
MAX_KIB="${MAX_KIB:-1000000}"
LIMITS="${LIMITS:-}"
BEFORE="${BEFORE:-}"
BASELINE_BIN="${BASELINE_BIN:-}"
[ -z "$BASELINE_BIN" ] || BASELINE_BIN="$(absolute "$BASELINE_BIN")"

# The caller's processors (its affinity), one a line, ranges expanded.
caller_cpus() {
  awk '/^Cpus_allowed_list:/ {
    n = split($2, parts, ",")
    for (i = 1; i <= n; i++) {
      if (split(parts[i], ends, "-") == 2) { for (c = +ends[1]; c <= +ends[2]; c++) print c }
      else print parts[i]
    }
  }' "/proc/$$/status"
}
mapfile -t CPUS < <(caller_cpus)
if [ "${#CPUS[@]}" -eq 0 ]; then
  echo "limits_bench: cannot read the processors this process may use (/proc/$$/status)" >&2
  exit 1
fi
JOBS="${JOBS:-${#CPUS[@]}}"
PARTLY="${PARTLY:-$((${#CPUS[@]} < 3 ? ${#CPUS[@]} : 3))}"
if ! [[ "$PARTLY" =~ ^[0-9]+$ ]] || [ "$PARTLY" -lt 1 ] || [ "$PARTLY" -gt "${#CPUS[@]}" ]; then
  echo "limits_bench: PARTLY=$PARTLY, but this process may use ${#CPUS[@]} processor(s) (${CPUS[*]}): give PARTLY from 1 to ${#CPUS[@]}" >&2
  exit 1
fi

source "$ROOT/bench/common.sh"
bench_need limits_bench "util-linux perl-base" taskset perl

echo "== building (Release) in $BUILD"
build_release bench-limits "$ROOT" "$BUILD" rododiru
AFTER_BIN="$BUILD/rododiru"

build_baseline bench-limits

# The programs to measure: "label program" pairs.
PROGRAMS=()
[ -n "$BASELINE_BIN" ] && PROGRAMS+=("$BASELINE_LABEL|$BASELINE_BIN")
PROGRAMS+=("after|$AFTER_BIN")
for entry in "${PROGRAMS[@]}"; do
  if [ ! -f "${entry#*|}" ] || [ ! -x "${entry#*|}" ]; then
    echo "limits_bench: ${entry%%|*}: ${entry#*|} is not an executable file" >&2
    exit 1
  fi
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/limits-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# make_figure_c16 FILE FRAMES SIDE: a 565 C16 of FRAMES frames of SIDE x
# SIDE, each transparent but for a 64 x 64 noisy figure in its corner.
make_figure_c16() {
  perl -e '
    my ($out, $frames, $side) = @ARGV;
    srand(7);
    my $table = 6 + $frames * (8 + 4 * ($side - 1));
    my (@entries, $data);
    my $at = $table;
    for (1 .. $frames) {
      my @rows;
      my $frame = "";
      for my $y (0 .. $side - 1) {
        push @rows, $at + length($frame);
        if ($y < 64) {
          $frame .= pack("v", (64 << 1) | 1) . pack("v*", map { 1 + int(rand(65535)) } 1 .. 64);
          $frame .= pack("v", ($side - 64) << 1);
        } else {
          $frame .= pack("v", $side << 1);
        }
        $frame .= pack("v", 0);
      }
      $frame .= pack("v", 0);
      push @entries, pack("Vvv", $rows[0], $side, $side) . pack("V*", @rows[1 .. $#rows]);
      $data .= $frame;
      $at += length($frame);
    }
    open(my $f, ">:raw", $out) or die "$out: $!";
    print $f pack("Vv", 3, $frames), @entries, $data;
  ' "$1" "$2" "$3"
}

# make_noisy_c16 FILE FRAMES SIDE SEED: a 565 C16 of FRAMES random frames of
# SIDE x SIDE, each row one run of colour (no pixel 0, which is transparent).
make_noisy_c16() {
  perl -e '
    my ($out, $frames, $side, $seed) = @ARGV;
    srand($seed);
    my $row = 2 + 2 * $side + 2;
    my $frame = $side * $row + 2;
    my $at = 6 + $frames * (8 + 4 * ($side - 1));
    open(my $f, ">:raw", $out) or die "$out: $!";
    print $f pack("Vv", 3, $frames);
    for my $i (0 .. $frames - 1) {
      my $start = $at + $i * $frame;
      print $f pack("Vvv", $start, $side, $side), pack("V*", map { $start + $_ * $row } 1 .. $side - 1);
    }
    for (1 .. $frames) {
      for (1 .. $side) { print $f pack("v", ($side << 1) | 1), pack("v*", map { 1 + int(rand(65535)) } 1 .. $side), pack("v", 0); }
      print $f pack("v", 0);
    }
  ' "$1" "$2" "$3" "$4"
}

# pictures_of SPRITE PREFIX [FOLDER]: the frames of SPRITE as PREFIX0.png, ...
# in FOLDER (default $IN).
pictures_of() {
  local folder="${3:-$IN}"
  rm -rf "$WORK/pictures"
  "$AFTER_BIN" parse "$1" -o "$WORK/pictures" >/dev/null
  mkdir -p "$folder"
  local i=0 png
  for png in "$WORK/pictures"/*.png; do mv "$png" "$folder/$2$i.png"; i=$((i + 1)); done
}

# The 100 S16 files of four noisy 64 x 64 frames of `mixed` and `assorted`.
make_small_s16s() {
  local i
  for i in $(seq 100 199); do [ -f "$IN/small-$i.s16" ] || make_noisy_s16 "$IN/small-$i.s16" 4 64 "$i"; done
}

IN="$WORK/in"
mkdir -p "$IN"
echo "== making the inputs"
for i in 0 1 2 3; do make_noisy_s16 "$IN/b$i.s16" 4 1024 $((i + 1)); done
for name in $CASES; do
  case "$name" in
    background) make_noisy_blk "$IN/garden.blk" "$CELLS" ;;
    sprites | sprites-convert) [ -f "$IN/s0.s16" ] || for i in 0 1 2 3; do make_noisy_s16 "$IN/s$i.s16" 1 2000 $((i + 11)); done ;;
    frames) make_figure_c16 "$IN/walker.c16" 8 2048 ;;
    compile | picture) [ -f "$IN/p0.png" ] || { make_noisy_s16 "$WORK/noisy.s16" 4 2000 7 && pictures_of "$WORK/noisy.s16" p; } ;;
    huge) make_noisy_s16 "$IN/huge.s16" 1 4000 9 ;;
    mixed)
      [ -f "$IN/huge.s16" ] || make_noisy_s16 "$IN/huge.s16" 1 4000 9
      make_small_s16s ;;
    sizes)
      make_noisy_s16 "$IN/m1.s16" 1 3000 21; make_noisy_s16 "$IN/m2.s16" 1 500 22
      make_noisy_s16 "$IN/m3.s16" 1 500 23; make_noisy_s16 "$IN/m4.s16" 20 600 24
      make_noisy_s16 "$IN/m5.s16" 1 2000 25 ;;
    pictures) make_figure_c16 "$WORK/figures.c16" 4 4096 && pictures_of "$WORK/figures.c16" q ;;
    turns)
      mkdir -p "$IN/turns"
      make_noisy_s16 "$IN/turns/a1.s16" 1 256 31; make_noisy_s16 "$IN/turns/a2.s16" 1 256 32
      for i in 1 2 3; do make_noisy_s16 "$IN/turns/b$i.s16" 1 2000 $((i + 32)); done ;;
    folder)
      [ -f "$IN/many.s16" ] || make_noisy_s16 "$IN/many.s16" 400 300 41
      pictures_of "$IN/many.s16" f "$IN/folder" ;;
    assorted)
      make_small_s16s
      make_noisy_blk "$IN/meadow.blk" 32 24
      [ -f "$IN/many.s16" ] || make_noisy_s16 "$IN/many.s16" 400 300 41
      for i in $(seq 200 249); do make_noisy_c16 "$IN/small-$i.c16" 4 64 "$i"; done ;;
    window) make_noisy_s16 "$IN/window.s16" 8 1400 51 ;;
    frame) make_noisy_s16 "$IN/frame.s16" 1 1400 51 ;;
    last | first)
      if [ ! -d "$IN/order" ]; then
        i=0
        for side in $ORDER_SIDES; do
          make_noisy_s16 "$WORK/side.s16" 1 "$side" $((i + 60))
          pictures_of "$WORK/side.s16" "o$((100 + i))-" "$IN/order"
          i=$((i + 1))
        done
      fi ;;
    spr) [ -d "$IN/spr" ] || { make_noisy_s16 "$WORK/spr.s16" 200 200 71 && pictures_of "$WORK/spr.s16" s "$IN/spr"; } ;;
    tiny)
      # The frames as the program names them, in one folder: moving tens of
      # thousands of files one by one takes minutes.
      make_noisy_s16 "$WORK/tiny.s16" "$TINY" 1 81
      "$AFTER_BIN" parse "$WORK/tiny.s16" -o "$IN/tiny" >/dev/null ;;
  esac
done
ALL="$(IFS=,; echo "${CPUS[*]}")"
SOME="$(IFS=,; echo "${CPUS[*]:0:PARTLY}")"
echo "   $(du -sh "$IN" | cut -f1) of inputs; processors ${#CPUS[@]} ($ALL)"

# The arguments of each case, run in $IN, writing into the folder OUT.
arguments() {
  local out="$2"
  case "$1" in
    parse) echo "parse b0.s16 b1.s16 b2.s16 b3.s16 -o $out" ;;
    background) echo "parse garden.blk -o $out" ;;
    sprites) echo "parse s0.s16 s1.s16 s2.s16 s3.s16 -o $out" ;;
    sprites-convert) echo "convert-sprite C16 s0.s16 s1.s16 s2.s16 s3.s16 -o $out -f" ;;
    frames) echo "parse walker.c16 -o $out" ;;
    compile) echo "compile C16 $out/walker p0.png p1.png p2.png p3.png" ;;
    picture) echo "compile C16 $out/walker p0.png" ;;
    pictures) echo "compile C16 $out/flame q0.png q1.png q2.png q3.png" ;;
    convert) echo "convert-sprite C16 b0.s16 b1.s16 b2.s16 b3.s16 -o $out -f" ;;
    huge) echo "convert-sprite C16 huge.s16 -o $out -f" ;;
    mixed) echo "parse $(cd "$IN" && echo small-1[0-4]?.s16) huge.s16 $(cd "$IN" && echo small-1[5-9]?.s16) -o $out" ;;
    sizes) echo "convert-sprite C16 m1.s16 m2.s16 m3.s16 m4.s16 m5.s16 -o $out -f" ;;
    turns) echo "convert-sprite C16 turns/a1.s16 turns/a2.s16 turns/b1.s16 turns/b2.s16 turns/b3.s16 -o $out -f" ;;
    folder) echo "compile C16 $out/walker folder" ;;
    assorted)
      echo "parse $(cd "$IN" && echo small-1[0-4]?.s16) meadow.blk many.s16 $(cd "$IN" && echo small-2[0-4]?.c16) -o $out" ;;
    window) echo "parse window.s16 -o $out" ;;
    frame) echo "parse frame.s16 -o $out" ;;
    last) echo "compile C16 $out/walker $(cd "$IN" && echo order/*.png)" ;;
    first)
      local pictures
      pictures="$(cd "$IN" && echo order/*.png)"
      echo "compile C16 $out/walker ${pictures##* } ${pictures% *}" ;;
    spr) echo "compile SPR $out/walker spr" ;;
    tiny) echo "compile C16 $out/walker tiny" ;;
  esac
}

# worked PROGRAM CASE KIND PROCESSORS KIB [TRIES]: how many runs in a row of
# TRIES ended with 0, stopping at the first that did not.
worked() {
  local program="$1" name="$2" kind="$3" processors="$4" kib="$5" tries="${6:-$TRIES}" try
  local out
  out="$(mktemp -d "$WORK/out.XXXXXX")"
  for ((try = 0; try < tries; try++)); do
    rm -rf "$out"
    mkdir -p "$out"
    # shellcheck disable=SC2046
    if ! (cd "$IN" && ulimit "-$kind" "$kib" &&
          taskset -c "$processors" "$program" $(arguments "$name" "$out") </dev/null >/dev/null 2>&1); then
      break
    fi
  done
  rm -rf "$out"
  echo "$try"
}

# smallest PROGRAM CASE KIND one|all: the smallest limit that works, in KiB,
# stepping upward from FROM_KIB, JOBS limits at a time; "FROM_KIB works"
# when the first limit already does (then there is no failing limit to step
# up from: lower FROM_KIB).
smallest() {
  local program="$1" name="$2" kind="$3" where="$4" kib="$FROM_KIB" j
  while [ "$kib" -le "$MAX_KIB" ]; do
    for ((j = 0; j < JOBS; j++)); do
      local processors="$ALL"
      [ "$where" = one ] && processors="${CPUS[j % ${#CPUS[@]}]}"
      worked "$program" "$name" "$kind" "$processors" $((kib + j * STEP_KIB)) >"$WORK/worked.$j" &
    done
    wait
    for ((j = 0; j < JOBS; j++)); do
      if [ "$(cat "$WORK/worked.$j")" -eq "$TRIES" ]; then
        if [ $((kib + j * STEP_KIB)) -eq "$FROM_KIB" ]; then echo "FROM_KIB works"; else echo $((kib + j * STEP_KIB)); fi
        return
      fi
    done
    kib=$((kib + JOBS * STEP_KIB))
  done
  echo "none"
}

# A run that cannot find or start the program, or a case that fails anyway,
# would read as a limit too small at every step: each must work once first.
for entry in "${PROGRAMS[@]}"; do
  program="${entry#*|}"
  for name in $CASES; do
    out="$(mktemp -d "$WORK/out.XXXXXX")"
    status=0
    # shellcheck disable=SC2046
    (cd "$IN" && taskset -c "$ALL" "$program" $(arguments "$name" "$out") </dev/null >"$WORK/unlimited.log" 2>&1) || status=$?
    rm -rf "$out"
    if [ "$status" -ne 0 ]; then
      echo "limits_bench: $name fails with no limit (${entry%%|*}: $program, status $status):" >&2
      tail -5 "$WORK/unlimited.log" >&2
      exit 1
    fi
  done
done

echo "== the smallest limit that works $TRIES times in a row (KiB, stepping up $STEP_KIB from $FROM_KIB)"
printf '%-15s %-4s %-16s %14s %14s\n' "case" "kind" "program" "one processor" "all (${#CPUS[@]})"
for name in $CASES; do
  for kind in d v; do
    for entry in "${PROGRAMS[@]}"; do
      printf '%-15s %-4s %-16s %14s %14s\n' "$name" "-$kind" "${entry%%|*}" \
        "$(smallest "${entry#*|}" "$name" "$kind" one)" "$(smallest "${entry#*|}" "$name" "$kind" all)"
    done
  done
done

if [ -n "$LIMITS" ]; then
  echo "== runs that worked of $TRIES at each limit: one processor, $PARTLY, all (${#CPUS[@]})"
  for name in $CASES; do
    for kind in d v; do
      for kib in $LIMITS; do
        for entry in "${PROGRAMS[@]}"; do
          program="${entry#*|}"
          printf '%-15s %-4s %9s KiB %-16s %3s %3s %3s\n' "$name" "-$kind" "$kib" "${entry%%|*}" \
            "$(worked "$program" "$name" "$kind" "${CPUS[0]}" "$kib")" "$(worked "$program" "$name" "$kind" "$SOME" "$kib")" \
            "$(worked "$program" "$name" "$kind" "$ALL" "$kib")"
        done
      done
    done
  done
fi
