#!/usr/bin/env bash
# The Windows payloadtool.exe under Wine: `make-updater` on the stub makes an updater
# byte-identical to the one the Linux payloadtool makes from the same files and version, and
# that updater passes the Wine end-to-end run; a missing input is refused with its message (in
# Japanese for a Japanese user) and nothing is written; inspect names a signer only for a
# signature that verifies. And the stub itself, asked to update, reports its missing payload.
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
# A Japanese user (Wine takes the UI language from LC_ALL): the same refusal in Japanese.
said=$(LC_ALL=ja_JP.UTF-8 tool_exe make-updater --stub "$(winpath "$stub")" \
  --dat2 "$(winpath "$work/not-there.zvk")" --ogg2 "$(winpath "$samples/zk_ogg2.zvk")" \
  --out "$(winpath "$work/refused/updater.exe")")
rc=$?
grep -q "^payloadtool make-updater: --dat2: '.*not-there.zvk' を開けません" <<<"$said" && [ $rc = 1 ] &&
  pass "in Japanese for a Japanese user: $said" || fail "a Japanese user: exit $rc: $said"

# The output named as one of the inputs, by a case variant of its name or by a hard link:
# refused, the input byte for byte as it was, and nothing else in its folder.
mkdir -p "$work/same"
cp "$samples/zk_data2.zvk" "$work/same/zk_data2.zvk"
cp "$samples/zk_ogg2.zvk" "$work/same/zk_ogg2.zvk"
ln "$work/same/zk_ogg2.zvk" "$work/same/ogg2-link.zvk"
for slip in "ZK_DATA2.ZVK:--dat2" "Zk_Ogg2.Zvk:--ogg2" "ogg2-link.zvk:--ogg2"; do
  said=$(tool_exe make-updater --stub "$(winpath "$stub")" --dat2 "$(winpath "$work/same/zk_data2.zvk")" \
    --ogg2 "$(winpath "$work/same/zk_ogg2.zvk")" --out "$(winpath "$work/same/${slip%%:*}")")
  rc=$?
  grep -q "is the same file as ${slip#*:} " <<<"$said" && [ $rc = 1 ] &&
    cmp -s "$samples/zk_data2.zvk" "$work/same/zk_data2.zvk" &&
    cmp -s "$samples/zk_ogg2.zvk" "$work/same/zk_ogg2.zvk" &&
    [ "$(ls -A "$work/same" | tr '\n' ' ')" = "ogg2-link.zvk zk_data2.zvk zk_ogg2.zvk " ] &&
    pass "--out ${slip%%:*} is refused: $said" || fail "--out ${slip%%:*}: exit $rc: $said"
done

# inspect names a signer only for a signature that verifies, by CryptoAPI and CNG: the made
# updater signed with a test certificate made here; the same with a payload byte changed, and
# with a byte of the signed content changed (which Wine's CryptMsgControl alone lets pass).
mkdir -p "$work/sign"
if (cd "$work/sign" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/O=Maker/CN=Maker Code Signing" >/dev/null 2>&1 &&
  openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx -passout pass: &&
  osslsigncode sign -pkcs12 key.pfx -pass '' -h sha256 -in "$out/updater.exe" -out signed.exe \
    >/dev/null); then
  at=$("$tool" inspect --json "$work/sign/signed.exe" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["payloads"][0]["file_offset"] + 20)')
  python3 - "$work/sign" "$at" <<'EOF'
import sys
folder, at = sys.argv[1], int(sys.argv[2])
signed = open(folder + "/signed.exe", "rb").read()
def changed(name, offset):
    b = bytearray(signed)
    b[offset] ^= 1
    open(folder + "/" + name, "wb").write(b)
changed("payload.exe", at)
changed("content.exe", signed.find("<<<Obsolete>>>".encode("utf-16-be")) + 7)
EOF
  for case in "signed.exe:verifies" \
    "payload.exe:DOES NOT VERIFY: the file's digest differs" \
    "content.exe:DOES NOT VERIFY: the signed content differs"; do
    file=${case%%:*} want=${case#*:}
    said=$(tool_exe inspect "$(winpath "$work/sign/$file")")
    if [ "$want" = verifies ]; then
      grep -q "^signed by:         O = Maker, CN = Maker Code Signing$" <<<"$said" &&
        grep -q "^signature:         verifies" <<<"$said" &&
        grep -q "^certificate chain: NOT TRUSTED: " <<<"$said" &&
        pass "inspect: $file verifies, names its signer, its chain not trusted" ||
        fail "inspect: $file: $said"
    else
      grep -q "^signature:         $want" <<<"$said" && ! grep -q "Maker Code Signing" <<<"$said" &&
        pass "inspect: $file does not verify, no signer named" || fail "inspect: $file: $said"
    fi
  done
else
  fail "could not sign the made updater with a test certificate (openssl, osslsigncode)"
fi

# The stub as it is: it starts, and the update stops at the payload it lacks with the
# missing-resource message, writing nothing. (The windows are found by the name updater.exe.)
mkdir -p "$work/stub"
cp "$stub" "$work/stub/updater.exe"
exe=$work/stub/updater.exe
exe_loader=$(loader_for "$exe")
game=$work/game
mkdir -p "$game"
echo marker >"$game/zk_data.zvk"
wine reg add 'HKCU\Software\QUILBO\Q7_FENRO' /v GameDir /t REG_SZ /d "$(winpath "$game")\\" /f \
  >/dev/null 2>&1
start_updater
if drv wait "アップデーター" 60000 >/dev/null; then
  drv click "アップデーター" "アップデート開始"
  if drv wait updater 30000 >/dev/null; then
    said=$(drv text updater | grep -v '^$')
    [ "$said" = "DAT2 リソースが見つかりません." ] && pass "the stub reports: $said" ||
      fail "the stub's message: $said"
    drv press updater 1
  else
    fail "the stub showed no message when asked to update"
  fi
  [ "$(ls -A "$game")" = zk_data.zvk ] && pass "the stub wrote nothing" ||
    fail "the stub left: $(ls -A "$game")"
else
  fail "the stub's main window did not come up"
fi
kill "$upd_pid" 2>/dev/null
wineserver -k >/dev/null 2>&1
[ $failed = 0 ] || exit 1
bash "$repo/tests/wine/check_pe.sh" "$out/updater.exe" "$([ "$(pe_machine "$exe")" = 14c ] && echo i386 || echo x86-64)" ||
  exit 1
WINE_DRIVER=$driver PAYLOADTOOL="$tool" bash "$repo/tests/wine/run_wine_tests.sh" "$out/updater.exe" \
  "$out/artifacts"
