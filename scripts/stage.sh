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
