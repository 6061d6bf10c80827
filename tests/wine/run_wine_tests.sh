#!/usr/bin/env bash
# End-to-end tests of the Windows updater under Wine (+ Xvfb), driven from outside by
# wine_driver.exe: it finds the windows by title, clicks buttons and answers message boxes.
#
# Usage: tests/wine/run_wine_tests.sh UPDATER_EXE [ARTIFACT_DIR]
#   UPDATER_EXE   the i686 or x86_64 updater.exe (built with the sample payloads)
#   ARTIFACT_DIR  where the screenshots go (default: <exe folder>/artifacts)
#   WINE_DRIVER   the driver, of either architecture (default: wine_driver.exe beside the updater)
#   PAYLOADTOOL   a Linux build's payloadtool, which finds the bytes the changed copies change
#                 (default: build/linux/tools/payloadtool)
# Builds nothing. Each run uses a fresh temporary 64-bit WINEPREFIX, which runs 32-bit programs
# too, and its own Xvfb display (wine_session.sh). Exit code 0 when every check passed.
set -uo pipefail

exe=$(realpath "$1")
artifacts=$(realpath -m "${2:-$(dirname "$exe")/artifacts}")
driver=$(realpath "${WINE_DRIVER:-$(dirname "$exe")/wine_driver.exe}")
repo=$(cd "$(dirname "$0")/../.." && pwd)
samples="$repo/resources/payload-sources"
mkdir -p "$artifacts"

. "$(dirname "$0")/wine_session.sh"

. "$repo/tests/checks.sh"

key='HKCU\Software\QUILBO'
section="$key\\Q7_FENRO"
reg_clear() { wine reg delete "$key" /f >/dev/null 2>&1; true; }
reg_import() {  # reg_import LINE: sets GameDir from one line of a .reg file ("GameDir"=...)
  reg_clear
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\QUILBO\\Q7_FENRO]\r\n%s\r\n' \
    "$1" | iconv -f UTF-8 -t UTF-16 >"$work/value.reg"  # a version 5 file is UTF-16
  wine regedit /S "$(winpath "$work/value.reg")" >/dev/null 2>&1
}
reg_game_dir() {  # the stored GameDir as `wine reg query` prints it, or "absent"
  wine reg query "$section" /v GameDir 2>/dev/null | tr -d '\r' | sed -n 's/^ *GameDir *REG_[A-Z_]* *//p' | grep . || echo absent
}
# A REG_SZ/REG_EXPAND_SZ line of a .reg file holding `text` (UTF-16LE with its NUL), any bytes.
reg_hex_line() {  # reg_hex_line TYPE_NUMBER TEXT (TEXT may contain \0 written as the two chars)
  python3 - "$1" "$2" <<'PY'
import sys
data = sys.argv[2].replace('\\0', '\0').encode('utf-16-le') + b'\0\0'
print('"GameDir"=hex(%s):%s' % (sys.argv[1], ','.join('%02x' % b for b in data)))
PY
}

code=""
wait_exit() {  # wait_exit [SECONDS]: waits for the updater to end; sets code (or "running")
  local t=$((${1:-15} * 10))
  while kill -0 "$upd_pid" 2>/dev/null && ((t-- > 0)); do sleep 0.1; done
  if kill -0 "$upd_pid" 2>/dev/null; then code=running; return; fi
  wait "$upd_pid"
  code=$?
}
screenshot() {  # screenshot FILE TITLE: the window's outer rectangle from the screen
  local geo
  geo=$(drv dump "$2" | awk '/^window/ {print $4 "x" $5 "+" $2 "+" $3}')
  import -display "$DISPLAY" -window root -crop "$geo" +repage "$artifacts/$1" 2>/dev/null
}
new_game() {  # a fresh game folder with the marker file; prints its Unix path
  local d="$work/game-$1"
  rm -rf "$d"
  mkdir -p "$d"
  echo marker >"$d/zk_data.zvk"
  echo "$d"
}
same_as_samples() { cmp -s "$1/zk_data2.zvk" "$samples/zk_data2.zvk" && cmp -s "$1/zk_ogg2.zvk" "$samples/zk_ogg2.zvk"; }
absent() { [ ! -e "$1" ]; }

