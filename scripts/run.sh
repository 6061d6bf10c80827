#!/usr/bin/env bash
# Sets everything up, builds the Linux updater and runs it.
#
# With no game installed there is nothing to update, so by default this prepares a demo game
# folder (~/UpdaterDemoGame, holding the game's main archive "zk_data.zvk") and clears the
# updater's record, so the whole flow can be tried: the install folder dialog comes up first;
# point it at ~/UpdaterDemoGame; the main window follows; "アップデート開始" writes
# zk_data2.zvk and zk_ogg2.zvk there. Options:
#   --keep-record   leave an existing install folder record as it is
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

bash scripts/setup.sh linux
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target updater

exe=build/linux/updater
config="${XDG_CONFIG_HOME:-$HOME/.config}"
if [ "$demo" = 1 ]; then
  mkdir -p "$HOME/UpdaterDemoGame"
  [ -f "$HOME/UpdaterDemoGame/zk_data.zvk" ] || printf 'demo game archive\n' >"$HOME/UpdaterDemoGame/zk_data.zvk"
  echo "Demo game folder: $HOME/UpdaterDemoGame (choose it in the install folder dialog)"
fi
if [ "$keep_record" = 0 ] && [ -f "$config/QUILBO.ini" ]; then
  mv "$config/QUILBO.ini" "$config/QUILBO.ini.bak"
  echo "Moved the old record aside to $config/QUILBO.ini.bak"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe"
fi
echo "No display: running under Xvfb and taking a screenshot."
mkdir -p build/artifacts
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" & pid=$!
  sleep 3
  import -window root "$2" || true
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true' _ "$exe" build/artifacts/run-first-window.png
echo "Screenshot: build/artifacts/run-first-window.png"
