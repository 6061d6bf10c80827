#!/usr/bin/env python3
"""Makes the symbol _load_config_used of a linked Windows executable its load configuration.

    set_load_config.py EXE MAP

GNU ld before 2.41 does not fill in the load configuration directory (data directory 10) from
that symbol as the Microsoft linker does; this does it after the link. The symbol's address comes
from the link's map file (ld -Map), the structure's size from its first four bytes. The header
checksum, when the linker wrote one, is computed again. Exits 1, changing nothing, when the map
has no such symbol or the address lies in no section of the file.
"""
import re
import struct
import sys

exe_path, map_path = sys.argv[1:3]
address = None
for line in open(map_path, encoding='latin-1'):
    m = re.match(r'^\s+0x([0-9a-fA-F]+)\s+_?_load_config_used\s*$', line)
    if m:
        address = int(m.group(1), 16)
if address is None:
    sys.exit('set_load_config.py: no _load_config_used in ' + map_path)

data = bytearray(open(exe_path, 'rb').read())
pe = struct.unpack_from('<I', data, 0x3C)[0]
if data[pe:pe + 4] != b'PE\0\0':
    sys.exit('set_load_config.py: not a PE file: ' + exe_path)
sections, optional_size = struct.unpack_from('<H12xH', data, pe + 6)
optional = pe + 24
magic = struct.unpack_from('<H', data, optional)[0]
if magic == 0x10B:
    image_base = struct.unpack_from('<I', data, optional + 28)[0]
    directories = optional + 96
else:
    image_base = struct.unpack_from('<Q', data, optional + 24)[0]
    directories = optional + 112
rva = address - image_base

# The structure's bytes in the file, for its size.
table = optional + optional_size
offset = None
for i in range(sections):
    vsize, vaddr, raw_size, raw_at = struct.unpack_from('<IIII', data, table + 40 * i + 8)
    if vaddr <= rva < vaddr + min(vsize, raw_size):
        offset = raw_at + rva - vaddr
if offset is None:
    sys.exit('set_load_config.py: _load_config_used lies in no section of ' + exe_path)
size = struct.unpack_from('<I', data, offset)[0]
struct.pack_into('<II', data, directories + 8 * 10, rva, size)

checksum_at = optional + 64
if struct.unpack_from('<I', data, checksum_at)[0] != 0:
    struct.pack_into('<I', data, checksum_at, 0)
    total = 0
    padded = data + b'\0' * (len(data) % 2)
    for (word,) in struct.iter_unpack('<H', padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into('<I', data, checksum_at, (total & 0xFFFF) + len(data))
open(exe_path, 'wb').write(data)
