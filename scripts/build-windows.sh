#!/usr/bin/env bash
# Builds the Windows updater.exe twice with mingw-w64, from the presets win64 (x86_64, runs
# under Wine here) and win32 (i686, the shipping build), each with wine_driver.exe for the Wine
# tests, updater-stub.exe (the updater without payloads, for payloadtool make-updater) and
# payloadtool.exe (the Windows payloadtool):
# build/win64/updater.exe, build/win32/updater.exe and the others beside each; and
# beside them updater_busy.exe for tests/wine/busy_window_test.sh, unless the build folder was
# configured with UPDATER_BUSY_TEST_MIB=0.
#
# The payloads are packed on this machine by a host payloadtool: UPDATER_HOST_PAYLOADTOOL when it
# is set; otherwise the Linux preset's build/linux/tools/payloadtool when it is there; otherwise
# one built here in build/winhost (no Qt, tests or benchmarks needed).
#
# Usage: scripts/build-windows.sh
#   UPDATER_HOST_PAYLOADTOOL  host payloadtool   (default: see above)
#   JOBS                      parallel jobs      (default: 2)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
jobs=${JOBS:-2}

tool=${UPDATER_HOST_PAYLOADTOOL:-}
if [ -z "$tool" ] && [ -x build/linux/tools/payloadtool ]; then
  tool=build/linux/tools/payloadtool
fi
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  cmake -S . -B build/winhost -DCMAKE_BUILD_TYPE=Release -DUPDATER_BACKEND=none \
    -DBUILD_TESTING=OFF -DUPDATER_BUILD_BENCH=OFF >/dev/null
  cmake --build build/winhost --target payloadtool -j"$jobs"
  tool=build/winhost/tools/payloadtool
fi
tool=$(realpath "$tool")

for preset in win64 win32; do
  cmake --preset "$preset" -DUPDATER_HOST_PAYLOADTOOL="$tool" >/dev/null
  targets=(updater updater-stub payloadtool wine_driver)
  grep -q '^UPDATER_BUSY_TEST_MIB:STRING=0$' "build/$preset/CMakeCache.txt" || targets+=(updater_busy)
  cmake --build --preset "$preset" --target "${targets[@]}" -j"$jobs"
  echo "built build/$preset/updater.exe"
done
