#!/usr/bin/env bash
# The main window stays alive while an update runs, under Wine (+ Xvfb): updater_busy.exe (the
# updater with two large generated payloads, UPDATER_BUSY_TEST_MIB) is started on a game folder
# and its update is started. From the click until the completion message the window answers
# every WM_NULL sent to it within 250 ms (wine_driver.exe probes it back to back). While the
# update waits for the folder's lock, which the driver holds as another run would, the window
# keeps taking its messages and ignores a WM_CLOSE posted from outside, a click on its close box
# and Alt+F4 (each of which ends the idle program: checked first, so that the three are known to
# reach the window), refuses to let the session end, keeps both buttons disabled and can be
# moved; then the lock is given back and the update decodes and writes its files, still probed.
# Then the completion message, OK, exit code 0, both files equal to the generated sources and
# nothing else in the folder.
#
# Usage: tests/wine/busy_window_test.sh UPDATER_BUSY_EXE [ARTIFACT_DIR]
#   UPDATER_BUSY_EXE  build/win32/updater_busy.exe or build/win64/updater_busy.exe
#   ARTIFACT_DIR      where the screenshots go (default: <exe folder>/artifacts/busy)
#   WINE_DRIVER       the driver, of either architecture (default: wine_driver.exe beside the exe)
#   BUSY_SOURCES      the folder of the payloads' sources DAT2.src and OGG2.src (default: the
#                     build folder's tests/wine/busy_payloads, beside the exe)
#   BUSY_LIMIT_S      how long the update may take, in seconds (default: 600)
# Builds nothing. Uses a fresh Wine prefix and Xvfb display (wine_session.sh). Exit code 0 when
# every check passed.
set -uo pipefail

exe=$(realpath "$1")
artifacts=$(realpath -m "${2:-$(dirname "$exe")/artifacts/busy}")
driver=$(realpath "${WINE_DRIVER:-$(dirname "$exe")/wine_driver.exe}")
sources=$(realpath "${BUSY_SOURCES:-$(dirname "$exe")/tests/wine/busy_payloads}")
limit_s=${BUSY_LIMIT_S:-600}
repo=$(cd "$(dirname "$0")/../.." && pwd)
for f in DAT2.src OGG2.src; do
  [ -f "$sources/$f" ] || { echo "no $sources/$f (set BUSY_SOURCES)" >&2; exit 2; }
done
mkdir -p "$artifacts"

. "$(dirname "$0")/wine_session.sh"

. "$repo/tests/checks.sh"

main_title="アップデーター"
info_title="情報"

prepare_prefix
# One driver process for all the commands (each start of one costs a few hundred milliseconds,
# and the checks during the update must fit into it), fed through two FIFOs held open on fds 7
# and 8: `d COMMAND ARGS...` runs a command through it and returns the command's exit code.
trap '' PIPE  # a driver that ended makes a write fail (see d), not end this script
mkfifo "$work/driver.in" "$work/driver.out"
"$driver_loader" "$driver" batch <"$work/driver.in" >"$work/driver.out" 2>/dev/null &
exec 7>"$work/driver.in" 8<"$work/driver.out"
d() {
  local IFS=$'\t' line
  printf '%s\n' "$*" >&7
  while IFS= read -r line <&8; do
    line=${line%$'\r'}
    [[ $line == "--- "* ]] && return "${line#--- }"
    printf '%s\n' "$line"
  done
  echo "    the driver ended"
  return 2
}

