#!/usr/bin/env bash
# The updater loads no DLL from its own folder once it runs. A customer starts it from a download
# folder, where a web page can leave a DLL named like a system one; the updater runs elevated,
# so such a DLL would run with administrator rights. This test plants them there under the names
# that system DLLs load on demand (dwmapi, uxtheme, version, msimg32, cryptbase, propsys: those
# the updater loads from System32 by full path at its entry point), and has the running updater
# load dwmapi.dll by name.
#
# What the planted DLL is (planted_dll.c, built here for the executable's architecture): it
# writes a marker file beside itself when a process loads it ("<name>.dll.loaded"), naming that
# process. Wine is told to prefer a native DLL of each name over its own (WINEDLLOVERRIDES
# name=n,b), as Windows takes whatever file of that name its DLL search meets first. Wine itself
# loads some of them into the updater while it resolves the imports, before any code of the
# updater runs, by a search of its own that ignores the executable's load configuration
# (DependentLoadFlags, which Windows 10 and later apply there): those are listed in `wine_first`
# below. Planted, such a DLL (it exports nothing) can stop the updater before it starts, so each
# is planted in a run of its own afterwards, which states where Wine took it from and counts
# nothing. Every other name must not be loaded from the download folder at all.
#
# How the updater comes to load it: on Windows, system DLLs inside the program load others on
# demand by bare name (dwmapi.dll and uxtheme.dll when windows are made, among others), and
# those loads follow the program's DLL search. Under Wine none of the updater's own loads can
# show it: the DLLs Wine loads while it starts (uxtheme.dll, from comctl32's initialisation) are
# loaded before the updater's entry point runs, and Wine resolves delay-loaded imports with the
# search order the process started with. So the test loads the name itself: remote_load.c
# starts a thread in the updater that calls LoadLibraryW("dwmapi.dll"), once the install folder
# dialog is up, and the search finds what it finds. dwmapi.dll is a system DLL that the updater
# does not import and that Wine has not loaded into it, so the search is really made.
#
# The run: no install folder record, so the install folder dialog comes up; dwmapi.dll is
# loaded; the directory chooser is opened and cancelled, and the dialog's 終了 ends the program.
# Checked: the updater loaded dwmapi.dll from the system folder (Wine's load trace), the marker
# is not there, the updater ended with 0. Before that, the DLL is loaded on purpose (rundll32,
# by its full path) to show that it loads and writes its marker in this Wine, so that a missing
# marker means something.
#
# Usage: tests/wine/planted_dll_test.sh UPDATER_EXE
#   WINE_DRIVER  the driver, of either architecture (default: wine_driver.exe beside the updater)
# Needs the mingw-w64 C compiler of the executable's architecture (i686-w64-mingw32-gcc or
# x86_64-w64-mingw32-gcc). Exit code 0 when every check passed.
set -uo pipefail

exe=$(realpath "$1")
driver=$(realpath "${WINE_DRIVER:-$(dirname "$exe")/wine_driver.exe}")
here=$(cd "$(dirname "$0")" && pwd)
planted=dwmapi
marker=$planted.dll.loaded
also="msimg32 cryptbase propsys"
# Loaded by Wine 8.0 from the updater's folder before the entry point: version.dll while it
# resolves the imports, uxtheme.dll while comctl32 initialises.
wine_first="version uxtheme"

# shellcheck source=SCRIPTDIR/wine_session.sh
. "$here/wine_session.sh"
# shellcheck source=SCRIPTDIR/../checks.sh
. "$here/../checks.sh"

case "$(pe_machine "$exe")" in
  14c) cc=i686-w64-mingw32-gcc ;;
  *) cc=x86_64-w64-mingw32-gcc ;;
esac
command -v "$cc" >/dev/null || { echo "$cc not found (scripts/setup.sh windows)" >&2; exit 2; }

# The download folder: the updater and the planted DLL side by side. The copy that is loaded on
# purpose, and the program that makes the updater load a DLL, are kept elsewhere.
downloads="$work/Downloads"
tools="$work/tools"
mkdir -p "$downloads" "$tools"
cp "$exe" "$downloads/updater.exe"
build_tools() {
  "$cc" -shared -O2 -s -Wall -Wextra -Werror -Wl,--kill-at -o "$downloads/$planted.dll" \
    "$here/planted_dll.c" &&
    "$cc" -municode -O2 -s -Wall -Wextra -Werror -o "$tools/remote_load.exe" "$here/remote_load.c"
}
check "the planted DLL and remote_load build ($cc)" build_tools
cp "$downloads/$planted.dll" "$tools/$planted.dll"
for name in $also; do cp "$downloads/$planted.dll" "$downloads/$name.dll"; done

