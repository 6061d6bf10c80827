# shellcheck shell=bash
# Sourced, not run: start_xvfb, the one way the scripts and tests take a virtual X display.
#
# start_xvfb LOG: starts Xvfb (XVFB_SCREEN, default 1024x768x24) on a display number of its own
# and exports DISPLAY;
# sets xvfb_pid (the caller stops it). Xvfb's output goes to LOG. Returns 1 when no display
# could be had.
#
# Each number is tried by giving it to Xvfb, which takes it with the lock file /tmp/.X<n>-lock
# or fails: two runs at once never share a display, and no Xvfb is left searching for a free
# number by itself (which may remove the socket of a display that another run holds without a
# lock). The first number tried is random, well away from :0 and the numbers other tools pick
# first, so concurrent runs seldom even try the same one.

xvfb_pid=""

start_xvfb() {
  local log=$1 first n
  first=$((200 + RANDOM % 100))
  for n in $(seq "$first" 400); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    # -noreset: the server must not restart (and refuse connections) when its last client goes.
    Xvfb ":$n" -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp -noreset >"$log" 2>&1 &
    xvfb_pid=$!
    # Ours once the lock names our server and its socket is there. A socket alone proves
    # nothing: it may be the server of a run that took the number a moment earlier, while ours
    # has yet to find the lock and exit.
    for _ in $(seq 100); do
      if [[ -e /tmp/.X11-unix/X$n && $(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null) == "$xvfb_pid" ]] &&
        kill -0 "$xvfb_pid" 2>/dev/null; then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    # Another run took this number first (Xvfb found its lock) or the server died: next one.
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  done
  return 1
}
