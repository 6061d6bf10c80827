#!/usr/bin/env bash
# An updater made from the prebuilt stub by `payloadtool make-updater`, with the sample payloads
# (resources/payload-sources, the files the Wine end-to-end run expects): checked as a PE file
# and by `payloadtool inspect`, then run end to end under Wine like a built updater.exe.
#
# Usage: tests/wine/made_updater_test.sh STUB_EXE i386|x86-64 WORK_DIR
#   PAYLOADTOOL   the Linux payloadtool (default: build/linux/tools/payloadtool)
#   WINE_DRIVER   passed on to run_wine_tests.sh (default: wine_driver.exe beside the stub)
# Exit code 0 when every check passed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
stub=$(realpath "$1")
arch=$2
work=$(realpath -m "$3")
tool=$(realpath "${PAYLOADTOOL:-$repo/build/linux/tools/payloadtool}")
samples=$repo/resources/payload-sources
mkdir -p "$work"
# The end-to-end run finds the windows by the executable's name: it must be updater.exe.
exe=$work/updater.exe
rm -f "$exe"

"$tool" make-updater --stub "$stub" --dat2 "$samples/zk_data2.zvk" --ogg2 "$samples/zk_ogg2.zvk" \
  --out "$exe" --version 1.0.0
report=$("$tool" inspect --json "$exe")
for pair in DAT2:zk_data2.zvk OGG2:zk_ogg2.zvk; do
  name=${pair%%:*} f=${pair#*:}
  sha=$(sha256sum <"$samples/$f" | cut -d' ' -f1)
  python3 -c 'import json, sys; r = json.loads(sys.argv[1])
sys.exit(not any(p["name"] == sys.argv[2] and p.get("sha256") == sys.argv[3] for p in r["payloads"]))' \
    "$report" "$name" "$sha" || { echo "$report"; echo "FAIL $f not in $exe"; exit 1; }
done
echo "PASS inspect: both payloads decode to the sample files"
bash "$repo/tests/wine/check_pe.sh" "$exe" "$arch"
WINE_DRIVER=${WINE_DRIVER:-$(dirname "$stub")/wine_driver.exe} PAYLOADTOOL="$tool" \
  bash "$repo/tests/wine/run_wine_tests.sh" "$exe" "$work/artifacts"
