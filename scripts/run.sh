#!/usr/bin/env bash
# Sets everything up, builds the Linux updater and runs it.
#
# With no game installed there is nothing to update, so by default this prepares a demo game
# folder (~/UpdaterDemoGame, holding the game's main archive "zk_data.zvk") and moves the
# updater's record aside for the run (it is put back when the run ends), so the whole flow can
# be tried: the install folder dialog comes up first; point it at ~/UpdaterDemoGame; the main
# window follows; "アップデート開始" writes zk_data2.zvk and zk_ogg2.zvk there. Options:
#   --keep-record   run with the install folder record as it is
#   --no-demo       do not create the demo folder
# Without a display (no DISPLAY or WAYLAND_DISPLAY) it runs under Xvfb for a few seconds and
# saves a screenshot to build/artifacts/run-first-window.png instead.
set -euo pipefail
cd "$(dirname "$0")/.."
keep_record=0; demo=1
for a in "$@"; do
  case "$a" in
    --keep-record) keep_record=1 ;;
    --no-demo) demo=0 ;;
    *) echo "usage: $0 [--keep-record] [--no-demo]" >&2; exit 2 ;;
  esac
done

# UPDATER_RUN_EXE runs that program instead of building the updater (the script's own test).
exe="${UPDATER_RUN_EXE:-}"
if [ -z "$exe" ]; then
  bash scripts/setup.sh linux
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j "$(nproc)" --target updater
  exe=build/linux/updater
fi
# Where the updater keeps its record: $XDG_CONFIG_HOME when it is an absolute path.
config="$HOME/.config"
case "${XDG_CONFIG_HOME:-}" in /*) config=$XDG_CONFIG_HOME ;; esac
if [ "$demo" = 1 ]; then
  mkdir -p "$HOME/UpdaterDemoGame"
  [ -f "$HOME/UpdaterDemoGame/zk_data.zvk" ] || printf 'demo game archive\n' >"$HOME/UpdaterDemoGame/zk_data.zvk"
  echo "Demo game folder: $HOME/UpdaterDemoGame (choose it in the install folder dialog)"
fi

# The user's own record is moved aside to QUILBO.ini.bak for the run and put back when this
# script ends, however it ends short of SIGKILL; the record the demo run writes is dropped then.
# A QUILBO.ini.bak already there is the user's record that a run killed outright left aside:
# it is never overwritten, and the record found in place is kept under a fresh name instead.
record="$config/QUILBO.ini"
aside="$config/QUILBO.ini.bak"
put_back() {
  if [ -f "$aside" ]; then
    mv -f "$aside" "$record" && echo "Put your record back in $record"
  fi
}
if [ "$keep_record" = 0 ]; then
  if [ -f "$aside" ] && [ -f "$record" ]; then
    kept=$(mktemp "$config/QUILBO.ini.found.XXXXXX")
    mv -f "$record" "$kept"
    echo "Kept the record found in place as $kept; yours is in $aside"
  elif [ -f "$record" ]; then
    mv "$record" "$aside"
    echo "Moved your record aside to $aside for this run"
  fi
  trap put_back EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$exe"
  exit
fi
echo "No display: running under Xvfb and taking a screenshot."
mkdir -p build/artifacts
# shellcheck source=SCRIPTDIR/xvfb_display.sh
. scripts/xvfb_display.sh
xvfb_log=$(mktemp)
start_xvfb "$xvfb_log" || { echo "Xvfb did not start: $(cat "$xvfb_log")" >&2; exit 1; }
"$exe" &
pid=$!
sleep 3
import -window root build/artifacts/run-first-window.png || true
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
kill "$xvfb_pid" || true
wait "$xvfb_pid" 2>/dev/null || true
rm -f "$xvfb_log"
echo "Screenshot: build/artifacts/run-first-window.png"
