#!/usr/bin/env bash
# The real Linux updater against changed copies of itself, on a virtual X display: each copy
# has one byte changed in place (tests/tools/damage_updater.py) and is run on a game folder
# holding older files.
#
#   e2e_digest.sh UPDATER PAYLOADTOOL DAT2_SOURCE OGG2_SOURCE
#
# A payload that decodes cleanly into the wrong bytes, a damaged digest record, and a record that
# is gone (alone, or with a changed literal) end in the error box (titled "updater"; its text is
# checked by the app tests and under Wine) with the game folder byte-identical to before. The
# copy that only lost its record's name shows that nothing is installed unchecked.
set -euo pipefail

updater=$1 payloadtool=$2 dat2_source=$3 ogg2_source=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_digest.XXXXXX")
source "$here/xvfb_session.sh"
game=$work/game

printf '[Q7_FENRO]\nGameDir="%s/"\n' "$game" >"$XDG_CONFIG_HOME/QUILBO.ini"

new_game() {
  rm -rf "$game"
  mkdir -p "$game"
  echo "the game's main archive" >"$game/zk_data.zvk"
  echo "old data" >"$game/zk_data2.zvk"
  echo "old ogg" >"$game/zk_ogg2.zvk"
  (cd "$game" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/before"
}

run_case() {  # run_case KIND EXPECTED_TITLE
  local kind=$1 expected=$2 exe=$work/$1/updater
  mkdir -p "$work/$kind"
  python3 "$here/../tools/damage_updater.py" "$payloadtool" "$updater" "$exe" "$kind" ||
    fail "$kind: could not make the copy"
  chmod +x "$exe"
  new_game
  "$exe" >"$work/$kind.log" 2>&1 &
  app_pid=$!
  local main box
  main=$(wait_window "アップデーター")
  click_button "アップデーター" "アップデート開始"
  box=$(wait_window "$expected")
  [[ -z $(find_window "$([[ $expected == 情報 ]] && echo updater || echo 情報)" 5) ]] ||
    fail "$kind: both the error box and the completion box"
  xdotool windowfocus --sync "$box"
  xdotool key Return
  if [[ $expected == updater ]]; then
    # The window stays, its buttons off: the close box ends it.
    python3 "$here/send_close_request.py" "$main"
  fi
  wait_exit
  [[ $status == 0 ]] || fail "$kind: exit code $status"
  if [[ $expected == updater ]]; then
    (cd "$game" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/after"
    cmp -s "$work/before" "$work/after" || fail "$kind: the game folder changed: $(diff "$work/before" "$work/after")"
  else
    cmp "$dat2_source" "$game/zk_data2.zvk" || fail "$kind: zk_data2.zvk differs from its source"
    cmp "$ogg2_source" "$game/zk_ogg2.zvk" || fail "$kind: zk_ogg2.zvk differs from its source"
  fi
  echo "ok: $kind"
}

for kind in literal length record-magic record-truncated record-other no-record \
  no-record+literal; do
  run_case "$kind" updater
done
echo PASS
