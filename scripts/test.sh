#!/usr/bin/env bash
# Builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every test through CTest (arguments pass to ctest), then runs every
# fuzz target briefly (scripts/fuzz.sh; RODODIRU_FUZZ_SECONDS per target,
# default 45, 0 to leave the fuzzing out).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
BUILD="$ROOT/build/test"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DRODODIRU_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
(cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@")

FUZZ_SECONDS="${RODODIRU_FUZZ_SECONDS:-45}"
if [ "$FUZZ_SECONDS" != 0 ]; then
  bash "$ROOT/scripts/fuzz.sh" "$FUZZ_SECONDS"
fi
