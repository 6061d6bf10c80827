#!/bin/sh
# Cross-compiles the Windows file layer's checks with mingw-w64 and runs them under Wine.
# Usage (from anywhere): tests/extract/wine/run_files_win32_check.sh [build-folder]
# Uses the caller's WINEPREFIX (Wine's default when unset).
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-${TMPDIR:-/tmp}/files_win32_check}
mkdir -p "$out"
for arch in x86_64 i686; do
  exe="$out/files_win32_check_$arch.exe"
  "$arch-w64-mingw32-g++" -std=c++20 -Wall -Wextra -O1 -static -I"$root" -o "$exe" \
    "$root/tests/extract/wine/files_win32_check.cpp" \
    "$root/tests/extract/common/commit_tables.cpp" "$root/tests/extract/common/faulty_file_ops.cpp" \
    "$root/platform/common/staged_files.cpp" "$root/platform/common/commit_record.cpp" \
    "$root/platform/win32/file_ops_win32.cpp" "$root/platform/win32/utf16.cpp"
  echo "== $arch"
  if ! log=$(WINEDEBUG=-all wine "$exe" 2>&1); then
    echo "$log"
    # A Wine without 32-bit support cannot start the i686 program at all: say so, go on.
    case "$log" in *"all checks passed"*|*FAILED*) exit 1 ;; esac
    [ "$arch" = i686 ] || exit 1
    echo "skipped: this Wine cannot start 32-bit programs"
  else
    echo "$log" | grep -v "^wine: "
  fi
done
