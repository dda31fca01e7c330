#!/usr/bin/env bash
# Counts the system calls of whole runs whose inputs are patterns searched
# over a tree of pictures, with `strace -f -c`: what a pattern's search
# costs on the disk, and what asking it what kept a file from the list (a
# folder that cannot be read) adds where everything can be read. The tree:
# FOLDERS folders, each holding PICTURES PNG pictures of 2 x 2 and a
# sub-folder of SUB more. For each pattern, `compile -f C16` and drop mode
# (the pattern dropped onto a copy of the program, the type question
# answered) run once each; `*/zz*.png` and `**/zz*.png` match nothing, so
# their runs are the search alone.
#
#   bash bench/search_bench.sh
#   BEFORE=2dbbe80 bash bench/search_bench.sh    # also count that revision, built beside
#   BASELINE_BIN=/path/to/rododiru bash bench/search_bench.sh
#   FOLDERS=100 PICTURES=30 bash bench/search_bench.sh
#
# Prints, for each run, the calls in all and the stat calls among them
# (stat, lstat, newfstatat, statx), for the baseline and this tree, and
# the ratio of the totals.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/bench-search}"
FOLDERS="${FOLDERS:-60}"
PICTURES="${PICTURES:-45}"
SUB="${SUB:-5}"
JOBS="${JOBS:-$(nproc)}"
BEFORE="${BEFORE:-}"
BASELINE_BIN="${BASELINE_BIN:-}"
PATTERNS=("**/*.png" "*/zz*.png" "**/zz*.png")

# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
bench_need search_bench "strace" strace
bench_need search_bench "perl libcompress-raw-zlib-perl" perl

build_release search "$ROOT" "$BUILD/this" rododiru
build_baseline search

WORK="$(mktemp -d "${TMPDIR:-/tmp}/search-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
TREE="$WORK/tree"
mkdir -p "$TREE"
for f in $(seq -w 1 "$FOLDERS"); do
  make_stored_pngs "$TREE/set$f" "$PICTURES" 2 2 "$f"
  make_stored_pngs "$TREE/set$f/sub" "$SUB" 2 2 "$((10#$f + 1000))"
done

# calls PROGRAM ARGS...: the total calls and the stat calls of one run, as
# "TOTAL STATS"; the run's own status is left out (a pattern that matches
# nothing fails it).
calls() {
  local log="$WORK/strace.log"
  strace -f -c -o "$log" "$@" >/dev/null 2>&1 || true
  awk '$NF == "total" { total = $4 }
       $NF ~ /^(stat|lstat|newfstatat|statx|fstatat64|stat64|lstat64)$/ { stats += $4 }
       END { printf "%d %d\n", total, stats }' "$log"
}

# A copy of each program in a folder of its own, for drop mode (its sprites
# go beside the program).
mkdir -p "$WORK/drop-this"
cp "$BUILD/this/rododiru" "$WORK/drop-this/rododiru"
if [ -n "$BASELINE_BIN" ]; then
  mkdir -p "$WORK/drop-before"
  cp "$BASELINE_BIN" "$WORK/drop-before/rododiru"
fi

printf '%-32s %18s %18s %8s\n' "run" "$BASELINE_LABEL" "this tree" "ratio"
printf '%-32s %18s %18s %8s\n' "" "calls (stats)" "calls (stats)" ""
# run_one MODE PATTERN PROGRAM DROP_FOLDER: the calls of one run.
run_one() {
  local mode="$1" pattern="$2" program="$3" dropFolder="$4"
  if [ "$mode" = compile ]; then
    (cd "$WORK" && calls "$program" compile -f C16 "$WORK/out.c16" "$TREE/$pattern" <<<"")
  else
    (cd "$WORK" && calls "$dropFolder/rododiru" "$TREE/$pattern" <<<$'\n')
  fi
}

for pattern in "${PATTERNS[@]}"; do
  for mode in compile drop; do
    after="$(run_one "$mode" "$pattern" "$BUILD/this/rododiru" "$WORK/drop-this")"
    if [ -n "$BASELINE_BIN" ]; then
      before="$(run_one "$mode" "$pattern" "$BASELINE_BIN" "$WORK/drop-before")"
      ratio="$(awk -v a="${after% *}" -v b="${before% *}" 'BEGIN { printf "%.2f", a / b }')"
      before_text="${before% *} (${before#* })"
    else
      ratio="-"
      before_text="-"
    fi
    printf '%-32s %18s %18s %8s\n' "$mode $pattern" "$before_text" "${after% *} (${after#* })" "$ratio"
  done
done
