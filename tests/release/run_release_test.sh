#!/usr/bin/env bash
# A maker's release, end to end: scripts/make-updater.sh on two generated files (one that
# compresses, one that does not), signed with a throwaway self-signed certificate made here,
# and built again signed with a key on a software PKCS#11 token and time-stamped by a local
# server (tests/release/signing_fixture.sh).
#   - bad inputs are refused with their message before anything is built, and leave no output;
#   - the signed updater.exe verifies with osslsigncode, and payloadtool inspect reads the input
#     files' sizes and SHA-256 back out of it and out of the Linux updater;
#   - the version resource says the version asked for;
#   - updater.exe updates a game folder under Wine (the shipping i686 build when this Wine runs
#     32-bit programs, otherwise an x86_64 build of the same inputs), and both files equal the
#     inputs byte for byte;
#   - a second build of the same inputs in another fresh build folder gives byte-identical
#     executables (Windows and Linux); signed by the token, it carries a time stamp;
#   - a wrong PIN, a missing PKCS#11 module and an unreachable time-stamp server are refused
#     before anything is built;
#   - an empty input file is refused without --allow-empty, and with it makes an updater that
#     writes an empty file.
#
# Usage: tests/release/run_release_test.sh
#   Builds in build/release-test-a and build/release-test-b (emptied first), works in a temporary
#   folder. Needs the packages of scripts/setup.sh windows. Exit code 0 when every check passed.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
make_updater="$repo/scripts/make-updater.sh"
build_a="$repo/build/release-test-a"
build_b="$repo/build/release-test-b"
version=2.3.4

