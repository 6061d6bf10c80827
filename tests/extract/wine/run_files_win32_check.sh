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
# XXH3 is compiled from its one header; only that header is put on the path, so that the cross
# compiler does not see the host's /usr/include.
mkdir -p "$out/xxhash"
cp /usr/include/xxhash.h "$out/xxhash/"
# Debian keeps both loaders in /usr/lib/wine; elsewhere they are wine64 and wine on the PATH.
loader() {
  if [ -x "/usr/lib/wine/$1" ]; then echo "/usr/lib/wine/$1"; else command -v "$1"; fi
}
# Both architectures at once (each check works in a folder of its own, named after its process):
# built side by side, then run side by side, each log printed whole once both have ended.
check() {  # check ARCH: builds and runs one architecture's checks into $out/ARCH.log
  arch=$1
  exe="$out/files_win32_check_$arch.exe"
  "$arch-w64-mingw32-g++" -std=c++20 -Wall -Wextra -O1 -static -I"$root" -I"$out/xxhash" -o "$exe" \
    "$root/tests/extract/wine/files_win32_check.cpp" \
    "$root/tests/extract/common/commit_tables.cpp" "$root/tests/extract/common/faulty_file_ops.cpp" \
    "$root/platform/common/staged_files.cpp" "$root/platform/common/commit_record.cpp" \
    "$root/platform/common/durable_write.cpp" \
    "$root/platform/common/file_status.cpp" "$root/common/content_digest.cpp" \
    "$root/platform/win32/file_ops_win32.cpp" "$root/platform/win32/utf16.cpp" -lshell32 -ladvapi32 ||
    return 1
  # A folder reached through a link, for the check of the folder lock: Wine makes neither
  # symbolic links nor junctions of its own, but shows a link of the Unix file system as one (on
  # Z:, which Wine maps to /).
  rm -rf "$out/linked-$arch"
  mkdir -p "$out/linked-$arch/folder"
  ln -s folder "$out/linked-$arch/link"
  FILES_CHECK_FOLDER_LINK="Z:$(printf '%s' "$out/linked-$arch/link" | tr / '\134')"
  export FILES_CHECK_FOLDER_LINK
  if [ "$arch" = x86_64 ]; then wine=$(loader wine64); else wine=$(loader wine); fi
  echo "== $arch ($wine)"
  WINEDEBUG=-all "$wine" "$exe" 2>&1 | grep -v "^wine: "
}
# The prefix is made (or updated) once, before the two share it.
WINEDEBUG=-all "$(loader wine64)" wineboot >/dev/null 2>&1 || true
check x86_64 >"$out/x86_64.log" 2>&1 &
x86_64=$!
check i686 >"$out/i686.log" 2>&1 &
i686=$!
wait "$x86_64" || true
wait "$i686" || true
status=0
for arch in x86_64 i686; do
  cat "$out/$arch.log"
  # The checks print this line last, and only when every one of them passed.
  grep -q "all checks passed" "$out/$arch.log" || { echo "$arch: the checks did not all pass"; status=1; }
done
exit "$status"
