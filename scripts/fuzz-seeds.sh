#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/ (checked
# in) with fuzz/make_seeds.cpp: small valid inputs made with the tests' byte
# builders and the project's writers. Run it after a change of a file layout
# or of a target's input format; the seeds it writes replace the old ones.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
BUILD="$ROOT/build/test"
source "$ROOT/scripts/stage.sh"
configure -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DRODODIRU_SANITIZE=ON >/dev/null
cmake --build "$BUILD" --target make_fuzz_seeds -j"$(nproc)" >/dev/null
rm -rf "$ROOT/fuzz/corpus"
"$BUILD/make_fuzz_seeds" "$ROOT/fuzz/corpus"
find "$ROOT/fuzz/corpus" -type f | wc -l | xargs echo "seeds written:"