. "$repo/tests/checks.sh"
. "$repo/tests/release/signing_fixture.sh"
contains() { grep -qF -- "$2" <<<"$1" || { echo "    no [$2] in:"; sed 's/^/      /' <<<"$1"; return 1; }; }
absent() { [ ! -e "$1" ]; }
sha() { sha256sum <"$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }

work=$(mktemp -d /tmp/updater-release.XXXXXX)
xvfb_pid=""
cleanup() {
  signing_fixture_stop
  if [ -n "$xvfb_pid" ]; then
    WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

# ---- Inputs: text that compresses well, random bytes that do not; and a test certificate. ----
python3 - <<'PY'
import random
r = random.Random(10)
words = ["stage", "sprite", "sound", "music", "level", "boss", "save", "menu", "font", "map"]
with open("game data.zvk", "w") as f:
    f.write("\n".join(" ".join(r.choice(words) for _ in range(12)) for _ in range(6000)))
with open("music.bin", "wb") as f:
    f.write(bytes(r.getrandbits(8) for _ in range(300000)))
PY
dat2="$work/game data.zvk"
ogg2="$work/music.bin"
openssl rand -hex 16 >pass.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Updater Release Test" -addext extendedKeyUsage=codeSigning >/dev/null 2>&1 &&
  openssl pkcs12 -export -inkey key.pem -in cert.pem -out test.pfx -passout file:pass.txt ||
  { echo "FAIL could not make the test certificate"; exit 1; }
rm -f key.pem
echo "wrong password" >wrong.txt
signing_fixture_start "$work/token" || exit 1
token=(--pkcs11-module "$token_module" --key-uri "$token_key_uri")
dead_url="http://127.0.0.1:$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')/"

# ---- Bad inputs: refused with a clear message, before any build, leaving no output. ----
truncate -s 2147483648 too-big.zvk  # sparse: one byte over the format's limit
mkdir a-folder
refused() {  # refused MESSAGE ARGS...: make-updater.sh fails with MESSAGE and makes no output
  local message=$1 out rc=0
  shift
  out=$(bash "$make_updater" --no-setup --build-dir "$work/never-built" --out "$work/refused" "$@" 2>&1) || rc=$?
  ((rc != 0)) || { echo "    exit code 0"; return 1; }
  contains "$out" "$message" && absent "$work/refused" && absent "$work/never-built"
}
check "missing file refused" refused "--dat2 '$work/none.zvk' does not exist" \
  --dat2 "$work/none.zvk" --ogg2 "$ogg2"
check "folder refused" refused "--ogg2 'a-folder' is not a regular file" --dat2 "$dat2" --ogg2 a-folder
check "file over 2147483647 bytes refused" refused \
  "--ogg2 'too-big.zvk' is 2147483648 bytes; a payload can hold at most 2147483647 bytes" \
  --dat2 "$dat2" --ogg2 too-big.zvk
check "wrong password refused" refused "wrong password for '$work/test.pfx'" \
  --dat2 "$dat2" --ogg2 "$ogg2" --sign test.pfx --pass-file wrong.txt
check "password needed and not given" refused "needs its password: give it with --pass-file FILE" \
  --dat2 "$dat2" --ogg2 "$ogg2" --sign test.pfx </dev/null
check "not a PKCS#12 file refused" refused "cannot read '$work/cert.pem' as a PKCS#12 file" \
  --dat2 "$dat2" --ogg2 "$ogg2" --sign cert.pem --pass-file pass.txt
check "wrong PIN refused" refused "wrong PIN for the token (the first line of '$token_wrong_pin_file')" \
  --dat2 "$dat2" --ogg2 "$ogg2" "${token[@]}" --pass-file "$token_wrong_pin_file"
check "missing PKCS#11 module refused" refused "--pkcs11-module '$work/none.so' does not exist" \
  --dat2 "$dat2" --ogg2 "$ogg2" --pkcs11-module "$work/none.so" --key-uri "$token_key_uri" --pass-file "$token_pin_file"
check "unreachable time-stamp server refused" refused "the time-stamp server '$dead_url' gave no time stamp" \
  --dat2 "$dat2" --ogg2 "$ogg2" "${token[@]}" --pass-file "$token_pin_file" --timestamp "$dead_url"
check "bad version refused" refused "--version '2.3' is not X.Y.Z" --dat2 "$dat2" --ogg2 "$ogg2" --version 2.3
rm -f too-big.zvk

# ---- The release: signed, with the Linux updater, in a fresh build folder. ----
rm -rf "$build_a" "$build_b"
echo "building the release in $build_a (this takes a few minutes)"
log=$(bash "$make_updater" --dat2 "$dat2" --ogg2 "$ogg2" --sign test.pfx --pass-file pass.txt \
  --linux --version "$version" --build-dir "$build_a" --out "$work/out" 2>&1)
rc=$?
echo "$log" | sed 's/^/    | /'
check "make-updater.sh succeeds" equals "$rc" 0
((rc == 0)) || { echo "passed $passed, failed $((failed))"; exit 1; }
exe="$work/out/updater.exe"

# ---- Reproducible: the same inputs in another fresh build folder give the same executables. ----
# (Built at once, while the sources are surely the same.) This one is signed by the token, with
# a time stamp, the PIN coming through a pipe.
echo "building the same release again in $build_b, signed by the token"
log=$(bash "$make_updater" --no-setup --dat2 "$dat2" --ogg2 "$ogg2" "${token[@]}" \
  --pass-file <(cat "$token_pin_file") --timestamp "$tsa_url" --timestamp-ca "$tsa_ca" \
  --linux --version "$version" --build-dir "$build_b" --out "$work/out-b" 2>&1)
rc=$?
echo "$log" | sed 's/^/    | /'
check "second build, signed by the token, succeeds" equals "$rc" 0
verify=$(osslsigncode verify -in "$work/out-b/updater.exe" -CAfile "$token_cert" -TSA-CAfile "$tsa_ca" 2>&1)
check "token: osslsigncode verify passes" equals "$?" 0
check "token: signed by the token's certificate" contains "$verify" "Subject: /CN=Updater Token Test"
check "token: verify shows the time stamp" contains "$verify" "Timestamp time:"
check "token: the time stamp verifies" contains "$verify" "Timestamp Server Signature verification: ok"
manifest_b=$(cat "$work/out-b/MANIFEST.txt" 2>/dev/null)
check "token: manifest names the signer" contains "$manifest_b" "  signed by:       CN = Updater Token Test"
check "token: manifest names the time-stamp server" contains "$manifest_b" "  time stamp:      from $tsa_url"
check "reproducible: unsigned updater.exe byte-identical" \
  cmp "$build_a/win32/updater.exe" "$build_b/win32/updater.exe"
check "reproducible: Linux updater byte-identical" cmp "$work/out/updater" "$work/out-b/updater"

check "output folder holds updater.exe, updater and MANIFEST.txt, nothing else" \
  equals "$(ls -A "$work/out" | tr '\n' ' ')" "MANIFEST.txt updater updater.exe "
check "no staging folder left beside the output" equals "$(ls -A "$work" | grep -c make-updater)" 0
check "the password is in no output" test -z "$(grep -rlF -- "$(cat pass.txt)" "$work/out")"

verify=$(osslsigncode verify -in "$exe" -CAfile cert.pem 2>&1)
rc=$?
echo "$verify" | sed 's/^/    | /'
check "osslsigncode verify passes" equals "$rc" 0
check "signed by the test certificate" contains "$verify" "Updater Release Test"

manifest=$(cat "$work/out/MANIFEST.txt")
for bin in "$exe" "$work/out/updater"; do
  name=$(basename "$bin")
  report=$("$build_a/host/tools/payloadtool" inspect "$bin" 2>&1)
  check "$name: inspect exits 0" equals "$?" 0
  for p in "DAT2:$dat2" "OGG2:$ogg2"; do
    file=${p#*:}
    part=$(awk -v p="payload ${p%%:*} " 'index($0, "payload ") == 1 { on = index($0, p) == 1 } on' <<<"$report")
    check "$name ${p%%:*}: decoded length" contains "$part" "  decoded length:    $(size "$file")"
    check "$name ${p%%:*}: decodes cleanly" contains "$part" "  body:              decodes cleanly to $(size "$file") bytes"
    check "$name ${p%%:*}: SHA-256 of the decoded bytes" contains "$part" "  decoded sha256:    $(sha "$file")"
  done
  check "$name: the manifest has its SHA-256" contains "$manifest" "  sha256:          $(sha "$bin")"
done
compressed() {  # compressed NAME: the compressed length inspect reports for payload NAME
  "$build_a/host/tools/payloadtool" inspect "$exe" |
    awk -v p="payload $1 " 'index($0, "payload ") == 1 { on = index($0, p) == 1 } on && /compressed length/ { print $3 }'
}
check "the text compresses" test "$(compressed DAT2)" -lt $(($(size "$dat2") / 2))
check "the random bytes do not" test "$(compressed OGG2)" -ge "$(size "$ogg2")"
check "manifest: version" contains "$manifest" "Updater $version"
check "manifest: signer" contains "$manifest" "  signed by:       CN = Updater Release Test"
check "manifest: source file names" contains "$manifest" "  source file:     game data.zvk"
check "manifest: decoded SHA-256" contains "$manifest" "  decoded sha256:  $(sha "$ogg2")"
"$build_a/host/tools/payloadtool" extract "$exe" OGG2 extracted.bin
check "extract from the signed exe gives the input back" cmp -s extracted.bin "$ogg2"

# The version record: VS_FIXEDFILEINFO (after its signature FEEF04BD) and the two strings.
fixed=$(python3 - "$exe" <<'PY'
import re, struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls, pms, pls = struct.unpack_from("<IIII", data, at + 8)
v = lambda hi, lo: "%d.%d.%d.%d" % (hi >> 16, hi & 0xFFFF, lo >> 16, lo & 0xFFFF)
print(v(ms, ls), v(pms, pls),
      # Each key, its terminating NUL, maybe one unit of padding to 4 bytes, then the value.
      *(len(re.findall(re.escape((k + "\0").encode("utf-16-le")) + b"(?:\0\0)?" +
                       re.escape("2.3.4.0".encode("utf-16-le")), data))
        for k in ("FileVersion", "ProductVersion")))
PY
)
check "version resource: file and product version $version.0" equals "$fixed" "$version.0 $version.0 1 1"

# ---- Under Wine: the signed updater.exe updates a game folder. ----
wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
[ -x "$wine64" ] || wine64=$(command -v wine64)
[ -x "$wine32" ] || wine32=$(command -v wine)
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINELOADER="$wine64" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
# shellcheck source=SCRIPTDIR/../../scripts/xvfb_display.sh
. "$repo/scripts/xvfb_display.sh"
start_xvfb "$work/xvfb.log" || { echo "Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
"$wine64" wineboot.exe -i >/dev/null 2>&1
wineserver -w

# The shipping i686 build when this Wine runs 32-bit programs; else the same inputs for x86_64.
cmake --build "$build_a/win32" --target wine_driver -j2 >>"$build_a/build.log" 2>&1
probe=$(cd "$work" && timeout 120 "$wine32" "$build_a/win32/wine_driver.exe" windows >/dev/null 2>&1 && echo ok)
if [ "$probe" = ok ]; then
  run_exe=$exe loader=$wine32 driver="$build_a/win32/wine_driver.exe"
  echo "running the signed i686 updater.exe under 32-bit Wine"
else
  echo "this Wine does not run 32-bit programs: an x86_64 build of the same inputs runs instead"
  cmake -S "$repo" --preset win64 -B "$build_a/win64" -DUPDATER_HOST_PAYLOADTOOL="$build_a/host/tools/payloadtool" \
    -DUPDATER_DAT2_SOURCE="$build_a/inputs/zk_data2.zvk" -DUPDATER_OGG2_SOURCE="$build_a/inputs/zk_ogg2.zvk" \
    -DUPDATER_VERSION="$version" >>"$build_a/build.log" 2>&1 &&
    cmake --build "$build_a/win64" --target updater wine_driver -j2 >>"$build_a/build.log" 2>&1
  run_exe="$build_a/win64/updater.exe" loader=$wine64
  driver="$build_a/win64/wine_driver.exe"
fi
drv() { "$loader" "$driver" "$@" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
game="$work/game"
mkdir -p "$game"
echo marker >"$game/zk_data.zvk"
printf 'the old file %.0s' {1..3000} >"$game/zk_data2.zvk"
"$wine64" reg add 'HKCU\Software\QUILBO\Q7_FENRO' /v GameDir /t REG_SZ /d "Z:${game//\//\\}\\" /f >/dev/null 2>&1
(cd "$work" && exec "$loader" "$run_exe" >/dev/null 2>&1) &
upd_pid=$!
check "Wine: main window shown" drv wait "アップデーター" 60000
check "Wine: completion message after the update" test -n "$(drv clickwait "アップデーター" "アップデート開始" "情報" 120000)"
drv press "情報" 1
for _ in $(seq 300); do kill -0 "$upd_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$upd_pid" 2>/dev/null; then code=running; kill "$upd_pid"; else wait "$upd_pid"; code=$?; fi
check "Wine: exit code 0" equals "$code" 0
check "Wine: zk_data2.zvk equals the DAT2 input" cmp "$game/zk_data2.zvk" "$dat2"
check "Wine: zk_ogg2.zvk equals the OGG2 input" cmp "$game/zk_ogg2.zvk" "$ogg2"
check "Wine: nothing else in the game folder" \
  equals "$(ls -A "$game" | tr '\n' ' ')" "zk_data.zvk zk_data2.zvk zk_ogg2.zvk "

# ---- An empty input: refused unless --allow-empty; with it, said so, and the updater writes an
# empty file. ----
: >empty.zvk
log=$(bash "$make_updater" --no-setup --dat2 empty.zvk --ogg2 "$ogg2" --build-dir "$build_a" \
  --out "$work/out" 2>&1)
check "empty input: refused without --allow-empty" equals "$?" 1
check "empty input: the refusal says why" contains "$log" "--dat2 'empty.zvk' is empty: the updater would make every customer's zk_data2.zvk an empty file"
log=$(bash "$make_updater" --no-setup --dat2 empty.zvk --ogg2 "$ogg2" --build-dir "$build_a" \
  --out "$work/out" --allow-empty 2>&1)
check "empty input: make-updater.sh succeeds" equals "$?" 0
check "empty input: said so" contains "$log" "--dat2 'empty.zvk' is empty: the updater will make every customer's zk_data2.zvk an empty file"
report=$("$build_a/host/tools/payloadtool" inspect "$work/out/updater.exe")
check "empty input: inspect reads an empty DAT2" contains "$report" "decodes cleanly to 0 bytes"
check "empty input: the earlier Linux updater is gone from the output folder" \
  equals "$(ls -A "$work/out" | tr '\n' ' ')" "MANIFEST.txt updater.exe "

echo "passed $passed, failed $failed"
[ "$failed" -eq 0 ]
