#!/usr/bin/env python3
"""Writes the two sample files that the default build packs into the DAT2 and OGG2 payloads.

Both are made up from a fixed seed with nothing but the standard library, so every run writes
the same bytes:
  zk_data2.zvk  56,080 bytes, an archive-like data file: a header, a file table (names, offsets,
                sizes), then entries of text-like and table-like data that compress well;
  zk_ogg2.zvk   146,671 bytes, an audio-like stream: pages with a small page header of our own
                and noisy sample data that hardly compresses.
A game maker replaces them with their own archives (UPDATER_DAT2_SOURCE, UPDATER_OGG2_SOURCE).

Usage: make_sample_payloads.py [OUTPUT_DIR]   (default: resources/payload-sources)
"""

import math
import os
import random
import struct
import sys
import zlib

DATA_SIZE = 56080
AUDIO_SIZE = 146671

WORDS = (
    "the player party town castle gate forest cave key door chest potion sword shield "
    "magic spell level quest return north south east west river bridge tower night morning "
    "thank you please wait here found lost open closed strong weak old new friend enemy"
).split()
NAMES = ["Aki", "Ren", "Mio", "Sora", "Haru", "Yuki", "Kai", "Nana"]


def text_entry(rng, size):
    """Dialogue lines: a speaker, then words drawn with a skewed distribution."""
    lines = []
    total = 0
    while total < size:
        speaker = rng.choice(NAMES)
        words = [WORDS[min(int(rng.expovariate(0.08)), len(WORDS) - 1)]
                 for _ in range(rng.randint(4, 14))]
        line = "%s: %s.\r\n" % (speaker, " ".join(words).capitalize())
        if rng.random() < 0.1:
            line = "#%04d %s" % (rng.randint(0, 9999), line)
        lines.append(line)
        total += len(line)
    return "".join(lines).encode("ascii")[:size]


def table_entry(rng, size):
    """Fixed-width records of small integers, as a game keeps its item and monster tables."""
    out = bytearray()
    record = 0
    while len(out) < size:
        name = ("%s_%03d" % (rng.choice(WORDS), record)).encode("ascii")[:12].ljust(12, b"\0")
        stats = [rng.randint(0, 40) * 5 for _ in range(6)]
        flags = rng.choice((0, 0, 0, 1, 2, 0x80))
        out += name + struct.pack("<6HBBh", *stats, flags, 0, rng.randint(-3, 3))
        record += 1
    return bytes(out[:size])


def make_data(rng):
    kinds = ["text", "table", "text", "text", "table", "text", "table", "text", "text", "table"]
    count = len(kinds)
    header = struct.Struct("<4sHHI")      # magic, version, entry count, table offset
    row = struct.Struct("<24sII")         # name, offset, size
    body_start = header.size + count * row.size
    budget = DATA_SIZE - body_start
    # Entry sizes: random weights scaled to fill the budget exactly.
    weights = [rng.uniform(0.5, 1.5) for _ in kinds]
    sizes = [int(budget * w / sum(weights)) for w in weights]
    sizes[-1] += budget - sum(sizes)

    table = bytearray()
    body = bytearray()
    offset = body_start
    for i, (kind, size) in enumerate(zip(kinds, sizes)):
        name = ("%s/%02d_%s.dat" % ("script" if kind == "text" else "db", i, kind)).encode("ascii")
        table += row.pack(name, offset, size)
        body += text_entry(rng, size) if kind == "text" else table_entry(rng, size)
        offset += size
    out = header.pack(b"ZKAR", 2, count, header.size) + table + body
    assert len(out) == DATA_SIZE, len(out)
    return bytes(out)


def make_audio(rng):
    """Pages of up to 4 KiB: a 'ZkPg' page header, then 16-bit samples of a few sine tones under
    strong noise, which leaves little for a compressor to find."""
    out = bytearray()
    page = 0
    granule = 0
    phase = 0.0
    page_header = struct.Struct("<4sBBQIIIB")  # marker, version, flags, granule, stream, page, crc, segs
    while len(out) < AUDIO_SIZE:
        payload_size = rng.randint(3000, 4000) & ~1
        samples = bytearray()
        freq = rng.choice((220.0, 261.6, 329.6, 392.0, 440.0))
        for _ in range(payload_size // 2):
            phase += 2 * math.pi * freq / 22050
            value = int(2000 * math.sin(phase) + rng.gauss(0, 6000))
            samples += struct.pack("<h", max(-32768, min(32767, value)))
        granule += payload_size // 2
        segments = (payload_size + 254) // 255
        crc = zlib.crc32(samples) & 0xFFFFFFFF
        header = page_header.pack(b"ZkPg", 0, 2 if page == 0 else 0, granule, 0x5A4B3031, page, crc,
                                  segments)
        lacing = bytes([255] * (segments - 1) + [payload_size - 255 * (segments - 1)])
        out += header + lacing + samples
        page += 1
    return bytes(out[:AUDIO_SIZE])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources",
                                                                  "payload-sources")
    os.makedirs(out_dir, exist_ok=True)
    files = {
        "zk_data2.zvk": make_data(random.Random(20261215)),
        "zk_ogg2.zvk": make_audio(random.Random(146671)),
    }
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
