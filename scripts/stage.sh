# Sourced by the test and fuzz scripts: `stage TEXT` prints "== TEXT" and how
# long the command has been running on standard error, counted from
# RODODIRU_STAGE_CLOCK_START (seconds since the epoch; the first script that
# runs sets it, so the scripts it calls count from the same start).
: "${RODODIRU_STAGE_CLOCK_START:=$(date +%s)}"
export RODODIRU_STAGE_CLOCK_START
stage() {
  local elapsed=$(( $(date +%s) - RODODIRU_STAGE_CLOCK_START ))
  printf '== %s (%dm%02ds in)\n' "$*" $((elapsed / 60)) $((elapsed % 60)) >&2
}

# `configure ARGS...` runs `cmake ARGS...` to configure a build. CMake's
# first look at the compiler reads the compiler's link line, which names a
# file in TMPDIR, and misreads a path holding a quote, ";", "[" or "]": it then
# finds none of the libraries the build needs. That look is made with /tmp
# instead; the tests run with TMPDIR as it is.
configure() {
  case "${TMPDIR-}" in
    *[]\'\"\;[]*) TMPDIR=/tmp cmake "$@" ;;
    *) cmake "$@" ;;
  esac
}