prepare_prefix

main_title="アップデーター"
dialog_title="インストール先を指定してください"
chooser_title="ディレクトリの選択"

# ---- Record present: the update writes both files, reports completion and ends with 0. ----
game=$(new_game update)
printf 'an older and much longer file %.0s' {1..5000} >"$game/zk_data2.zvk"
wine reg add "$section" /v GameDir /t REG_SZ /d "$(winpath "$game")\\" /f >/dev/null 2>&1
started=$(date +%s%N)
start_updater
check "main window shown" drv wait "$main_title"
echo "    start to main window: $((($(date +%s%N) - started) / 1000000)) ms"
check "no install folder dialog when the record is present" absent "$(drv windows | grep -x "$dialog_title")"
layout=$(drv dump "$main_title")
check "main window outer size 538x291, centred on 1024x768" \
  equals "$(echo "$layout" | grep '^window')" "window 243 238 538 291"
check "main window controls at their client positions" equals \
  "$(echo "$layout" | grep '^child' | cut -d' ' -f2- | sed 's/ *$//')" \
  "UpdaterImage 100 enabled 8 8 512 193
Button 101 enabled 8 216 113 33 アップデート開始
Button 102 enabled 432 216 83 33 終了"
check "main window: sizeable frame with minimise and maximise boxes" \
  equals "$(echo "$layout" | grep '^frame')" "frame sizeable minimize maximize"
check "one taskbar button, the application's, titled with the application title" \
  equals "$(drv taskbar)" "updater"
screenshot main-window.png "$main_title"
# The banner as it reached the screen: one blue row per pixel row, ((193 - r) * 255) / 193.
read -r ox oy < <(echo "$layout" | awk '/^origin/ {print $2, $3}')
banner=""
for r in 0 1 96 191 192; do
  banner+="$(import -display "$DISPLAY" -window root -crop "1x1+$((ox + 8 + 500))+$((oy + 8 + r))" \
    -depth 8 txt:- 2>/dev/null | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p') "
done
check "banner rows 0, 1, 96, 191, 192 on the screen" equals "$banner" "0,0,255 0,0,253 0,0,128 0,0,2 0,0,1 "
ms=$(drv clickwait "$main_title" "アップデート開始" "情報" 30000)
check "completion message appears" test -n "$ms"
echo "    click to completion message: ${ms:-?} ms"
check "completion text" equals "$(drv text "情報" | grep -v '^$')" "アップデート完了しました"
check "both buttons disabled while the message is up" equals \
  "$(drv dump "$main_title" | grep -c ' disabled ')" "2"
screenshot completion-message.png "情報"
drv press "情報" 1
pressed=$(date +%s%N)
wait_exit
echo "    OK to exit: $((($(date +%s%N) - pressed) / 1000000)) ms (to within 0.1 s)"
check "exit code 0 after the update" equals "$code" "0"
check "both files byte-identical to the sources (older copy replaced)" same_as_samples "$game"
check "no temporary files left" equals "$(ls -A "$game" | sort | tr '\n' ' ')" "zk_data.zvk zk_data2.zvk zk_ogg2.zvk "

# ---- A second copy is refused with exit code 1 while the first runs. ----
start_updater
first=$upd_pid
drv wait "$main_title" >/dev/null
start_updater
wait_exit
check "second copy exits with 1" equals "$code" "1"
check "first copy still running" kill -0 "$first"
# The main window's minimise box minimises the application: the window goes, the taskbar button
# stays; a click on the button brings the window back.
drv minimize "$main_title"
check "minimise box: the main window goes" drv gone "$main_title" 5000
check "minimise box: the application's taskbar button stays, minimised" \
  equals "$(drv taskbar)" "updater iconic"
drv restoreapp
check "taskbar button: the main window comes back" drv wait "$main_title" 5000
drv click "$main_title" "終了"
upd_pid=$first
wait_exit
check "exit button ends with 0" equals "$code" "0"
check "exit button wrote nothing" equals "$(ls -A "$game" | wc -l)" "3"