prepare_prefix
overrides="$WINEDLLOVERRIDES;$planted,${also// /,}=n,b"

# Loaded by its full path, the DLL writes its marker: the marker is the evidence of a load.
WINEDLLOVERRIDES=$overrides "$exe_loader" rundll32.exe "$(winpath "$tools/$planted.dll"),Probe" \
  >/dev/null 2>&1
check "the DLL writes its marker when it is loaded (rundll32)" test -f "$tools/$marker"

# The updater from the download folder, started as start_updater does, with Wine's DLL load
# trace (+pid: each line names its process).
exe="$downloads/updater.exe"
trace="$work/loaddll.txt"
(cd "$work" && WINEDLLOVERRIDES=$overrides WINEDEBUG=+pid,+loaddll exec "$exe_loader" "$exe" \
  >/dev/null 2>"$trace") &
upd_pid=$!
dialog_title="インストール先を指定してください"
chooser_title="ディレクトリの選択"
check "install folder dialog shown" drv wait "$dialog_title"
result=$("$exe_loader" "$tools/remote_load.exe" "$dialog_title" "$planted.dll" 2>&1 | tr -d '\r')
echo "    LoadLibraryW(\"$planted.dll\") in the updater: $result"
drv click "$dialog_title" "インストール先の指定"
check "directory chooser shown" drv wait "$chooser_title"
drv press "$chooser_title" 2
drv gone "$chooser_title" >/dev/null
drv click "$dialog_title" "終了"
t=600
while kill -0 "$upd_pid" 2>/dev/null && ((t-- > 0)); do sleep 0.1; done
if kill -0 "$upd_pid" 2>/dev/null; then code=running; else wait "$upd_pid"; code=$?; fi
check "the updater ends with 0" equals "$code" "0"

# The loads of $planted.dll in the updater's process (the trace holds Wine's desktop and
# services too), and where each came from. Paths in the trace have their backslashes doubled.
pid=$(tr -d '\r' <"$trace" | grep -F 'Downloads\\updater.exe"' | grep -m1 -F 'Loaded' |
  cut -d: -f1)
loads=$(tr -d '\r' <"$trace" | grep "^${pid:-none}:" | grep -iF "\\\\$planted.dll\"" |
  sed 's/.*Loaded /Loaded /')
[ -n "$loads" ] && while read -r line; do echo "    $line"; done <<<"$loads"
check "the updater loaded $planted.dll" test -n "$loads"
# shellcheck disable=SC1003  # the backslashes are meant literally
check "... from the system folder only" equals "$(grep -viF \
  -e 'Loaded L"C:\\windows\\system32\\' -e 'Loaded L"C:\\windows\\syswow64\\' <<<"$loads")" ""
if [ -f "$downloads/$marker" ]; then
  echo "    marker: loaded by $(iconv -f UTF-16LE -t UTF-8 "$downloads/$marker")"
fi
check "the planted DLL was not loaded (no marker beside it)" test ! -e "$downloads/$marker"

# The other names: none loaded from the download folder.
for name in $also; do
  from=$(tr -d '\r' <"$trace" | grep "^${pid:-none}:" | grep -iF "\\$name.dll\"" |
    grep -iF 'Downloads' | sed 's/.*Loaded /Loaded /')
  check "$name.dll not loaded from the download folder" equals "$from" ""
  check "$name.dll: no marker beside it" test ! -e "$downloads/$name.dll.loaded"
done

# What Wine loads before any code of the updater runs: each name planted alone; stated only.
for name in $wine_first; do
  cp "$tools/$planted.dll" "$downloads/$name.dll"
  (cd "$work" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$name=n,b" WINEDEBUG=+pid,+loaddll \
    exec "$exe_loader" "$exe" >/dev/null 2>"$work/$name.txt") &
  upd_pid=$!
  # Until the load shows, or the updater has ended (it cannot start) or had 30 s.
  t=300
  while kill -0 "$upd_pid" 2>/dev/null && ((t-- > 0)) &&
    ! grep -qiF "Downloads\\\\$name.dll" "$work/$name.txt"; do sleep 0.1; done
  kill "$upd_pid" 2>/dev/null
  wait "$upd_pid" 2>/dev/null
  from=$(tr -d '\r' <"$work/$name.txt" | grep -iF "\\$name.dll\"" | grep -iF 'Downloads' |
    grep -F 'Loaded L' | sed 's/.*Loaded /Loaded /' | sort -u)
  echo "    $name.dll planted: Wine loads it before the updater's entry point: ${from:-not loaded}"
  rm -f "$downloads/$name.dll" "$downloads/$name.dll.loaded"
done

echo "passed $passed, failed $failed"
[ "$failed" -eq 0 ]
