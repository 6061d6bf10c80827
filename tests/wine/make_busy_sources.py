#!/usr/bin/env python3
"""Writes the two payload sources of the busy-window test, SIZE_MIB MiB each: DAT2.src, text, and
OGG2.src, binary data. Both are 4 KiB blocks that repeat one block of words (DAT2) or of random
bytes (OGG2), each block stamped with its number, so that they pack small and quickly (the
updater executable stays small) while the update still writes SIZE_MIB MiB into each file: what
the disk must take is what makes the update last. Written 1 MiB at a time. Deterministic.

Usage: make_busy_sources.py OUT_DIR SIZE_MIB
"""
import os
import random
import sys

out_dir, size_mib = sys.argv[1], int(sys.argv[2])
os.makedirs(out_dir, exist_ok=True)
rng = random.Random(20261217)

words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(500)]
bases = {
    "DAT2.src": b" ".join(rng.choice(words) for _ in range(800))[:4096 - 16],
    "OGG2.src": rng.randbytes(4096 - 16),
}
for name, base in bases.items():
    with open(os.path.join(out_dir, name), "wb") as f:
        for mib in range(size_mib):
            f.write(b"".join(b"%015d\n" % (mib * 256 + i) + base for i in range(256)))