code=""
wait_exit() {  # wait_exit [SECONDS]: waits for the updater to end; sets code (or "running")
  local t=$((${1:-30} * 10))
  while kill -0 "$upd_pid" 2>/dev/null && ((t-- > 0)); do sleep 0.1; done
  if kill -0 "$upd_pid" 2>/dev/null; then
    code=running
    kill "$upd_pid"  # so that what follows starts from no updater
    wait "$upd_pid" 2>/dev/null
    return
  fi
  wait "$upd_pid"
  code=$?
}
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
screenshot() {  # screenshot FILE TITLE: the window's outer rectangle from the screen
  local geo
  geo=$(d dump "$2" | awk '/^window/ {print $4 "x" $5 "+" $2 "+" $3}')
  import -display "$DISPLAY" -window root -crop "$geo" +repage "$artifacts/$1" 2>/dev/null
}
# The banner's rows 0, 1, 96, 191, 192 (at x = 500) in a screenshot of the main window: one blue
# row per pixel row, ((193 - r) * 255) / 193.
banner_in() {  # banner_in FILE
  local wx wy ox oy r out=""
  read -r wx wy ox oy < <(d dump "$main_title" |
    awk '/^window/ {w = $2 " " $3} /^origin/ {print w, $2, $3}')
  for r in 0 1 96 191 192; do
    out+="$(convert "$1" -crop "1x1+$((ox - wx + 8 + 500))+$((oy - wy + 8 + r))" -depth 8 txt:- \
      2>/dev/null | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p') "
  done
  equals "$out" "0,0,255 0,0,253 0,0,128 0,0,2 0,0,1 "
}
# The main window is there and takes input (no message box over it), and both its buttons are
# disabled: the update is under way.
buttons_disabled() {
  local layout
  layout=$(d dump "$main_title") || { echo "    the main window is gone"; return 1; }
  equals "$(echo "$layout" | awk '/^frame/; /^child Button/ {print $2, $3, $4}')" \
    "frame sizeable minimize maximize
Button 101 disabled
Button 102 disabled"
}
# The same, and the window is taking its messages: it answers two WM_NULL one after the other (a
# window that does not would only hold a WM_CLOSE back, not ignore it).
running() {
  { d send "$main_title" 0 && d send "$main_title" 0; } >/dev/null ||
    { echo "    the main window does not answer"; return 1; }
  buttons_disabled
}
# What the banner says along its lower edge (the picture's caption, which says the same): "" at
# idle, the wait for another run, or how far the update has come.
banner_says() {
  d dump "$main_title" |
    awk '/^child UpdaterImage/ {for (i = 0; i < 8; i++) sub(/^[^ ]* /, ""); print; exit}'
}
says_within() {  # says_within TEXT: the banner says TEXT within 10 s
  local t=200 said=""
  while ((t-- > 0)); do
    said=$(banner_says)
    [ "$said" = "$1" ] && return 0
    sleep 0.05
  done
  equals "$said" "$1"
}
# The percentages the banner showed while the update ran, in order, as sampled (one a line):
# they grow and never go back, and more than one was seen.
grows() {  # grows FILE
  local seen
  seen=$(sed -n 's/^アップデート中です \([0-9]*\)%$/\1/p' "$1" | uniq)
  echo "    percentages seen: $(echo "$seen" | tr '\n' ' ')"
  [ "$(echo "$seen" | wc -l)" -ge 2 ] || { echo "    fewer than two"; return 1; }
  equals "$(echo "$seen" | sort -n | tr '\n' ' ')" "$(echo "$seen" | tr '\n' ' ')"
}
moved_to() {  # moved_to X Y: the main window's top left corner reaches X Y within 5 s
  local t=100 at=""
  while ((t-- > 0)); do
    at=$(d dump "$main_title" | awk '/^window/ {print $2, $3}')
    [ "$at" = "$1 $2" ] && return 0
    sleep 0.05
  done
  equals "$at" "$1 $2"
}

game="$work/game"
mkdir -p "$game"
echo marker >"$game/zk_data.zvk"
printf 'an older zk_data2.zvk %.0s' {1..2000} >"$game/zk_data2.zvk"
printf 'an older zk_ogg2.zvk %.0s' {1..3000} >"$game/zk_ogg2.zvk"
wine reg add 'HKCU\Software\QUILBO\Q7_FENRO' /v GameDir /t REG_SZ /d "$(winpath "$game")\\" /f \
  >/dev/null 2>&1

# Each way of closing the window, as wine_driver gives it: "name:command arguments".
closers=("a WM_CLOSE posted from outside:post 16" "a click on the close box:closebox"
  "Alt+F4:key 18 115")

# ---- The idle window: each of them closes it and ends the program. ----
for closer in "${closers[@]}"; do
  start_updater
  d wait "$main_title" >/dev/null
  read -r -a command <<<"${closer#*:}"  # the driver's verb and its arguments
  d "${command[0]}" "$main_title" "${command[@]:1}"
  wait_exit 60
  check "idle window: ${closer%%:*} ends the program with 0" equals "$code" "0"
done
check "idle window: nothing written" equals "$(wc -c <"$game/zk_data2.zvk") $(wc -c <"$game/zk_ogg2.zvk")" \
  "44000 63000"

