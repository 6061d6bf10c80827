#!/usr/bin/env python3
"""Writes the two large payload sources of the crash test: DAT2.src, text-like data that
compresses well, and OGG2.src, random bytes that do not compress. Deterministic.

Usage: make_crash_sources.py OUT_DIR SIZE_MIB
"""
import os
import random
import sys

out_dir, size_mib = sys.argv[1], int(sys.argv[2])
size = size_mib * 1024 * 1024
os.makedirs(out_dir, exist_ok=True)
rng = random.Random(20261216)

# Text: 4 KiB blocks of words, each stamped with its number, so copies reach far back.
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(500)]
base = b" ".join(rng.choice(words) for _ in range(800))[:4096 - 16]
with open(os.path.join(out_dir, "DAT2.src"), "wb") as f:
    for i in range(size // 4096):
        f.write(b"%015d\n" % i + base)
with open(os.path.join(out_dir, "OGG2.src"), "wb") as f:
    f.write(rng.randbytes(size))
