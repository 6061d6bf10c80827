#!/bin/sh
# Cross-compiles the Windows file layer's checks (the fault and crash tables among them) with
# mingw-w64 for both architectures, and runs each under Wine's loader of its own architecture:
# the i686 build is the shipping one, so a Wine that cannot start 32-bit programs is a failure
# (scripts/setup.sh windows makes this machine able to).
# Usage (from anywhere): tests/extract/wine/run_files_win32_check.sh [build-folder]
# Uses the caller's WINEPREFIX (Wine's default when unset).
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-${TMPDIR:-/tmp}/files_win32_check}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# A folder reached through a link, for the check of the folder lock: Wine makes neither symbolic
# links nor junctions of its own, but shows a link of the Unix file system as one (on Z:, which
# Wine maps to /).
rm -rf "$out/linked"
mkdir -p "$out/linked/folder"
ln -s folder "$out/linked/link"
FILES_CHECK_FOLDER_LINK="Z:$(printf '%s' "$out/linked/link" | tr / '\134')"
export FILES_CHECK_FOLDER_LINK
# XXH3 is compiled from its one header; only that header is put on the path, so that the cross
# compiler does not see the host's /usr/include.
mkdir -p "$out/xxhash"
cp /usr/include/xxhash.h "$out/xxhash/"
# Debian keeps both loaders in /usr/lib/wine; elsewhere they are wine64 and wine on the PATH.
loader() {
  if [ -x "/usr/lib/wine/$1" ]; then echo "/usr/lib/wine/$1"; else command -v "$1"; fi
}
for arch in x86_64 i686; do
  exe="$out/files_win32_check_$arch.exe"
  "$arch-w64-mingw32-g++" -std=c++20 -Wall -Wextra -O1 -static -I"$root" -I"$out/xxhash" -o "$exe" \
    "$root/tests/extract/wine/files_win32_check.cpp" \
    "$root/tests/extract/common/commit_tables.cpp" "$root/tests/extract/common/faulty_file_ops.cpp" \
    "$root/platform/common/staged_files.cpp" "$root/platform/common/commit_record.cpp" \
    "$root/platform/common/durable_write.cpp" \
    "$root/platform/common/file_status.cpp" "$root/common/content_digest.cpp" \
    "$root/platform/win32/file_ops_win32.cpp" "$root/platform/win32/utf16.cpp" -lshell32 -ladvapi32
  if [ "$arch" = x86_64 ]; then wine=$(loader wine64); else wine=$(loader wine); fi
  echo "== $arch ($wine)"
  if ! log=$(WINEDEBUG=-all "$wine" "$exe" 2>&1); then
    echo "$log"
    exit 1
  fi
  echo "$log" | grep -v "^wine: "
  case "$log" in *"all checks passed"*) ;; *) echo "the checks did not finish"; exit 1 ;; esac
done