# ---- No record: the install folder dialog, the directory chooser, the record written. ----
reg_clear
game=$(new_game chosen)
mkdir -p "$work/tree/a/b/c" "$work/tree/a/b/d"  # for the chooser's folder tree
touch "$work/tree/a/b/file"
start_updater
check "install folder dialog shown" drv wait "$dialog_title"
check "main window not shown before a folder is known" absent "$(drv windows | grep -x "$main_title")"
dialog_layout=$(drv dump "$dialog_title")
check "dialog client size 418x122" equals "$(echo "$dialog_layout" | grep '^client')" "client 418 122"
check "dialog: fixed frame without minimise or maximise box" \
  equals "$(echo "$dialog_layout" | grep '^frame')" "frame fixed"
screenshot install-folder-dialog.png "$dialog_title"
# Return presses the focused button, the first one when the dialog comes up.
drv key "$dialog_title" 13
check "Return on the dialog's first button opens the directory chooser" drv wait "$chooser_title"
screenshot directory-chooser.png "$chooser_title"
# The folder tree: the working directory's folders from the drive's root down, each open and one
# step further in than its parent, the working directory selected, then its subfolders one step
# further still. Each entry's item data holds its depth, plus 65536 when the folder is open.
tree() {  # the chooser's folder tree, one entry a line: "DEPTH open|closed [*] NAME"
  drv items "$chooser_title" 101 | awk '{ printf "%d %s%s", $1 % 65536, ($1 >= 65536 ? "open" : "closed"),
    ($2 == "*" ? " *" : ""); $1 = $2 = ""; print " " substr($0, 3) }'
}
path_box() { drv dump "$chooser_title" | sed -n 's/^child Edit 100 [a-z]* [-0-9]* [-0-9]* [-0-9]* [-0-9]* //p'; }
shows() {  # shows PATH: the chooser's path box comes to read PATH (a Windows path)
  local _
  for _ in $(seq 50); do [ "$(path_box)" = "$1" ] && return 0; sleep 0.1; done
  equals "$(path_box)" "$1"
}
open_entry() {  # open_entry NAME: double-clicks the tree's entry NAME
  drv open "$chooser_title" 101 "$(($(tree | grep -n -m1 " $1\$" | cut -d: -f1) - 1))"
}
check "chooser starts in the working directory" shows "$(winpath "$work")"
check "folder tree: root, the path's folders open and the working one selected, its subfolders" \
  equals "$(tree | grep -v ' closed '; tree | grep ' closed ' | grep -v '^3 closed '; tree | grep -x '3 closed tree')" \
  "0 open z:\\
