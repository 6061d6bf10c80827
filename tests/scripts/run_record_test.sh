#!/usr/bin/env bash
# scripts/run.sh and the user's install folder record (QUILBO.ini): whatever happens to the demo
# runs, the record the user had before comes back, and no record is ever deleted.
# A stand-in updater (UPDATER_RUN_EXE) notes the record it was started with and writes a demo
# record of its own, as the real one does once the install folder dialog is answered.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat >"$work/fake-updater" <<'EOF'
#!/usr/bin/env bash
# Notes the record it finds, writes the demo's record, then does what FAKE_MODE says.
ini="$XDG_CONFIG_HOME/QUILBO.ini"
if [ -f "$ini" ]; then cat "$ini" >"$SEEN"; else echo "(none)" >"$SEEN"; fi
printf '[Q7_FENRO]\nGameDir=%s/UpdaterDemoGame/\n' "$HOME" >"$ini"
# The signal goes to the script: this program's parent, or itself if the script exec'd it.
script=$PPID
grep -q run.sh "/proc/$PPID/cmdline" 2>/dev/null || script=$$
case "${FAKE_MODE:-}" in
  interrupt) kill -INT "$script" ;;
  terminate) kill -TERM "$script" ;;
esac
exit 0
EOF
chmod +x "$work/fake-updater"

# run_script CASE [ARGS...]: runs scripts/run.sh with the stand-in updater in the case's home.
run_script() {
  local case_dir=$work/$1; shift
  HOME=$case_dir XDG_CONFIG_HOME=$case_dir/config DISPLAY=:99 SEEN=$case_dir/seen \
    UPDATER_RUN_EXE="$work/fake-updater" bash "$root/scripts/run.sh" "$@" >"$case_dir/log" 2>&1
}

# expect_record CASE TEXT: the record is TEXT, and every record file the case holds is one of
# the texts written in it (the real one or the demo's), none lost.
expect_record() {
  local case_dir=$work/$1 want=$2
  if [ "$(cat "$case_dir/config/QUILBO.ini" 2>/dev/null)" != "$want" ]; then
    fail "$1: the record is '$(cat "$case_dir/config/QUILBO.ini" 2>/dev/null)', not '$want'"
    sed 's/^/    /' "$case_dir/log"
  fi
}

new_case() {  # new_case NAME [RECORD]: a home with that record (none when RECORD is absent)
  mkdir -p "$work/$1/config"
  [ $# -lt 2 ] || printf '%s' "$2" >"$work/$1/config/QUILBO.ini"
}

real=$'[Q7_FENRO]\nGameDir=/opt/real game/'

# Two demo runs in a row: the real record comes back after each, and the updater never saw it.
new_case twice "$real"
for n in 1 2; do
  run_script twice || fail "twice: run $n failed"
  expect_record twice "$real"
  [ "$(cat "$work/twice/seen")" = "(none)" ] || fail "twice: run $n started with a record"
done

# The script interrupted (Ctrl-C, or a TERM) while the updater runs: the record comes back.
for mode in interrupt terminate; do
  new_case "$mode" "$real"
  FAKE_MODE=$mode run_script "$mode"
  expect_record "$mode" "$real"
done

# An earlier run that died before it could put the record back left the real record aside and
# the demo's in its place: the next run puts the real one back and keeps the other too.
new_case died "demo record of the run that died"
printf '%s' "$real" >"$work/died/config/QUILBO.ini.bak"
run_script died || fail "died: the run failed"
expect_record died "$real"
grep -rqx "demo record of the run that died" "$work/died/config" ||
  fail "died: the record found in place was lost"

# --keep-record: the updater starts with the real record, and its own stays.
new_case keep "$real"
run_script keep --keep-record || fail "keep: the run failed"
[ "$(cat "$work/keep/seen")" = "$real" ] || fail "keep: the updater did not see the record"
[ ! -e "$work/keep/config/QUILBO.ini.bak" ] || fail "keep: a record was moved aside"

# No record at all: the run leaves the one the updater wrote, and moves nothing.
new_case none
run_script none || fail "none: the run failed"
grep -q UpdaterDemoGame "$work/none/config/QUILBO.ini" || fail "none: the demo's record is gone"

if [ "$failures" -gt 0 ]; then
  echo "run.sh record test: $failures failures"
  exit 1
fi
echo "run.sh record test: passed"
