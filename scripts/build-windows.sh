#!/usr/bin/env bash
# Builds the Windows updater.exe twice — x86_64 (runs under Wine here) and i686 (the shipping
# build) — with mingw-w64, plus wine_driver.exe for the Wine tests.
#
# The payloads are packed on this machine by a host payloadtool: UPDATER_HOST_PAYLOADTOOL when it
# is set, otherwise one built in HOST_BUILD_DIR.
#
# Usage: scripts/build-windows.sh
#   HOST_BUILD_DIR   host build of payloadtool   (default: build/winhost)
#   WIN64_BUILD_DIR  x86_64 build                (default: build/win64)
#   WIN32_BUILD_DIR  i686 build                  (default: build/win32)
#   BUILD_TYPE       CMake build type            (default: MinSizeRel)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
host_dir=${HOST_BUILD_DIR:-$repo/build/winhost}
win64_dir=${WIN64_BUILD_DIR:-$repo/build/win64}
win32_dir=${WIN32_BUILD_DIR:-$repo/build/win32}
build_type=${BUILD_TYPE:-MinSizeRel}
jobs=${JOBS:-2}

tool=${UPDATER_HOST_PAYLOADTOOL:-}
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  cmake -S "$repo" -B "$host_dir" -DCMAKE_BUILD_TYPE=Release -DUPDATER_BACKEND=none \
    -DBUILD_TESTING=OFF -DUPDATER_BUILD_BENCH=OFF >/dev/null
  cmake --build "$host_dir" --target payloadtool -j"$jobs"
  tool=$host_dir/tools/payloadtool
fi
tool=$(realpath "$tool")

for arch in x86_64 i686; do
  if [ "$arch" = x86_64 ]; then dir=$win64_dir; else dir=$win32_dir; fi
  cmake -S "$repo" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING=OFF -DUPDATER_BUILD_BENCH=OFF \
    -DUPDATER_HOST_PAYLOADTOOL="$tool" >/dev/null
  cmake --build "$dir" --target updater wine_driver -j"$jobs"
  echo "built $dir/platform/win32/updater.exe"
done
