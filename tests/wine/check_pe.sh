#!/usr/bin/env bash
# Checks a built updater.exe without running it: its machine, the Windows GUI subsystem, that it
# imports only DLLs that Windows takes from System32 or WinSxS whatever folder it was started
# from (the C and C++ runtimes are linked in), and its resources: the two payloads DAT2/OGG2 and
# their digest record DIGESTS as RCDATA, the MAINICON icon group, the version record, the load
# configuration's DependentLoadFlags (System32 only, from the loader on) and the manifest, read
# from the resource:
# Common Controls 6 and administrator rights (requireAdministrator, uiAccess false).
# Prints the DLLs it imports and the size of the executable without the two payloads.
# With --tool, checks payloadtool.exe instead: its machine, the console subsystem and the same
# rule for its imports (it has no resources to check).
#
# Usage: tests/wine/check_pe.sh UPDATER_EXE i386|x86-64 [--tool]
# Exit code 0 when every check passed.
set -uo pipefail
exe=$1
arch=$2
tool=${3:-}
objdump=x86_64-w64-mingw32-objdump
[ -f "$exe" ] || { echo "FAIL no file $exe"; exit 1; }
failed=0
fail() { echo "FAIL $*"; failed=1; }
pass() { echo "PASS $*"; }

format=$($objdump -f "$exe" | sed -n 's/.*file format //p')
case "$arch" in
  i386) want=pei-i386 ;;
  x86-64) want=pei-x86-64 ;;
  *) echo "usage: $0 UPDATER_EXE i386|x86-64" >&2; exit 2 ;;
esac
[ "$format" = "$want" ] && pass "format $format" || fail "format $format, expected $want"

headers=$($objdump -p "$exe")
if [ "$tool" = --tool ]; then
  grep -Eq '^Subsystem[[:space:]]+00000003' <<<"$headers" && pass "subsystem Windows console" ||
    fail "subsystem is not Windows console"
else
  grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" && pass "subsystem Windows GUI" ||
    fail "subsystem is not Windows GUI"
fi

# The imported DLLs are loaded before any of the program's code runs, so the program's own
# restriction of the DLL search cannot cover them: each must be one that Windows never looks for
# beside the executable. These are KnownDLLs (always System32's), comctl32 (version 6, which the
# manifest's Common Controls dependency takes from WinSxS; checked below) and the api-ms-win-*
# API sets, which the loader resolves itself.
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u)
echo "imports: $(paste -sd' ' <<<"$dlls")"
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|msvcrt|api-ms-win-[a-z0-9-]+)\.dll$'
bad=$(grep -Ev "$allowed" <<<"$dlls")
[ -z "$bad" ] && pass "imports only DLLs from System32 or WinSxS" ||
  fail "imports DLLs that could be loaded from the executable's folder: $(paste -sd' ' <<<"$bad")"
[ "$tool" = --tool ] && exit $failed

# The resource tree, read by Debian's python3-pefile (which checks every offset against the
# file): "TYPE NAME SIZE" per resource; the bytes of the manifest (type 24, name 1) are written to
# the file given second. A file pefile cannot read fails the checks below.
# Debian's own Python, which python3-pefile is installed for (a python3 earlier on the PATH, from
# pyenv say, may not have it).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
manifest=$(mktemp)
trap 'rm -f "$manifest"' EXIT
resources=$("$python" - "$exe" "$manifest" <<'PY'
import sys
import pefile
try:
    pe = pefile.PE(sys.argv[1], fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_RESOURCE']])
except pefile.PEFormatError as e:
    raise SystemExit('not a readable PE file: %s' % e)
def name(entry):
    return str(entry.name) if entry.name is not None else str(entry.id)
root = getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None)
for t in root.entries if root else []:
    for r in t.directory.entries if hasattr(t, 'directory') else []:
        for l in r.directory.entries if hasattr(r, 'directory') else []:
            size = l.data.struct.Size
            print(name(t), name(r), size)
            if (name(t), name(r)) == ('24', '1'):
                open(sys.argv[2], 'wb').write(pe.get_data(l.data.struct.OffsetToData, size))
PY
)
has() { grep -Eq "$1" <<<"$resources"; }
has '^10 DAT2 [0-9]+$' && pass "RCDATA DAT2" || fail "no RCDATA DAT2"
has '^10 OGG2 [0-9]+$' && pass "RCDATA OGG2" || fail "no RCDATA OGG2"
# The digest record of the two: 8 bytes and one 40-byte entry each (docs/payload-format.md).
has '^10 DIGESTS 88$' && pass "RCDATA DIGESTS" || fail "no RCDATA DIGESTS of 88 bytes"
has '^14 MAINICON ' && pass "icon group MAINICON" || fail "no icon MAINICON"
has '^24 1 ' && pass "manifest" || fail "no manifest"
has '^16 1 ' && pass "version record" || fail "no version record"

# The load configuration (data directory 10): its size, and DependentLoadFlags, which must be
# LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800): the DLLs that the imported DLLs import, and those they
# load while they initialise, then come from System32 before any code of the program runs.
# Prints "SIZE FLAGS", or why there are none.
loadcfg=$("$python" - "$exe" 2>&1 <<'PY'
import struct
import sys
import pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10]
if entry.VirtualAddress == 0:
    raise SystemExit('no load configuration')
at = 78 if pe.OPTIONAL_HEADER.Magic == 0x20B else 54  # PE32+ or PE32
data = pe.get_data(entry.VirtualAddress, at + 2)
size = struct.unpack_from('<I', data, 0)[0]
if len(data) < at + 2 or size < at + 2:
    raise SystemExit('a load configuration of %d bytes, without DependentLoadFlags' % size)
print('%d 0x%x' % (size, struct.unpack_from('<H', data, at)[0]))
PY
)
echo "load configuration: $loadcfg"
[ "${loadcfg#* }" = 0x800 ] &&
  pass "DependentLoadFlags LOAD_LIBRARY_SEARCH_SYSTEM32" ||
  fail "DependentLoadFlags not LOAD_LIBRARY_SEARCH_SYSTEM32: $loadcfg"
# What the manifest asks for: "dependency NAME VERSION" per dependent assembly, and
# "level LEVEL UIACCESS" for the requested execution level.
asks=$("$python" - "$manifest" <<'PY'
import sys
import xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
except (ET.ParseError, OSError) as e:
    raise SystemExit('manifest unreadable: %s' % e)
local = lambda e: e.tag.rsplit('}', 1)[-1]
for e in root.iter():
    if local(e) == 'dependentAssembly':
        for i in e:
            if local(i) == 'assemblyIdentity':
                print('dependency', i.get('name'), i.get('version'))
    elif local(e) == 'requestedExecutionLevel':
        print('level', e.get('level'), e.get('uiAccess'))
PY
)
grep -qx 'dependency Microsoft.Windows.Common-Controls 6.0.0.0' <<<"$asks" &&
  pass "manifest asks for Common Controls 6" || fail "manifest without Common Controls 6"
level=$(sed -n 's/^level //p' <<<"$asks")
[ "$level" = "requireAdministrator false" ] &&
  pass "manifest asks for administrator rights (requireAdministrator, uiAccess false)" ||
  fail "manifest's execution level and uiAccess: ${level:-none}; expected requireAdministrator false"

size=$(stat -c %s "$exe")
payloads=$(awk '$1 == 10 && ($2 == "DAT2" || $2 == "OGG2") {s += $3} END {print s + 0}' <<<"$resources")
echo "size $size bytes; payloads $payloads bytes; without payloads $((size - payloads)) bytes" \
  "($(((size - payloads + 1023) / 1024)) KiB)"
exit $failed
