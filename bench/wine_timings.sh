#!/usr/bin/env bash
# Times the Windows updater under Wine, as a user meets it: from the start to the main window,
# from the click on "アップデート開始" to the "情報" box, and from OK on it to the end of the
# process. One run in the fresh prefix first (reported apart: Wine sets things up on first use),
# then RUNS timed runs; prints each and the medians.
#
# Usage: bench/wine_timings.sh UPDATER_EXE [RUNS]    (default 5 runs)
#   WINE_DRIVER           the driver (default: wine_driver.exe beside the updater)
#   WINE_VIRTUAL_DESKTOP  0: no virtual desktop, each window an X window of its own
# The start is timed by the driver polling for the window every 50 ms, the exit from the moment
# the driver has posted OK.
set -uo pipefail
exe=$(realpath "$1")
runs=${2:-5}
driver=$(realpath "${WINE_DRIVER:-$(dirname "$exe")/wine_driver.exe}")
. "$(dirname "$0")/../tests/wine/wine_session.sh"
prepare_prefix

game="$work/game"
mkdir -p "$game"
echo marker >"$game/zk_data.zvk"
wine reg add 'HKCU\Software\QUILBO\Q7_FENRO' /v GameDir /t REG_SZ /d "$(winpath "$game")\\" \
  /f >/dev/null 2>&1
now_ms() { echo $(($(date +%s%N) / 1000000)); }

one_run() {  # prints: start-to-window click-to-box OK-to-exit, in ms
  local t0 t1 click t2 t3
  t0=$(now_ms)
  start_updater
  drv wait "アップデーター" >/dev/null || { echo "no main window" >&2; exit 1; }
  t1=$(now_ms)
  click=$(drv clickwait "アップデーター" "アップデート開始" "情報" 30000) ||
    { echo "no information box" >&2; exit 1; }
  drv press "情報" 1
  t2=$(now_ms)
  wait "$upd_pid"
  t3=$(now_ms)
  rm -f "$game/zk_data2.zvk" "$game/zk_ogg2.zvk"
  echo "$((t1 - t0)) $click $((t3 - t2))"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

first=$(one_run) || exit 1
echo "first run in the fresh prefix (ms): $first"
results=()
for i in $(seq "$runs"); do
  results+=("$(one_run)") || exit 1
  echo "run $i (ms): ${results[-1]}"
done
for col in 1 2 3; do
  name=$(echo "start-to-main-window click-to-information-box OK-to-exit" | cut -d' ' -f"$col")
  echo "median $name: $(printf '%s\n' "${results[@]}" | cut -d' ' -f"$col" | median) ms"
done
