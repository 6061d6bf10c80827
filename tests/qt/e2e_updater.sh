#!/usr/bin/env bash
# End-to-end run of the real updater on a virtual X display, driven by xdotool; buttons are
# found by their captions (xvfb_session.sh).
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
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_updater.XXXXXX")
source "$(dirname "$0")/xvfb_session.sh"
game=$work/game
mkdir -p "$game"
echo "the game's main archive" >"$game/zk_data.zvk"

shot() {
  import -window root "$shots/$1.png" || fail "screenshot $1"
}

# ---- First run: no record ----
cd "$work"
"$updater" >"$work/first.log" 2>&1 &
app_pid=$!
wait_window "インストール先を指定してください" >/dev/null
shot 01-install-folder-dialog
chooser=$(act_until_window "ディレクトリの選択" \
  click_button "インストール先を指定してください" "インストール先の指定")
sleep 2.5  # the folder tree fills in the background
shot 02-select-directory
type_path() {
  xdotool windowfocus --sync "$chooser"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$game"
  xdotool key Return
}
act_until_window "アップデーター" type_path >/dev/null
shot 03-main-window
grep -qxF "GameDir=\"$game/\"" "$XDG_CONFIG_HOME/QUILBO.ini" || fail "record not written"
click_button "アップデーター" "終了"
wait_exit
[[ $status == 0 ]] || fail "exit button: exit code $status"
[[ ! -e $game/zk_data2.zvk && ! -e $game/zk_ogg2.zvk ]] || fail "exit button installed files"

# ---- Recorded run: update ----
"$updater" >"$work/second.log" 2>&1 &
app_pid=$!
wait_window "アップデーター" >/dev/null
second=0
timeout 20 "$updater" >/dev/null 2>&1 || second=$?
[[ $second == 1 ]] || fail "a second copy exited with $second, not 1"
kill -0 "$app_pid" 2>/dev/null || fail "the first copy ended when the second started"
click_button "アップデーター" "アップデート開始"
info=$(wait_window "情報")
shot 04-update-complete
xdotool windowfocus --sync "$info"
xdotool key Return
wait_exit
[[ $status == 0 ]] || fail "update: exit code $status"
cmp "$dat2_source" "$game/zk_data2.zvk" || fail "zk_data2.zvk differs from its source"
cmp "$ogg2_source" "$game/zk_ogg2.zvk" || fail "zk_ogg2.zvk differs from its source"
echo "PASS: screenshots in $shots"