# ---- The update: the window stays alive and cannot be closed until the completion message. ----
# The checks below need time while the update runs, however fast this machine's disk writes the
# files: they are made while the update waits for the game folder's lock, which the driver holds
# as another user's update in that folder would (the update waits up to 10 minutes for it, with
# the window as alive as while it decodes). Then the lock is given back and the update does its
# work, still probed.
start_updater
d wait "$main_title" >/dev/null
check "idle window: WM_QUERYENDSESSION answered TRUE" equals "$(d send "$main_title" 17 0 0)" "1"
check "idle window: the banner says nothing of an update" equals "$(banner_says)" ""
check "the game folder's lock taken by the driver" d lock "$(winpath "$game")\\"
"$driver_loader" "$driver" probe "$main_title" "$info_title" $((limit_s * 1000)) \
  >"$work/probe.txt" 2>/dev/null &
probe_pid=$!
t=600
until grep -q probing "$work/probe.txt" || ((t-- == 0)); do sleep 0.1; done
probing=$(date +%s%N)
d click "$main_title" "アップデート開始"  # posted: the driver does not wait for the run
clicked=$(date +%s%N)
t=200
until buttons_disabled >/dev/null || ((t-- == 0)); do sleep 0.05; done
echo "    click to the update seen running: $(ms_since "$clicked") ms"
check "update running: the window takes input, both buttons disabled" running
check "while another run holds the folder: the window says it waits" \
  says_within "別のアップデートの終了を待っています"
for closer in "${closers[@]}"; do
  read -r -a command <<<"${closer#*:}"  # the driver's verb and its arguments
  d "${command[0]}" "$main_title" "${command[@]:1}"
  sleep 0.5  # the window answers within milliseconds (the probes); a close would be done by then
  check "during the update: ${closer%%:*} is ignored" running
done
check "during the update: WM_QUERYENDSESSION answered FALSE" \
  equals "$(d send "$main_title" 17 0 0)" "0"
d move "$main_title" 100 80
check "during the update: the window moves" moved_to 100 80
screenshot busy-window.png "$main_title"
check "during the update: the banner drawn where the window now is" banner_in "$artifacts/busy-window.png"
check "all of the above while the update was still running" running
# (.updater.lock is the lock the driver holds.)
check "the update waited for the lock: the old files untouched, nothing staged" \
  equals "$(ls -A "$game" | LC_ALL=C sort | tr '\n' ' ') $(wc -c <"$game/zk_data2.zvk") $(wc -c <"$game/zk_ogg2.zvk")" \
  ".updater.lock zk_data.zvk zk_data2.zvk zk_ogg2.zvk  44000 63000"
d unlock "$(winpath "$game")\\"
released=$(date +%s%N)
echo "    lock given back $(ms_since "$clicked") ms after the click, $(ms_since "$probing") ms into the probing"
# What the banner says, sampled until the completion message is up.
: >"$work/said.txt"
while kill -0 "$probe_pid" 2>/dev/null; do
  banner_says >>"$work/said.txt"
  sleep 0.2
done

wait "$probe_pid"
probe_code=$?
echo "    lock given back to the completion message (the update's work): $(ms_since "$released") ms"
probe=$(tr -d '\r' <"$work/probe.txt" | grep -v '^probing$')
echo "$probe" | sed 's/^/    /'
check "the probes ran until the completion message" equals "$probe_code" "0"
summary=$(echo "$probe" | grep '^probes ')
check "the window answered every WM_NULL probe within 250 ms" \
  equals "$(echo "$summary" | awk '{print "late", $4}')" "late 0"

check "completion message shown" d wait "$info_title" 5000
check "while it decoded, the banner showed the update's progress growing" grows "$work/said.txt"
check "behind the completion message, the banner says 100%" \
  equals "$(banner_says)" "アップデート中です 100%"
check "completion text" equals "$(d text "$info_title" | grep -v '^$')" "アップデート完了しました"
screenshot busy-completion.png "$info_title"
d press "$info_title" 1
wait_exit 120
check "exit code 0 after the update" equals "$code" "0"
check "zk_data2.zvk byte-identical to its source" cmp "$game/zk_data2.zvk" "$sources/DAT2.src"
check "zk_ogg2.zvk byte-identical to its source" cmp "$game/zk_ogg2.zvk" "$sources/OGG2.src"
check "nothing else left in the folder" \
  equals "$(ls -A "$game" | sort | tr '\n' ' ')" "zk_data.zvk zk_data2.zvk zk_ogg2.zvk "

echo "passed $passed, failed $failed; screenshots in $artifacts"
[ "$failed" -eq 0 ]
