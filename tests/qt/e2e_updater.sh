#!/usr/bin/env bash
# End-to-end run of the real updater on a virtual X display, driven by xdotool.
#
#   e2e_updater.sh UPDATER DAT2_SOURCE OGG2_SOURCE SCREENSHOT_DIR
#
# First run (no record): the install folder dialog comes up on its own; the directory chooser is
# opened from it and the game folder typed in; the record is written and the main window shows;
# the exit button ends the program with nothing installed.
# Recorded run: a second copy started meanwhile exits 1; the update button writes both files,
# equal to the payload sources; the completion box is confirmed and the program exits 0.
# Screenshots of every window on the way go to SCREENSHOT_DIR.
set -euo pipefail

updater=$1 dat2_source=$2 ogg2_source=$3 shots=$4
mkdir -p "$shots"
work=$(mktemp -d /tmp/e2e_updater.XXXXXX)
xvfb_pid=""
app_pid=""

cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [[ -s $log ]] && { echo "--- $(basename "$log")"; cat "$log"; } >&2
  done
  [[ -n ${DISPLAY:-} ]] && import -window root "$shots/failure.png" 2>/dev/null || true
  exit 1
}

# Xvfb picks a free display itself and reports its number (no race with other servers).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "no X server on $DISPLAY"

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
game=$work/game
mkdir -p "$game"
echo "the game's main archive" >"$game/zk_data.zvk"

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

click() {  # window, client x, client y
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

shot() {
  import -window root "$shots/$1.png" || fail "screenshot $1"
}

# ---- First run: no record ----
cd "$work"
"$updater" >"$work/first.log" 2>&1 &
app_pid=$!
dialog=$(wait_window "インストール先を指定してください")
shot 01-install-folder-dialog
# インストール先の指定 (16, 72, 169 x 33)
chooser=$(act_until_window "ディレクトリの選択" click "$dialog" 100 88)
sleep 2.5  # the folder tree fills in the background
shot 02-select-directory
type_path() {
  xdotool windowfocus --sync "$chooser"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$game"
  xdotool key Return
}
main=$(act_until_window "アップデーター" type_path)
shot 03-main-window
grep -qxF "GameDir=\"$game/\"" "$XDG_CONFIG_HOME/QUILBO.ini" || fail "record not written"
click "$main" 473 232  # 終了 (432, 216, 83 x 33)
wait_exit
[[ $status == 0 ]] || fail "exit button: exit code $status"
[[ ! -e $game/zk_data2.zvk && ! -e $game/zk_ogg2.zvk ]] || fail "exit button installed files"

# ---- Recorded run: update ----
"$updater" >"$work/second.log" 2>&1 &
app_pid=$!
main=$(wait_window "アップデーター")
second=0
timeout 20 "$updater" >/dev/null 2>&1 || second=$?
[[ $second == 1 ]] || fail "a second copy exited with $second, not 1"
kill -0 "$app_pid" 2>/dev/null || fail "the first copy ended when the second started"
# アップデート開始 (8, 216, 113 x 33); once pressed it is disabled, so a repeat does nothing.
info=$(act_until_window "情報" click "$main" 64 232)
shot 04-update-complete
xdotool windowfocus --sync "$info"
xdotool key Return
wait_exit
[[ $status == 0 ]] || fail "update: exit code $status"
cmp "$dat2_source" "$game/zk_data2.zvk" || fail "zk_data2.zvk differs from its source"
cmp "$ogg2_source" "$game/zk_ogg2.zvk" || fail "zk_ogg2.zvk differs from its source"
echo "PASS: screenshots in $shots"
