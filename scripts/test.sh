#!/usr/bin/env bash
# Builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every test through CTest (arguments pass to ctest), then builds the
# fuzz targets and runs every one of them briefly (scripts/fuzz.sh). The
# fuzzing itself takes about two minutes whatever the core count: the
# targets run as many at once as there are cores, each for 120 seconds
# divided by the number of such waves. RODODIRU_FUZZ_SECONDS sets the seconds
# per target instead, 0 leaves the fuzzing out. Each stage begins with a line
# "== ..." on standard error that says how long the command has been running.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/stage.sh"

stage "setup"
bash "$ROOT/scripts/setup.sh"

BUILD="$ROOT/build/test"
stage "building the test build in build/test"
configure -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DRODODIRU_SANITIZE=ON -DRODODIRU_TEST_SEAMS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

stage "running the tests"
(cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@")

TARGETS="$(find "$ROOT/fuzz/corpus" -mindepth 1 -maxdepth 1 -type d | wc -l)"
WAVES="$(( (TARGETS + $(nproc) - 1) / $(nproc) ))"
FUZZ_SECONDS="${RODODIRU_FUZZ_SECONDS:-$(( 120 / WAVES ))}"
if [ "$FUZZ_SECONDS" != 0 ]; then
  bash "$ROOT/scripts/fuzz.sh" "$FUZZ_SECONDS"
fi
stage "done"
