#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-16, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every target for SECONDS seconds
# (default 60), several targets at a time, each from its checked-in seeds
# (fuzz/corpus/<target>/) and the dictionary fuzz/dict/<target>.dict when
# there is one. Each stage begins with a line "== ..." on standard error, the
# build shows cmake's progress and each target says when it has finished.
# Prints a table of runs, coverage and findings per target and exits non-zero
# when any target reports a finding.
#
#   bash scripts/fuzz.sh [SECONDS]
#
# FUZZ_JOBS sets how many targets run at once (default: the number of cores).
# What a run learns stays in build/fuzz/corpus/<target>/ for the next run;
# findings land in build/fuzz/findings/<target>/ with each target's log in
# build/fuzz/logs/. Turn every finding into a regression input: copy the file
# into tests/regressions/<target>/ (the test build replays it), then mend.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/stage.sh"
SECONDS_PER_TARGET="${1:-60}"
JOBS="${FUZZ_JOBS:-$(nproc)}"
bash "$ROOT/scripts/setup.sh"

BUILD="$ROOT/build/fuzz"
stage "building the fuzz targets in build/fuzz"
configure -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-16 \
  -DRODODIRU_FUZZ=ON -DRODODIRU_TESTS=OFF -DRODODIRU_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_all -j"$(nproc)"

TARGETS=()
for folder in "$ROOT"/fuzz/corpus/*/; do TARGETS+=("$(basename "$folder")"); done
rm -rf "$BUILD/logs" "$BUILD/findings"
mkdir -p "$BUILD/logs"
stage "fuzzing ${#TARGETS[@]} targets for ${SECONDS_PER_TARGET}s each, $JOBS at a time"

run_target() {
  local target="$1" corpus="$BUILD/corpus/$1" findings="$BUILD/findings/$1/"
  local dict=()
  mkdir -p "$corpus" "$findings"
  if [ -f "$ROOT/fuzz/dict/$target.dict" ]; then dict=("-dict=$ROOT/fuzz/dict/$target.dict"); fi
  "$BUILD/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings" "${dict[@]}" "$corpus" "$ROOT/fuzz/corpus/$target" \
    >"$BUILD/logs/$target.log" 2>&1
  local status=$?
  echo "$status" >"$BUILD/logs/$target.status"
  echo "   $target finished" >&2
}
export -f run_target
export BUILD ROOT SECONDS_PER_TARGET
printf '%s\n' "${TARGETS[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_target "$@"' _ {}

failed=0
printf '%-18s %12s %8s %8s %8s %s\n' target runs cov features corpus findings
for target in "${TARGETS[@]}"; do
  log="$BUILD/logs/$target.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  last="$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  features="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corpus="$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")"
  found="$(find "$BUILD/findings/$target" -type f | wc -l)"
  status="$(cat "$BUILD/logs/$target.status")"
  note="$found"
  if [ "$found" -gt 0 ] || [ "$status" != 0 ]; then
    failed=1
    note="$found (exit $status; see build/fuzz/logs/$target.log)"
  fi
  printf '%-18s %12s %8s %8s %8s %s\n' "$target" "${runs:-?}" "${cov:-?}" "${features:-?}" "${corpus:-?}" "$note"
done
if [ "$failed" != 0 ]; then
  echo "fuzz: findings reported" >&2
  exit 1
fi
echo "fuzz: no finding in ${#TARGETS[@]} targets, ${SECONDS_PER_TARGET}s each"
