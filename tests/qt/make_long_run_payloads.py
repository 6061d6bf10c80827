#!/usr/bin/env python3
"""Writes two payload containers that take the updater a long while to install and almost no
time to make: each decodes to SIZE_MIB MiB of one byte repeated ("D" for DAT2, "O" for OGG2),
coded as a literal and then far copies of distance 1 and length 4096. The decoded files are what
the disk must write, so an update of them lasts as long as the disk takes.

Usage: make_long_run_payloads.py OUT_DIR SIZE_MIB
"""
import os
import struct
import sys

out_dir, size_mib = sys.argv[1], int(sys.argv[2])
size = size_mib * 1024 * 1024
os.makedirs(out_dir, exist_ok=True)

FAR_COPY_4096 = b"\xC0\x00\xFF"  # distance 1, length 4096


def container(byte):
    # The first group: a literal, then seven copies; then groups of eight copies.
    body = bytearray(b"\x7F" + byte + FAR_COPY_4096 * 7)
    made = 1 + 7 * 4096
    group = b"\xFF" + FAR_COPY_4096 * 8
    while made + 8 * 4096 <= size:
        body += group
        made += 8 * 4096
    # The rest as single literals (flag bits 0), at most eight to a flag byte.
    rest = size - made
    while rest > 0:
        n = min(rest, 8)
        body += b"\x00" + byte * n
        rest -= n
    return b"ZAP2" + struct.pack("<IIi", len(body), size, 0) + bytes(body)


for name, byte in (("DAT2", b"D"), ("OGG2", b"O")):
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(container(byte))
