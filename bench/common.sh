# Shared by the whole-run benchmark scripts (sourced, not run): the tools
# they need, the Release builds of this tree and of a baseline revision, the
# figures' arithmetic and the inputs more than one script makes. Each script
# sets ROOT, JOBS, BEFORE and BASELINE_BIN before it sources this file.

# bench_need NAME "PACKAGES" TOOL...: every tool is there, or its Debian
# packages are installed (as root), or the script ends saying what is missing.
bench_need() {
  local name="$1" packages="$2"; shift 2
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        # shellcheck disable=SC2086
        apt-get install -y -qq $packages >/dev/null
      else
        echo "$name: $tool is missing (Debian packages: $packages)" >&2
        exit 1
      fi
    fi
  done
}

# `configure`: cmake's configuration, its first look at the compiler made
# with /tmp where TMPDIR holds characters CMake misreads.
# shellcheck source=scripts/stage.sh
source "$ROOT/scripts/stage.sh"

# build_release NAME SOURCE BUILD_DIR TARGETS...: a Release build of the
# targets, its log in BUILD_DIR/NAME_build.log (shown when it fails).
build_release() {
  local name="$1" source="$2" build="$3"; shift 3
  mkdir -p "$build"
  local log="$build/${name}_build.log"
  if ! { configure -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRODODIRU_TESTS=OFF -DRODODIRU_BENCH=OFF &&
         cmake --build "$build" --target "$@" -j"${JOBS:-$(nproc)}"; } >"$log" 2>&1; then
    tail -30 "$log" >&2
    exit 1
  fi
}

# build_baseline NAME: with BEFORE set and no BASELINE_BIN, exports that
# revision with `git archive` into build/NAME-before-<rev>/ and builds its
# program there (once); sets BASELINE_BIN and BASELINE_LABEL.
build_baseline() {
  local name="$1"
  if [ -n "$BEFORE" ] && [ -z "$BASELINE_BIN" ]; then
    local rev
    rev="$(git -C "$ROOT" rev-parse --short "$BEFORE^{commit}")"
    local before_root="$ROOT/build/$name-before-$rev"
    if [ ! -x "$before_root/build/rododiru" ]; then
      echo "== building revision $rev (Release) in $before_root"
      rm -rf "$before_root/src"
      mkdir -p "$before_root/src"
      git -C "$ROOT" archive "$rev" | tar -x -C "$before_root/src"
      build_release "$name" "$before_root/src" "$before_root/build" rododiru
    fi
    BASELINE_BIN="$before_root/build/rododiru"
    BASELINE_LABEL="before ($rev)"
  else
    BASELINE_LABEL="before"
  fi
}

# first_processor: the first of the processors the caller lets this script
# run on (its affinity: under `taskset -c 3-5` that is 3), where the one-core
# runs are pinned; on a shared machine processor 0 may be another's.
first_processor() {
  taskset -pc $$ | sed 's/.*: //' | cut -d, -f1 | cut -d- -f1
}

# peak_kib FILE: the peak resident memory /usr/bin/time -v wrote to FILE.
peak_kib() {
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# make_noisy_s16 FILE FRAMES SIDE SEED: a 565 S16 of FRAMES random frames of
# SIDE x SIDE (no pixel 0, which is transparent).
make_noisy_s16() {
  perl -e '
    my ($out, $frames, $side, $seed) = @ARGV;
    srand($seed);
    open(my $f, ">:raw", $out) or die "$out: $!";
    print $f pack("Vv", 1, $frames);
    my $offset = 6 + 8 * $frames;
    for (1 .. $frames) { print $f pack("Vvv", $offset, $side, $side); $offset += 2 * $side * $side; }
    for (1 .. $frames) { print $f pack("v*", map { 1 + int(rand(65535)) } 1 .. $side * $side); }
  ' "$1" "$2" "$3" "$4"
}

# make_noisy_blk FILE CELLS [CELLS_HIGH]: a 565 BLK of CELLS cells across and
# CELLS_HIGH down (default CELLS; a cell is 128 x 128 pixels), each pointing
# at one of 256 blocks of random pixels, the blocks and the choices drawn
# from a fixed seed. Nothing in it repeats within deflate's reach but by
# chance, so its PNG is the largest a background of this size makes.
make_noisy_blk() {
  perl -e '
    my ($out, $wide, $high) = @ARGV;
    my $blocks = 256;
    my $count = $wide * $high;
    my $first = 10 + 8 * $count;
    srand(1103515245);
    open(my $f, ">:raw", $out) or die "$out: $!";
    print $f pack("Vvvv", 1, $wide, $high, $count);
    for (1 .. $count) { print $f pack("Vvv", $first + 32768 * int(rand($blocks)) - 4, 128, 128); }
    for (1 .. $blocks) { print $f pack("v*", map { int(rand(65536)) } 1 .. 16384); }
  ' "$1" "$2" "${3:-$2}"
}

# make_stored_pngs FOLDER COUNT WIDTH HEIGHT SEED: COUNT PNG pictures of
# WIDTH x HEIGHT random RGB pixels, each one zlib stream at level 1 with
# zlib's default memory level (8, what its compress() takes), which finds
# nothing to squeeze in random bytes and stores them in blocks of 16 KiB:
# decoding such a picture is little more than copying it. 300 x 300 makes
# files of 270,448 bytes.
make_stored_pngs() {
  perl -MCompress::Zlib -e '
    my ($folder, $count, $width, $height, $seed) = @ARGV;
    srand($seed);
    mkdir $folder;
    sub chunk { my ($type, $data) = @_; pack("N", length $data) . $type . $data . pack("N", crc32($type . $data)) }
    my $row = 3 * $width;
    for my $i (1 .. $count) {
      my $raw = "";
      for (1 .. $height) {
        $raw .= "\0" . substr(pack("L*", map { int(rand(4294967296)) } 1 .. ($row + 3) / 4), 0, $row);
      }
      my ($z) = deflateInit(-Level => 1, -MemLevel => 8);
      my ($body) = $z->deflate($raw);
      my ($end) = $z->flush();
      open(my $f, ">:raw", sprintf("%s/picture_%04d.png", $folder, $i)) or die "$folder: $!";
      print $f "\x89PNG\r\n\x1a\n", chunk("IHDR", pack("NNC5", $width, $height, 8, 2, 0, 0, 0)),
               chunk("IDAT", $body . $end), chunk("IEND", "");
      close $f or die "$folder: $!";
    }
  ' "$1" "$2" "$3" "$4" "$5"
}
