#!/usr/bin/env bash
# The windows of the Windows updater at 96, 120, 144 and 192 DPI, under Wine (+ Xvfb): the
# main window, the install folder dialog, the directory chooser and the create confirmation are
# each laid out from their 96-DPI figures times dpi/96, fonts included (tests/wine/layout_check.py
# says what is checked), and at 96 DPI they are those figures exactly. Wine takes its DPI from
# the prefix's registry (HKCU\Control Panel\Desktop, LogPixels), read when a program starts.
# Then, at 96 DPI, the chooser and the confirmation are sent WM_DPICHANGED for 192 DPI, as when
# the window is moved to such a monitor: laid out as at 192 DPI, and back at 96 as before.
#
# Usage: tests/wine/dpi_layout_test.sh UPDATER_EXE [ARTIFACT_DIR]
#   UPDATER_EXE   the i686 or x86_64 updater.exe
#   ARTIFACT_DIR  where the screenshots go, named like main-window-192dpi.png (default: <exe
#                 folder>/artifacts/dpi)
#   WINE_DRIVER   the driver, of either architecture (default: wine_driver.exe beside the updater)
#   DPIS          the DPIs to try (default: 96 120 144 192; 96 comes first, as the others are
#                 measured against it)
# Builds nothing. Uses a fresh Wine prefix and Xvfb display (wine_session.sh), with a screen
# large enough for the main window at 192 DPI. Exit code 0 when every check passed.
set -uo pipefail

exe=$(realpath "$1")
artifacts=$(realpath -m "${2:-$(dirname "$exe")/artifacts/dpi}")
driver=$(realpath "${WINE_DRIVER:-$(dirname "$exe")/wine_driver.exe}")
repo=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$artifacts"

export XVFB_SCREEN=2560x1600x24 WINE_DESKTOP=2400x1500
. "$(dirname "$0")/wine_session.sh"

. "$repo/tests/checks.sh"

main_title="アップデーター"
dialog_title="インストール先を指定してください"
chooser_title="ディレクトリの選択"
confirm_title="確認"
section='HKCU\Software\QUILBO\Q7_FENRO'

# The 96-DPI figures of each window, as layout_check.py reads them (tab-separated).
figures() { printf '%s\n' "$@" | tr ' ' '\t' >"$work/$name.figures"; }
name=main-window figures "100 8 8 512 193" "101 8 216 113 33" "102 432 216 83 33"
name=install-folder-dialog figures "client 418 122" "102 16 72 169 33" "103 320 72 81 33"
name=directory-chooser figures "client 459 298" \
  "ディレクトリ名(&N): 11 11 280 16" "100 11 28 438 21" "ディレクトリ(&D): 11 60 210 16" \
  "101 11 77 214 158" "ファイル(&F):_(*.*) 235 60 214 16" "102 235 77 214 158" \
  "ドライブ(&R): 11 242 210 16" "103 11 259 214 21" "1 235 259 67 26" "2 308 259 74 26" \
  "104 389 259 60 26"
sed -i 's/_/ /' "$work/directory-chooser.figures"
name=create-confirmation figures "20 12 - 32 32" "6 - - 75 23" "7 - - 75 23"

laid_out() {  # laid_out NAME TITLE DPI [--children]: the window's dump against NAME's figures
  drv dump "$2" >"$work/$1-$3.dump"
  python3 "$repo/tests/wine/layout_check.py" "$3" "$work/$1.figures" "$work/$1.ink" "${@:4}" \
    <"$work/$1-$3.dump"
}
screenshot() {  # screenshot NAME TITLE DPI: the window's outer rectangle from the screen
  local geo
  geo=$(drv dump "$2" | awk '/^window/ {print $4 "x" $5 "+" $2 "+" $3}')
  import -display "$DISPLAY" -window root -crop "$geo" +repage "$artifacts/$1-$3dpi.png" 2>/dev/null
}
looked_at() {  # looked_at NAME TITLE DPI: checked and photographed
  check "$1 at $3 DPI" laid_out "$@"
  screenshot "$@"
}
wait_exit() {
  local t=150
  while kill -0 "$upd_pid" 2>/dev/null && ((t-- > 0)); do sleep 0.1; done
  kill -0 "$upd_pid" 2>/dev/null && return 1
  wait "$upd_pid"
}

prepare_prefix
game="$work/game"
mkdir -p "$game"
echo marker >"$game/zk_data.zvk"

for dpi in ${DPIS:-96 120 144 192}; do
  echo "--- $dpi DPI"
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1
  wineserver -w
  # No record: the install folder dialog, the chooser from it, the confirmation from that.
  wine reg delete "$section" /f >/dev/null 2>&1
  start_updater
  drv wait "$dialog_title" >/dev/null
  looked_at install-folder-dialog "$dialog_title" "$dpi"
  drv click "$dialog_title" "インストール先の指定"
  drv wait "$chooser_title" >/dev/null
  looked_at directory-chooser "$chooser_title" "$dpi"
  drv settext "$chooser_title" 100 "$(winpath "$work/not-there")"
  drv press "$chooser_title" 1
  drv wait "$confirm_title" >/dev/null
  looked_at create-confirmation "$confirm_title" "$dpi"
  if [ "$dpi" = 96 ]; then
    # Moved to a monitor of 192 DPI and back.
    for to in 192 96; do
      drv dpichange "$confirm_title" "$to" "$((192 * 96 / to))"
      check "create-confirmation after WM_DPICHANGED to $to DPI" \
        laid_out create-confirmation "$confirm_title" "$to" --children
    done
  fi
  drv press "$confirm_title" 7
  drv gone "$confirm_title" 5000 >/dev/null
  if [ "$dpi" = 96 ]; then
    for to in 192 96; do
      drv dpichange "$chooser_title" "$to" "$((192 * 96 / to))"
      check "directory-chooser after WM_DPICHANGED to $to DPI" \
        laid_out directory-chooser "$chooser_title" "$to" --children
    done
  fi
  drv press "$chooser_title" 2
  drv gone "$chooser_title" 5000 >/dev/null
  drv click "$dialog_title" "終了"
  check "no record at $dpi DPI: the program ends" wait_exit
  # A record: the main window.
  wine reg add "$section" /v GameDir /t REG_SZ /d "$(winpath "$game")\\" /f >/dev/null 2>&1
  start_updater
  drv wait "$main_title" >/dev/null
  looked_at main-window "$main_title" "$dpi"
  drv click "$main_title" "終了"
  check "main window at $dpi DPI: the program ends" wait_exit
done

echo "passed $passed, failed $failed; screenshots in $artifacts"
[ "$failed" -eq 0 ]
