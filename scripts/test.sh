#!/usr/bin/env bash
# Builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every test through CTest (arguments pass to ctest), then runs every
# fuzz target briefly (scripts/fuzz.sh). The fuzz runs themselves take about
# three minutes whatever the core count (90 seconds per target on 8 cores, where
# the 13 targets run in two waves); RODODIRU_FUZZ_SECONDS sets the seconds
# per target instead, 0 leaves the fuzzing out.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
BUILD="$ROOT/build/test"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DRODODIRU_SANITIZE=ON -DRODODIRU_TEST_SEAMS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
(cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@")

TARGETS="$(find "$ROOT/fuzz/corpus" -mindepth 1 -maxdepth 1 -type d | wc -l)"
WAVES="$(( (TARGETS + $(nproc) - 1) / $(nproc) ))"
FUZZ_SECONDS="${RODODIRU_FUZZ_SECONDS:-$(( 180 / WAVES ))}"
if [ "$FUZZ_SECONDS" != 0 ]; then
  bash "$ROOT/scripts/fuzz.sh" "$FUZZ_SECONDS"
fi
