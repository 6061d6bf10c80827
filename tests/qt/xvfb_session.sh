# shellcheck shell=bash
# Shared by the end-to-end scripts (sourced, not run): a virtual X display of its own, windows
# found by title, buttons found by caption and clicked, and the updater's end. The caller sets
# `work` (a scratch folder that the EXIT trap removes) before sourcing, and `shots` when it takes
# screenshots. UPDATER_WIDGET_PROBE_DIR names the folder holding generic/ with the widget probe
# plugin (widget_probe.cpp; set by CTest), which the updater loads to list its buttons.

: "${work:?the script sets work before it sources xvfb_session.sh}"
app_pid=""

cleanup() {
  [[ -n $app_pid ]] && kill -9 "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [[ -s $log ]] && { echo "--- $(basename "$log")"; cat "$log"; } >&2
  done
  [[ -n ${DISPLAY:-} && -n ${shots:-} ]] && import -window root "$shots/failure.png" 2>/dev/null || true
  exit 1
}

# A display of our own (scripts/xvfb_display.sh: the number is locked, never shared).
# shellcheck source=SCRIPTDIR/../../scripts/xvfb_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb_display.sh"
start_xvfb "$work/xvfb.log" || xvfb_pid=""
[[ -n $xvfb_pid ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "no X server on $DISPLAY"

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
[[ -n ${UPDATER_WIDGET_PROBE_DIR:-} && -d $UPDATER_WIDGET_PROBE_DIR/generic ]] ||
  fail "UPDATER_WIDGET_PROBE_DIR must name the folder with generic/ and the widget probe plugin"
export QT_PLUGIN_PATH=$UPDATER_WIDGET_PROBE_DIR QT_QPA_GENERIC_PLUGINS=updater_widget_probe
export UPDATER_WIDGET_PROBE_FILE=$work/widgets
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The id of the visible window titled exactly $1, waiting up to $2 tenths of a second (default
# 20 seconds) for it; with $2 given, an empty answer instead of a failure.
find_window() {
  local id
  for _ in $(seq "${2:-200}"); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
    if [[ -n $id ]]; then
      sleep 0.5  # let it paint
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  [[ -n ${2:-} ]] || fail "no window titled $1"
}

wait_window() { find_window "$1"; }

# Runs the command $2... until a window titled $1 shows (a busy machine may lose an early
# click); prints its id.
act_until_window() {
  local title=$1 id
  shift
  for _ in 1 2 3 4; do
    "$@" >&2 || true
    id=$(find_window "$title" 50)
    [[ -n $id ]] && { echo "$id"; return 0; }
  done
  fail "no window titled $title"
}

# Waits up to 30 seconds for the updater to end; sets `status` to its exit code.
# shellcheck disable=SC2034  # status is read by the script that sources this
wait_exit() {
  for _ in $(seq 300); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the updater did not end"
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
}

# The screen rectangle "x y width height" of the button captioned $2 in the window titled $1,
# waiting up to 20 seconds for it to show (and, with $3 = enabled or disabled, to be so).
find_button() {
  local want=${3:-} title caption rect state
  for _ in $(seq 200); do
    [[ -f $UPDATER_WIDGET_PROBE_FILE ]] && while IFS=$'\t' read -r title caption rect state; do
      [[ $title == "$1" && $caption == "$2" ]] || continue
      [[ -z $want || ($want == enabled && $state == 1) || ($want == disabled && $state == 0) ]] ||
        continue
      echo "$rect"
      return 0
    done <"$UPDATER_WIDGET_PROBE_FILE"
    sleep 0.1
  done
  fail "no ${want:+$want }button $2 in the window $1"
}

# Clicks the button captioned $2 in the window titled $1 once it is there and enabled.
click_button() {
  local rect x y w h
  rect=$(find_button "$1" "$2" enabled) || exit 1
  read -r x y w h <<<"$rect"
  local cx=$((x + w / 2)) cy=$((y + h / 2)) at
  # --sync waits until the pointer has moved, and for seconds when it is there already (a
  # button clicked twice in a row): move only when it has to.
  at=$(xdotool getmouselocation 2>/dev/null | cut -d' ' -f1,2)
  [[ $at == "x:$cx y:$cy" ]] || xdotool mousemove --sync "$cx" "$cy"
  xdotool click 1
}
