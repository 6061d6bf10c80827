#!/usr/bin/env bash
# scripts/xvfb_display.sh: runs that start at once never share a display. Four runs begin their
# search at the same number (RANDOM seeded alike); each must end up with a display whose lock
# names its own server, all four different.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for i in 1 2 3 4; do
  (
    # shellcheck source=SCRIPTDIR/../../scripts/xvfb_display.sh
    . "$here/../../scripts/xvfb_display.sh"
    RANDOM=7  # the same first number for every run
    if start_xvfb "$work/xvfb$i.log"; then
      owner=$(tr -d ' \n' <"/tmp/.X${DISPLAY#:}-lock")
      echo "$DISPLAY $xvfb_pid $owner" >"$work/run$i"
      sleep 2  # hold the display while the others look for theirs
      kill "$xvfb_pid"
      wait "$xvfb_pid" 2>/dev/null
    else
      echo "none" >"$work/run$i"
    fi
  ) &
done
wait

failures=0
for i in 1 2 3 4; do
  read -r display pid owner <"$work/run$i"
  echo "run $i: display $display, server $pid, lock held by ${owner:-}"
  if [ "$display" = none ] || [ "$pid" != "$owner" ]; then
    echo "FAIL: run $i does not hold its display"
    failures=$((failures + 1))
  fi
done
shared=$(cut -d' ' -f1 "$work"/run? | sort | uniq -d)
[ -z "$shared" ] || { echo "FAIL: display shared: $shared"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "xvfb display test: passed"
