#!/usr/bin/env bash
# The updater's window during a long update, on a virtual X display.
#
#   long_run_window.sh UPDATER SIZE_MIB SCREENSHOT_DIR
#
# UPDATER carries two payloads that decode to SIZE_MIB MiB each of one repeated byte ("D" for
# zk_data2.zvk, "O" for zk_ogg2.zvk), so the update lasts as long as the disk takes to write
# them. While it runs: a close request (what the close box and Alt+F4 send through a window
# manager) leaves the window open and the run going; the window, hidden and shown again, paints
# itself anew (the banner and the greyed buttons, not an empty frame). Then the completion box
# comes, the program ends with 0, and both files hold the new contents, nothing else left over.
set -euo pipefail

updater=$1 size_mib=$2 shots=$3
mkdir -p "$shots"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/long_run_window.XXXXXX")
source "$here/xvfb_session.sh"

game=$work/game
mkdir -p "$game"
echo "the game's main archive" >"$game/zk_data.zvk"
head -c 100000 /dev/urandom >"$game/zk_data2.zvk"
head -c 100000 /dev/urandom >"$game/zk_ogg2.zvk"
printf '[Q7_FENRO]\nGameDir="%s/"\n' "$game" >"$XDG_CONFIG_HOME/QUILBO.ini"

finished() { xdotool search --onlyvisible --name "^情報\$" >/dev/null 2>&1; }
# The colour "r,g,b" of the pixel at client position ($2, $3) of window $1 in screenshot $4.
pixel() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  convert "$4" -crop "1x1+$((X + $2))+$((Y + $3))" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p'
}
# How many dark pixels (each channel below 96) the client rectangle ($2, $3, $4 x $5) of window
# $1 has in screenshot $6.
dark_pixels() {
  # shellcheck disable=SC2034  # xdotool sets all six; only X and Y are read here
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  convert "$6" -crop "$4x$5+$((X + $2))+$((Y + $3))" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*: (\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p' |
    awk '$1 < 96 && $2 < 96 && $3 < 96 {n++} END {print n + 0}'
}

"$updater" >"$work/updater.log" 2>&1 &
app_pid=$!
main=$(wait_window "アップデーター")
before=$shots/long-run-before-update.png
import -window root "$before" || fail "screenshot"
# Another program holds the game folder: the update waits for it, its window alive, so the run
# is sure to be in progress while the window is tried, however fast the disk.
flock -o "$game" sleep 300 &  # -o: the lock stays with flock, not its sleep
holder=$!
for _ in $(seq 100); do
  flock -n "$game" true || break  # held
  sleep 0.05
done
flock -n "$game" true && fail "the folder lock was not taken"
click_button "アップデーター" "アップデート開始"
started=$(date +%s%N)
find_button "アップデーター" "アップデート開始" disabled >/dev/null  # the run has begun

# Mid-run, as fast as the tools allow: a close request, which must be ignored; then the window
# hidden and shown again, which must paint itself anew; then a screenshot.
python3 "$here/send_close_request.py" "$main"
sleep 0.1
xdotool search --onlyvisible --name "^アップデーター\$" 2>/dev/null | grep -qx "$main" ||
  fail "a close request during the update closed the window"
xdotool windowunmap --sync "$main"
xdotool windowmap --sync "$main"
sleep 0.3
mid=$shots/long-run-mid-update.png
import -window root "$mid" || fail "screenshot"
finished && fail "the update ended while the folder was held"
kill -0 "$app_pid" 2>/dev/null || fail "a close request during the update ended the program"

banner=$(pixel "$main" 508 8 "$mid")  # the first banner row, beside the text
[[ $banner == 0,0,255 ]] || fail "mid-run the banner is not painted: $banner at its first row"
face=$(pixel "$main" 10 260 "$before")  # the form's own colour, below the buttons
button=$(pixel "$main" 10 260 "$mid")
[[ -n $face && $button == "$face" ]] ||
  fail "mid-run the form is not painted: $button where it was $face"
# The update button's caption: dark while enabled, a light grey once disabled.
enabled=$(dark_pixels "$main" 10 218 109 29 "$before")
disabled=$(dark_pixels "$main" 10 218 109 29 "$mid")
((enabled > 20 && disabled == 0)) ||
  fail "mid-run the update button is not shown greyed: $enabled dark pixels before, $disabled now"

pkill -P "$holder" sleep || true  # flock then ends and lets the folder go
wait "$holder" 2>/dev/null || true
info=$(find_window "情報" 1200)
[[ -n $info ]] || fail "no completion box within two minutes"
echo "the update took about $((($(date +%s%N) - started) / 1000000)) ms from the click to the completion box"
xdotool windowfocus --sync "$info"
xdotool key Return
wait_exit
[[ $status == 0 ]] || fail "exit code $status after the update"

size=$((size_mib * 1024 * 1024))
same_bytes() {  # file, byte, size: the file holds exactly `size` copies of `byte`
  [[ $(stat -c %s "$1") == "$3" ]] && [[ -z $(tr -d "$2" <"$1" | head -c 1) ]]
}
same_bytes "$game/zk_data2.zvk" D "$size" || fail "zk_data2.zvk does not hold the new contents"
same_bytes "$game/zk_ogg2.zvk" O "$size" || fail "zk_ogg2.zvk does not hold the new contents"
left=$(ls -A "$game" | grep -vxF -e zk_data.zvk -e zk_data2.zvk -e zk_ogg2.zvk || true)
[[ -z $left ]] || fail "left in the game folder: $left"
echo "PASS: the window stayed open and painted through the update; screenshot in $shots"
