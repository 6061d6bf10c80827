#!/usr/bin/env bash
# Builds and writes a maker's kit: what a game maker needs to make an updater without a compiler.
#
#   scripts/make-kit.sh --out DIR
#
# DIR receives updater-stub.exe (the i686 shipping updater without payloads),
# updater-stub-x64.exe (the same for x86_64), payloadtool.exe (Windows, i686: makers on Windows
# need nothing else), payloadtool (Linux, x86_64), README.txt (the maker's instructions, English
# and Japanese, from docs/maker-kit.md) and SHA256SUMS (the SHA-256 of each of them, as
# `sha256sum -c` reads it). The packages of scripts/setup.sh windows must be installed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=""
while (($#)); do
  case "$1" in
    --out) (($# >= 2)) || { echo "make-kit.sh: --out needs a folder" >&2; exit 2; }; out=$2; shift 2 ;;
    -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "make-kit.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || { echo "make-kit.sh: --out DIR is required" >&2; exit 2; }
out=$(realpath -m -- "$out")
[ ! -e "$out" ] || [ -d "$out" ] || { echo "make-kit.sh: '$out' is not a folder" >&2; exit 1; }
cd "$repo"
jobs=${JOBS:-2}

# The Linux payloadtool (no Qt, tests or benchmarks), then both stubs packed by it and the
# Windows payloadtool.exe.
cmake -S . -B build/kit-host -DCMAKE_BUILD_TYPE=Release -DUPDATER_BACKEND=none \
  -DBUILD_TESTING=OFF -DUPDATER_BUILD_BENCH=OFF >/dev/null
cmake --build build/kit-host --target payloadtool -j"$jobs"
tool=$repo/build/kit-host/tools/payloadtool
for preset in win32 win64; do
  cmake --preset "$preset" -DUPDATER_HOST_PAYLOADTOOL="$tool" >/dev/null
  targets=(updater-stub)
  [ "$preset" = win32 ] && targets+=(payloadtool)
  cmake --build --preset "$preset" --target "${targets[@]}" -j"$jobs"
done

# Staged beside DIR, moved in when complete.
mkdir -p "$(dirname "$out")"
stage=$(mktemp -d "$(dirname "$out")/.make-kit.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp build/win32/updater-stub.exe "$stage/updater-stub.exe"
cp build/win64/updater-stub.exe "$stage/updater-stub-x64.exe"
cp "$tool" "$stage/payloadtool"
strip "$stage/payloadtool"
cp build/win32/payloadtool.exe "$stage/payloadtool.exe"
i686-w64-mingw32-strip "$stage/payloadtool.exe"
# README.txt: the maker's part of docs/maker-kit.md, with Windows line ends.
sed -n '/^<!-- kit readme begins -->$/,/^<!-- kit readme ends -->$/p' docs/maker-kit.md |
  sed '1d;$d' | sed 's/$/\r/' >"$stage/README.txt"
(cd "$stage" && sha256sum updater-stub.exe updater-stub-x64.exe payloadtool.exe payloadtool README.txt \
  >SHA256SUMS)
mkdir -p "$out"
for f in updater-stub.exe updater-stub-x64.exe payloadtool.exe payloadtool README.txt SHA256SUMS; do
  mv -f "$stage/$f" "$out/$f"
done
echo "kit written to $out:"
cat "$out/SHA256SUMS"
