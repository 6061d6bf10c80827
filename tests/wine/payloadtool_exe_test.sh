#!/usr/bin/env bash
# The Windows payloadtool.exe under Wine: `make-updater` on the stub makes an updater
# byte-identical to the one the Linux payloadtool makes from the same files and version, and
# that updater passes the Wine end-to-end run; a missing input is refused with its message and
# nothing is written.
#
# Usage: tests/wine/payloadtool_exe_test.sh PAYLOADTOOL_EXE STUB_EXE WORK_DIR
#   PAYLOADTOOL_EXE  the i686 or x86_64 payloadtool.exe
#   STUB_EXE         the updater-stub.exe of the same build
#   PAYLOADTOOL      the Linux payloadtool (default: build/linux/tools/payloadtool)
#   WINE_DRIVER      the driver for the end-to-end run (default: wine_driver.exe beside the stub)
# Exit code 0 when every check passed.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "$1")
stub=$(realpath "$2")
out=$(realpath -m "$3")
tool=$(realpath "${PAYLOADTOOL:-$repo/build/linux/tools/payloadtool}")
driver=$(realpath "${WINE_DRIVER:-$(dirname "$stub")/wine_driver.exe}")
samples=$repo/resources/payload-sources
mkdir -p "$out"
rm -f "$out/updater.exe" "$out/linux.exe"

. "$repo/tests/wine/wine_session.sh"
prepare_prefix
failed=0
fail() { echo "FAIL $*"; failed=1; }
pass() { echo "PASS $*"; }
tool_exe() { "$exe_loader" "$exe" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# The same inputs and version through both tools. The end-to-end run finds the windows by the
# executable's name: it must be updater.exe.
"$tool" make-updater --stub "$stub" --dat2 "$samples/zk_data2.zvk" --ogg2 "$samples/zk_ogg2.zvk" \
  --out "$out/linux.exe" --version 1.0.0 >/dev/null 2>&1 || fail "Linux payloadtool make-updater"
made=$(tool_exe make-updater --stub "$(winpath "$stub")" --dat2 "$(winpath "$samples/zk_data2.zvk")" \
  --ogg2 "$(winpath "$samples/zk_ogg2.zvk")" --out "$(winpath "$out/updater.exe")" --version 1.0.0)
rc=$?
[ $rc = 0 ] && pass "payloadtool.exe make-updater" || fail "payloadtool.exe make-updater: exit $rc: $made"
cmp "$out/linux.exe" "$out/updater.exe" && pass "identical to the Linux payloadtool's updater" ||
  fail "payloadtool.exe's updater differs from the Linux payloadtool's"

# A missing input: refused before anything is packed, and nothing is left in the folder.
mkdir -p "$work/refused"
said=$(tool_exe make-updater --stub "$(winpath "$stub")" --dat2 "$(winpath "$work/not-there.zvk")" \
  --ogg2 "$(winpath "$samples/zk_ogg2.zvk")" --out "$(winpath "$work/refused/updater.exe")")
rc=$?
grep -q "^payloadtool make-updater: --dat2: cannot open '.*not-there.zvk'" <<<"$said" && [ $rc = 1 ] &&
  pass "a missing input is refused: $said" || fail "a missing input: exit $rc: $said"
[ -z "$(ls -A "$work/refused")" ] && pass "nothing written for the refused run" ||
  fail "the refused run left: $(ls -A "$work/refused")"

wineserver -k >/dev/null 2>&1
[ $failed = 0 ] || exit 1
bash "$repo/tests/wine/check_pe.sh" "$out/updater.exe" "$([ "$(pe_machine "$exe")" = 14c ] && echo i386 || echo x86-64)" ||
  exit 1
WINE_DRIVER=$driver PAYLOADTOOL="$tool" bash "$repo/tests/wine/run_wine_tests.sh" "$out/updater.exe" \
  "$out/artifacts"