1 open tmp
2 open * ${work##*/}
3 closed tree"
open_entry tree
check "double click on a subfolder moves there" shows "$(winpath "$work/tree")"
open_entry a
shows "$(winpath "$work/tree/a")" >/dev/null
open_entry b
check "double click again, one level deeper" shows "$(winpath "$work/tree/a/b")"
check "folder tree of a deeper folder" equals "$(tree | tail -n 5)" "3 open tree
4 open a
5 open * b
6 closed c
6 closed d"
# Return in the tree opens the selected entry: Tab from the path box, Up to the parent, Return.
drv key "$chooser_title" 9 && drv key "$chooser_title" 38 && drv key "$chooser_title" 13
check "Return on an entry of the tree moves there" shows "$(winpath "$work/tree/a")"
open_entry "z:\\\\"
check "the root entry moves to the drive's root" shows "z:\\"
check "folder tree at the root: the root, then its folders one step in" \
  equals "$(tree | head -n 1; tree | sed 1d | grep -vc '^1 closed ')" "0 open * z:\\
0"
drv key "$chooser_title" 9  # the focus on to the drive list: OK (pressed below) accepts the path box
# A folder without the marker: nothing recorded, the dialog stays.
drv settext "$chooser_title" 100 "$(winpath "$work")" && drv press "$chooser_title" 1
drv gone "$chooser_title" >/dev/null
sleep 0.5
check "folder without the marker: dialog stays" drv wait "$dialog_title" 1000
check "folder without the marker: nothing recorded" equals "$(reg_game_dir)" "absent"
# A missing folder: the confirmation, with はい(&Y) (the default) and いいえ(&N) and the
# question icon. いいえ, Esc and the close box each go back to the chooser and create nothing.
ask_create() {  # ask_create PATH: types PATH into the chooser and presses OK; the box comes up
  drv settext "$chooser_title" 100 "$(winpath "$1")" && drv press "$chooser_title" 1
  drv wait "確認"
}
back_in_chooser() {  # the confirmation is gone and the chooser takes input again
  drv gone "確認" 5000 >/dev/null && equals "$(drv dump "$chooser_title" | grep '^frame')" "frame fixed"
}
drv click "$dialog_title" "インストール先の指定"
drv wait "$chooser_title" >/dev/null
check "missing folder asks to create it" ask_create "$work/not-there"
check "confirmation text" equals "$(drv text "確認" | grep -v '^$')" \
  "指定されたディレクトリが存在しません。作成しますか？"
confirm=$(drv dump "確認")
check "confirmation buttons: はい(&Y), the default, and いいえ(&N)" equals \
  "$(echo "$confirm" | awk '/^default/; /^child Button/ {print $3, $NF}')" "default 6
6 はい(&Y)
7 いいえ(&N)"
check "confirmation: the question icon" equals "$(drv icon "確認")" question
# The frame line of a window's dump, asked again for up to 5 s while the window is not found
# (a dump taken while the window is being laid out can come back empty on a loaded machine).
frame_of() {  # frame_of TITLE
  local t=50 frame=""
  while ((t-- > 0)); do
    frame=$(drv dump "$1" | grep '^frame')
    [ -n "$frame" ] && break
    sleep 0.1
  done
  echo "$frame"
}
check "confirmation: the chooser takes no input meanwhile" equals \
  "$(frame_of "$chooser_title")" "frame fixed disabled"
screenshot create-confirmation.png "確認"
asked=0
for answer in "いいえ(&N):press 7" "Esc:key 27" "the close box:closebox"; do
  ((asked)) && ask_create "$work/not-there" >/dev/null
  asked=1
  read -r -a command <<<"${answer#*:}"  # the driver's verb and its arguments
  drv "${command[0]}" "確認" "${command[@]:1}"
  check "${answer%%:*} on the confirmation returns to the chooser" back_in_chooser
  check "${answer%%:*} on the confirmation creates nothing" absent "$work/not-there"
done
# Enter answers はい(&Y): the folder is made; without the marker nothing is recorded.
ask_create "$work/made/here" >/dev/null
drv key "確認" 13
check "Enter on the confirmation closes it and the chooser" drv gone "$chooser_title" 5000
check "Enter on the confirmation creates the folder with its parents" test -d "$work/made/here"
check "a created folder is not the game's: nothing recorded" equals "$(reg_game_dir)" "absent"
check "a created folder is not the game's: the dialog stays" drv wait "$dialog_title" 1000
drv click "$dialog_title" "インストール先の指定"
drv wait "$chooser_title" >/dev/null
# The game folder: recorded with its trailing backslash; the main window follows.
drv settext "$chooser_title" 100 "$(winpath "$game")" && drv press "$chooser_title" 1
check "main window shown after the folder was chosen" drv wait "$main_title"
check "record written with a trailing backslash" equals "$(reg_game_dir)" "$(winpath "$game")\\"
drv click "$main_title" "終了"
wait_exit
check "exit code 0" equals "$code" "0"

# ---- No record, dialog left with its exit button: the program ends, nothing recorded. ----
reg_clear
start_updater
drv wait "$dialog_title" >/dev/null
drv click "$dialog_title" "終了"
wait_exit
check "leaving the dialog ends the program with 0" equals "$code" "0"
check "leaving the dialog records nothing" equals "$(reg_game_dir)" "absent"

# ---- Started minimised: only the taskbar button; the folder check waits for the restore. ----
reg_clear
(cd "$work" && exec "$wine64" start /min /wait /unix "$exe" >/dev/null 2>&1) &
upd_pid=$!
for _ in $(seq 600); do [ -n "$(drv taskbar)" ] && break; sleep 0.1; done
sleep 1
check "minimised start: only the application's taskbar button, minimised" \
  equals "$(drv taskbar)" "updater iconic"
check "minimised start: no window before the restore" equals "$(drv windows)" ""
drv restoreapp
check "minimised start: the restore brings the dialog" drv wait "$dialog_title"
check "the dialog has no taskbar button of its own" equals "$(drv taskbar)" "updater"
drv click "$dialog_title" "終了"
wait_exit
check "minimised start: exit code 0" equals "$code" "0"

# ---- Registry value types. ----
# REG_EXPAND_SZ is read unexpanded: the files go into a folder literally named %UPDX%, which
# holds the game (a recorded folder without the marker file asks for the folder again).
game=$(new_game expand)
mkdir -p "$game/%UPDX%"
echo marker >"$game/%UPDX%/zk_data.zvk"
reg_import "$(reg_hex_line 2 "$(winpath "$game")\\%UPDX%\\")"
export UPDX=expanded
start_updater
drv wait "$main_title" >/dev/null
# Return on the main window's focused first button starts the update.
drv key "$main_title" 13
check "Return on the main window's first button starts the update" drv wait "情報" 30000
drv press "情報" 1
wait_exit
check "REG_EXPAND_SZ: exit code 0" equals "$code" "0"
check "REG_EXPAND_SZ read unexpanded" same_as_samples "$game/%UPDX%"
unset UPDX
# An embedded NUL cuts the text: the files go into the folder before it.
game=$(new_game nul)
reg_import "$(reg_hex_line 1 "$(winpath "$game")\\\\0junk")"
start_updater
drv wait "$main_title" >/dev/null
drv clickwait "$main_title" "アップデート開始" "情報" 30000 >/dev/null
drv press "情報" 1
wait_exit
check "embedded NUL: exit code 0" equals "$code" "0"
check "embedded NUL: text cut at the NUL" same_as_samples "$game"
# Empty data reads as "" whatever the type: the dialog comes up.
for line in '"GameDir"=""' '"GameDir"=hex(4):'; do
  reg_import "$line"
  start_updater
  check "empty data ($line) reads as empty: dialog" drv wait "$dialog_title"
  drv click "$dialog_title" "終了"
  wait_exit
check "empty data ($line): exit code 0" equals "$code" "0"
done
# REG_DWORD with data: the error display (titled with the application title "updater"), then the dialog.
reg_import '"GameDir"=dword:00000001'
start_updater
check "REG_DWORD: error display" drv wait "updater"
check "REG_DWORD: error text with its period" equals "$(drv text "updater" | grep -v '^$')" \
  "'GameDir' のデータ型が不正です."
screenshot error-display.png "updater"
drv press "updater" 1
check "REG_DWORD: the dialog follows" drv wait "$dialog_title"
drv click "$dialog_title" "終了"
# The second read fails the same way; then the main window is usable without a folder.
drv wait "updater" >/dev/null && drv press "updater" 1
drv wait "$main_title" >/dev/null
drv click "$main_title" "終了"
wait_exit
check "REG_DWORD: exit code 0" equals "$code" "0"

# ---- Changed copies of the updater (tests/tools/damage_updater.py, one byte changed in place):
# a payload that decodes cleanly into the wrong bytes, or a damaged digest record, is refused with
# the corrupt-payload message and the folder left as it was; so is a copy whose record is gone
# (alone, and with a changed literal): nothing is installed unchecked. PAYLOADTOOL: a Linux
# build's payloadtool.
payloadtool=${PAYLOADTOOL:-$repo/build/linux/tools/payloadtool}
shipped=$exe
for change in "literal:DAT2 の圧縮データが壊れています." "record-magic:DIGESTS の圧縮データが壊れています." \
  "no-record:DIGESTS の圧縮データが壊れています." \
  "no-record+literal:DIGESTS の圧縮データが壊れています."; do
  kind=${change%%:*} text=${change#*:}
  mkdir -p "$work/$kind"
  exe=$work/$kind/updater.exe
  if ! python3 "$repo/tests/tools/damage_updater.py" "$payloadtool" "$shipped" "$exe" "$kind"; then
    check "$kind: a changed copy made" false
    continue
  fi
  game=$(new_game "$kind")
  echo "old data" >"$game/zk_data2.zvk"
  before=$(cd "$game" && sha256sum zk_data.zvk zk_data2.zvk)
  wine reg add "$section" /v GameDir /t REG_SZ /d "$(winpath "$game")\\" /f >/dev/null 2>&1
  start_updater
  drv wait "$main_title" >/dev/null
  drv click "$main_title" "アップデート開始"
  check "$kind: error display" drv wait "updater" 30000
  check "$kind: error text" equals "$(drv text "updater" | grep -v '^$')" "$text"
  check "$kind: no completion message" absent "$(drv windows | grep -x "情報")"
  drv press "updater" 1
  drv gone "updater" 10000 >/dev/null
  drv post "$main_title" 16  # WM_CLOSE: the stopped window's only way out
  wait_exit 30
  check "$kind: exit code 0" equals "$code" "0"
  check "$kind: the folder as it was" equals "$(cd "$game" && ls -A | sort | tr '\n' ' ')" \
    "zk_data.zvk zk_data2.zvk "
  check "$kind: the files as they were" equals "$(cd "$game" && sha256sum zk_data.zvk zk_data2.zvk)" \
    "$before"
done
exe=$shipped

# ---- Another user's files under our names. Wine gives a file of another Unix user another
# owner (needs root to hand them over): a commit record naming a staged file of theirs is not
# rolled forward; the update is refused naming the record's target, nothing of theirs is
# installed, moved or removed.
if [ "$(id -u)" = 0 ]; then
  game=$(new_game foreign)
  echo "old data" >"$game/zk_data2.zvk"
  staged=.zk_data2.zvk.0123456789abcdef.tmp
  echo "their bytes" >"$game/$staged"
  printf 'staged-files commit 1\nzk_data2.zvk %s -\nend\n' "$staged" >"$game/.zk_data2.zvk.commit"
  chown 4242:4242 "$game/$staged" "$game/.zk_data2.zvk.commit"
  chmod 1777 "$game"
  listing() { (cd "$game" && ls -A | sort | tr '\n' ' ' && sha256sum zk_data2.zvk "$staged"); }
  before=$(listing)
  wine reg add "$section" /v GameDir /t REG_SZ /d "$(winpath "$game")\\" /f >/dev/null 2>&1
  start_updater
  drv wait "$main_title" >/dev/null
  drv click "$main_title" "アップデート開始"
  check "another user's record: error display" drv wait "updater" 30000
  check "another user's record: the target named" equals "$(drv text "updater" | grep -v '^$')" \
    "ファイル $(winpath "$game")\\zk_data2.zvk を作成できません."
  drv press "updater" 1
  drv gone "updater" 10000 >/dev/null
  drv post "$main_title" 16  # WM_CLOSE
  wait_exit 30
  check "another user's record: exit code 0" equals "$code" "0"
  check "another user's record: their files left, nothing installed" equals "$(listing)" "$before"
  # The same two files handed to this user: the record is ours, recovery rolls it forward and the
  # update goes through.
  chown 0:0 "$game/$staged" "$game/.zk_data2.zvk.commit"
  start_updater
  drv wait "$main_title" >/dev/null
  drv clickwait "$main_title" "アップデート開始" "情報" 30000 >/dev/null
  check "our own record: completion text" equals "$(drv text "情報" | grep -v '^$')" \
    "アップデート完了しました"
  drv press "情報" 1
  wait_exit
  check "our own record: exit code 0" equals "$code" "0"
  check "our own record: both files new" same_as_samples "$game"
  check "our own record: nothing of it left" equals "$(cd "$game" && ls -A | sort | tr '\n' ' ')" \
    "zk_data.zvk zk_data2.zvk zk_ogg2.zvk "
fi

echo "passed $passed, failed $failed; screenshots in $artifacts"
[ "$failed" -eq 0 ]
