# shellcheck shell=bash
# Sourced by the Wine end-to-end tests and the Wine timings: a fresh 64-bit Wine prefix, which
# runs 32-bit programs too (as 64-bit Windows does), on its own Xvfb display, with a virtual
# desktop (WINE_VIRTUAL_DESKTOP=0: none; WINE_DESKTOP its size, default 1024x768, which fits
# the display's XVFB_SCREEN) and Japanese glyphs for Wine's own UI font.
# Each program is started by the Wine loader of its own architecture: Debian's `wine` goes
# through the 32-bit loader first, which costs a second per call once wine32 is installed.
#
# Expects: exe (the updater.exe) and driver (a wine_driver.exe), absolute paths.
# Provides: work (a temporary folder, removed at exit, with the prefix inside), wine (Wine's own
# programs), drv (the driver), winpath, start_updater (sets upd_pid), prepare_prefix.

: "${exe:?}" "${driver:?}"  # set by the script that sources this

# The loaders: Debian keeps them in /usr/lib/wine; elsewhere wine64 and wine are the loaders.
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64) || { echo "no 64-bit Wine loader" >&2; exit 2; }
wine32=/usr/lib/wine/wine
[ -x "$wine32" ] || wine32=$(command -v wine)
pe_machine() {  # the machine field of a PE file's header: 14c (i386) or 8664 (x86-64)
  local at
  at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' ' | sed 's/^0*//'
}
loader_for() {  # the Wine loader that runs the PE file $1
  case "$(pe_machine "$1")" in
    14c) echo "$wine32" ;;
    8664) echo "$wine64" ;;
    *) echo "not an i386 or x86-64 PE file: $1" >&2; return 1 ;;
  esac
}
exe_loader=$(loader_for "$exe") || exit 2
driver_loader=$(loader_for "$driver") || exit 2
echo "updater: $exe ($(pe_machine "$exe")), driver: $driver"
if [ "$exe_loader" = "$wine32" ] || [ "$driver_loader" = "$wine32" ]; then
  "$wine32" --version >/dev/null 2>&1 ||
    { echo "the 32-bit Wine loader $wine32 does not run (scripts/setup.sh windows)" >&2; exit 2; }
fi

work=$(mktemp -d /tmp/updater-wine.XXXXXX)
# WINELOADER: a program that starts one of the other architecture finds that loader from it.
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINELOADER="$wine64" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
wine() { "$wine64" "$@"; }  # Wine's own programs (reg, regedit, start) are 64-bit here

# A display of our own (scripts/xvfb_display.sh: the number is locked, never shared).
# shellcheck source=SCRIPTDIR/../../scripts/xvfb_display.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb_display.sh"
if ! start_xvfb "$work/xvfb.log"; then
  echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  rm -rf "$work"
  exit 2
fi

cleanup() {
  wineserver -k >/dev/null 2>&1
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

drv() { "$driver_loader" "$driver" "$@" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
winpath() { echo "Z:${1//\//\\}"; }  # a Unix path as Wine sees it

# Started from the work folder: a relative target path would land there, not in the caller's.
# Sets upd_pid, read by the script that sources this.
# shellcheck disable=SC2034
start_updater() { (cd "$work" && exec "$exe_loader" "$exe" >/dev/null 2>&1) & upd_pid=$!; }

# Made once and copied: wineboot takes half a minute here, a copy of its prefix under a second.
# WINE_PREFIX_TEMPLATE (default build/wine-prefix-template; "none": a fresh prefix every time)
# is a prefix just booted, remade when Wine's version changes; runs at the same time wait for
# the one that makes it.
wine_template=${WINE_PREFIX_TEMPLATE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/wine-prefix-template}

prepare_prefix() {
  echo "Preparing a Wine prefix in $WINEPREFIX (display $DISPLAY)"
  if [ "$wine_template" = none ]; then
    wine wineboot.exe -i >/dev/null 2>&1
    wineserver -w
  else
    local version
    version=$("$wine64" --version 2>/dev/null)
    mkdir -p "$(dirname "$wine_template")"
    (
      flock 9
      if [ "$(cat "$wine_template/.wine-version" 2>/dev/null)" != "$version" ]; then
        rm -rf "$wine_template"
        WINEPREFIX=$wine_template "$wine64" wineboot.exe -i >/dev/null 2>&1
        WINEPREFIX=$wine_template wineserver -w
        echo "$version" >"$wine_template/.wine-version"
      fi
      cp -a "$wine_template" "$WINEPREFIX"
    ) 9>"$wine_template.lock"
  fi
  # A virtual desktop: Wine draws the window frames itself, as Windows would. Without one each
  # top-level window is an X window of its own, and with no window manager on the display Wine
  # waits 2 s for one whenever it hides a window that it showed.
  if [ "${WINE_VIRTUAL_DESKTOP:-1}" != 0 ]; then
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "${WINE_DESKTOP:-1024x768}" \
      /f >/dev/null 2>&1
  fi
  # Japanese glyphs for Wine's own UI font (title bars, message boxes): link the installed
  # Japanese face to it, as a Japanese Windows links its UI fonts.
  local jp_font face
  jp_font=$(fc-list :lang=ja:style=Regular file 2>/dev/null | grep -i -m1 'ipagp\|gothic' |
    sed 's/:.*//')
  if [ -n "$jp_font" ]; then
    for face in Tahoma "MS Shell Dlg" "Microsoft Sans Serif"; do
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
        /v "$face" /t REG_MULTI_SZ /d "$(basename "$jp_font")" /f >/dev/null 2>&1
    done
  fi
  wineserver -k >/dev/null 2>&1
  wineserver -w
}
