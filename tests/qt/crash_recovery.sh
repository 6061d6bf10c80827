#!/usr/bin/env bash
# Crash recovery of the real updater on a virtual X display.
#
#   crash_recovery.sh UPDATER DAT2_SOURCE OGG2_SOURCE RUNS
#
# UPDATER carries large payloads that decode to DAT2_SOURCE and OGG2_SOURCE. Each run starts
# from a game folder holding old copies of both files, presses the update button, and kills
# the updater with SIGKILL at a random moment between the click and the end of the update
# (measured by a first, uninterrupted run): odd runs anywhere in it, even runs in its last
# third, where the staged files are flushed and the targets replaced; every third run instead
# just after the completion box shows, while the old files' backups and the commit record may
# still be being removed behind it (that run must end new). The next start must leave both files
# old or both new, byte for byte, with nothing but the game's three files in the folder; a start
# shows no error. Prints how the runs ended.
set -euo pipefail

updater=$1 dat2_source=$2 ogg2_source=$3 runs=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/crash_recovery.XXXXXX")
source "$(dirname "$0")/xvfb_session.sh"

head -c 3000000 /dev/urandom >"$work/old_dat2"
head -c 2000000 /dev/urandom >"$work/old_ogg2"

# A fresh game folder with the old files, recorded as the install folder.
new_game() {
  game=$work/game$1
  mkdir -p "$game"
  echo "the game's main archive" >"$game/zk_data.zvk"
  cp "$work/old_dat2" "$game/zk_data2.zvk"
  cp "$work/old_ogg2" "$game/zk_ogg2.zvk"
  printf '[Q7_FENRO]\nGameDir="%s/"\n' "$game" >"$XDG_CONFIG_HOME/QUILBO.ini"
}

# Starts the updater and waits for its main window; by then the start's recovery has run.
start() {
  "$updater" >>"$work/updater.log" 2>&1 &
  app_pid=$!
  wait_window "アップデーター" >/dev/null
  if xdotool search --onlyvisible --name "^updater_crash_test\$" >/dev/null 2>&1; then
    fail "a start showed an error"
  fi
}

kill_now() {
  kill -9 "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

# "old", "new", or what is wrong with the folder.
folder_state() {
  local extra
  extra=$(ls -A "$game" | grep -vxF -e zk_data.zvk -e zk_data2.zvk -e zk_ogg2.zvk || true)
  if [[ -n $extra ]]; then echo "left over: $extra"; return; fi
  if cmp -s "$game/zk_data2.zvk" "$work/old_dat2" && cmp -s "$game/zk_ogg2.zvk" "$work/old_ogg2"; then
    echo old
  elif cmp -s "$game/zk_data2.zvk" "$dat2_source" && cmp -s "$game/zk_ogg2.zvk" "$ogg2_source"; then
    echo new
  else
    echo "mixed: $(ls -l "$game" | tr '\n' ' ')"
  fi
}

# Run 0: the whole update, timed from the click to the completion box.
new_game 0
start
t0=$(date +%s%N)
click_button "アップデーター" "アップデート開始"
for _ in $(seq 600); do
  xdotool search --onlyvisible --name "^情報\$" >/dev/null 2>&1 && break
  sleep 0.05
done
t1=$(date +%s%N)
xdotool search --onlyvisible --name "^情報\$" >/dev/null 2>&1 || fail "the update did not finish"
kill_now
[[ $(folder_state) == new ]] || fail "uninterrupted update: $(folder_state)"
span_ms=$(((t1 - t0) / 1000000))
echo "an uninterrupted update takes ${span_ms} ms from the click to the completion box"

declare -A outcomes=([old]=0 [new]=0)
for run in $(seq 1 "$runs"); do
  new_game "$run"
  start
  if ((run % 3 == 0)); then
    # Just after the completion box appears: the update is decided, only its clean-up may remain.
    click_button "アップデーター" "アップデート開始"
    for _ in $(seq 1200); do
      xdotool search --onlyvisible --name "^情報\$" >/dev/null 2>&1 && break
      sleep 0.01
    done
    kill_now
    start  # the next start
    state=$(folder_state)
    kill_now
    echo "run $run: killed as the completion box showed: $state"
    [[ $state == new ]] || fail "run $run: killed after the completion box showed: $state"
    outcomes[$state]=$((outcomes[$state] + 1))
    continue
  fi
  if ((run % 2)); then
    delay_ms=$((RANDOM % (span_ms + 1)))
  else
    delay_ms=$((span_ms * 2 / 3 + RANDOM % (span_ms / 3 + 1)))
  fi
  click_button "アップデーター" "アップデート開始"
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill_now
  start  # the next start
  state=$(folder_state)
  kill_now
  echo "run $run: killed ${delay_ms} ms after the click: $state"
  [[ $state == old || $state == new ]] || fail "run $run: $state"
  outcomes[$state]=$((outcomes[$state] + 1))
done
echo "PASS: $runs runs killed at random moments: ${outcomes[old]} ended old, ${outcomes[new]} new"
