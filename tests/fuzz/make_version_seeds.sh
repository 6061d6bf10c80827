#!/usr/bin/env bash
# Makes the seeds in corpus_version_resource/ for fuzz_version_resource: version records (the
# bytes of an RT_VERSION resource) that windres wrote, from the updater's own resource script
# and from a small one with two string tables, and the first again after our writer
# (pe::SetVersion, built here with the host's compiler) set 2.10.7 in it. Each seed starts with
# the 6 bytes the target reads as the version to set (major, minor, patch, little-endian).
#
# Usage: tests/fuzz/make_version_seeds.sh [OUT_DIR]
# Needs mingw-w64's windres, a C++20 compiler (c++) and python3. The output is the same on
# every run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$(realpath -m "${1:-$here/corpus_version_resource}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

# record RC RECORD: the version record of resource script RC, compiled by windres.
record() {
  x86_64-w64-mingw32-windres --codepage=65001 -I "$root/resources/windows" -DUPDATER_STUB \
    -O res "$1" res.res
  python3 - res.res "$2" <<'PY'
import struct, sys
res = open(sys.argv[1], "rb").read()
at = 0
while at + 8 <= len(res):
    size, header = struct.unpack_from("<II", res, at)
    kind = struct.unpack_from("<HH", res, at + 8)
    if kind == (0xFFFF, 16):  # RT_VERSION
        open(sys.argv[2], "wb").write(res[at + header:at + header + size])
        break
    at = (at + header + size + 3) & ~3
else:
    sys.exit("no version record in " + sys.argv[1])
PY
}

# seed NAME MAJOR MINOR PATCH RECORD: the version to set, then the record.
seed() {
  python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<HHH", *map(int, sys.argv[1:4])))' \
    "$2" "$3" "$4" >"$out/$1"
  cat "$5" >>"$out/$1"
}

record "$root/resources/windows/updater.rc" updater.ver
cat >two_tables.rc <<'RC'
#include <winver.h>
1 VERSIONINFO
FILEVERSION 3, 4, 5, 6
PRODUCTVERSION 3, 4, 5, 6
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileVersion", "3.4.5.6"
      VALUE "Comments", ""
    END
    BLOCK "041104B0"
    BEGIN
      VALUE "ProductVersion", "3.4.5.6"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x0409, 1200, 0x0411, 1200
  END
END
RC
record two_tables.rc two_tables.ver

cat >set_version.cpp <<'CPP'
#include <fstream>
#include <iterator>
#include <vector>

#include "pe/version_resource.h"

int main(int, char** argv) {
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> record((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> out = pe::SetVersion(record, {2, 10, 7});
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}
CPP
c++ -std=c++20 -I "$root" -o set_version set_version.cpp "$root/pe/version_resource.cpp"
./set_version updater.ver updater-2.10.7.ver

seed updater 2 10 7 updater.ver
seed two_tables 1 0 0 two_tables.ver
seed updater_set 65535 0 12 updater-2.10.7.ver
ls -l "$out"
