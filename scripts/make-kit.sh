#!/usr/bin/env bash
# Builds and writes a maker's kit: what a game maker needs to make an updater without a compiler.
#
#   scripts/make-kit.sh --out DIR [--tools-only]
#
# DIR receives updater-stub.exe (the i686 shipping updater without payloads),
# updater-stub-x64.exe (the same for x86_64), payloadtool.exe (Windows, x86_64: makers on Windows
# need nothing else), payloadtool-x86.exe (the same for a 32-bit Windows), payloadtool (Linux,
# x86_64), README.txt (the maker's instructions, English and Japanese, from docs/maker-kit.md,
# with a UTF-8 BOM and CRLF line ends for Notepad and `type`) and SHA256SUMS (the SHA-256 of
# every other file, as `sha256sum -c` reads it). The same sources give the same bytes, whatever
# the folder they are built in. --tools-only builds and writes only the three payloadtools and
# README.txt (tests/release/run_kit_test.sh compares them with a full kit's). The packages of
# scripts/setup.sh windows must be installed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=""
tools_only=0
while (($#)); do
  case "$1" in
    --out) (($# >= 2)) || { echo "make-kit.sh: --out needs a folder" >&2; exit 2; }; out=$2; shift 2 ;;
    --tools-only) tools_only=1; shift ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "make-kit.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || { echo "make-kit.sh: --out DIR is required" >&2; exit 2; }
out=$(realpath -m -- "$out")
[ ! -e "$out" ] || [ -d "$out" ] || { echo "make-kit.sh: '$out' is not a folder" >&2; exit 1; }
cd "$repo"
jobs=${JOBS:-2}

# The Linux payloadtool (no Qt, tests or benchmarks), then both stubs packed by it and both
# Windows payloadtools. Every executable is stripped when it is linked (a strip afterwards would
# write the time of the kit build into a PE header).
cmake -S . -B build/kit-host -DCMAKE_BUILD_TYPE=Release -DUPDATER_BACKEND=none \
  -DBUILD_TESTING=OFF -DUPDATER_BUILD_BENCH=OFF >/dev/null
cmake --build build/kit-host --target payloadtool -j"$jobs"
tool=$repo/build/kit-host/tools/payloadtool
for preset in win32 win64; do
  cmake --preset "$preset" -DUPDATER_HOST_PAYLOADTOOL="$tool" >/dev/null
  targets=(payloadtool)
  ((tools_only)) || targets+=(updater-stub)
  cmake --build --preset "$preset" --target "${targets[@]}" -j"$jobs"
done

# Staged beside DIR, moved in when complete.
mkdir -p "$(dirname "$out")"
stage=$(mktemp -d "$(dirname "$out")/.make-kit.XXXXXX")
trap 'rm -rf "$stage"' EXIT
files=(payloadtool.exe payloadtool-x86.exe payloadtool README.txt)
if ((!tools_only)); then
  cp build/win32/updater-stub.exe "$stage/updater-stub.exe"
  cp build/win64/updater-stub.exe "$stage/updater-stub-x64.exe"
  files=(updater-stub.exe updater-stub-x64.exe "${files[@]}")
fi
cp "$tool" "$stage/payloadtool"
strip "$stage/payloadtool"  # ELF carries no time stamp
cp build/win64/payloadtool.exe "$stage/payloadtool.exe"
cp build/win32/payloadtool.exe "$stage/payloadtool-x86.exe"
# README.txt: the maker's part of docs/maker-kit.md, with a UTF-8 BOM and Windows line ends, so
# that Notepad and `type` in a CP932 console show the Japanese.
{
  printf '\xEF\xBB\xBF'
  sed -n '/^<!-- kit readme begins -->$/,/^<!-- kit readme ends -->$/p' docs/maker-kit.md |
    sed '1d;$d' | sed 's/$/\r/'
} >"$stage/README.txt"
if ((!tools_only)); then
  (cd "$stage" && sha256sum "${files[@]}" >SHA256SUMS)
  files+=(SHA256SUMS)
fi
mkdir -p "$out"
for f in "${files[@]}"; do
  mv -f "$stage/$f" "$out/$f"
done
echo "kit written to $out:"
(cd "$out" && sha256sum "${files[@]}")
