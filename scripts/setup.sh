#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  g++ cmake make
  libgtest-dev libbenchmark-dev
  libdeflate-dev libpng-dev zlib1g-dev pkg-config pngcheck
  libssl-dev  # SHA-256 of recorded output bytes in the tests
  libtbb-dev libstb-dev libutf8proc-dev
  # oneTBB's malloc proxy, which the tests preload into the program.
  libtbbmalloc2
  # The PNG decoder benchmark's comparison with libspng (bench/decode_bench.cpp).
  libspng-dev
  time
  tmux
  # Interrupt signals injected at chosen system calls of a run (the tests).
  strace
  # The fuzz targets: clang-16, and the libFuzzer runtime, which clang only
  # recommends (and recommendations are not installed here).
  clang-16 libclang-rt-16-dev
)

# One dpkg-query for the whole list: it is most of this script's time when
# nothing is missing, and ./rododiru runs this script whenever it builds
# (this list, the installed packages or a source changed since its last
# build), as does every run of scripts/test.sh. A
# package dpkg has never heard of gets no line (and dpkg-query a failing
# exit), one removed or only half there gets a line with another status:
# both count as missing.
declare -A installed=()
while read -r want error state name; do
  if [ "$want $error $state" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Status} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
