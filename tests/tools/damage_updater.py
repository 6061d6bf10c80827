#!/usr/bin/env python3
"""Writes a copy of a built updater (Linux ELF or Windows PE) with one change made in place.

    damage_updater.py PAYLOADTOOL UPDATER OUT KIND

The offsets of DAT2 and of the digest record DIGESTS come from `payloadtool inspect --json`; the file
keeps its size. KIND:
  literal          one byte of a literal in DAT2's body, past its middle, changed: the body still
                   decodes cleanly to its decoded length, into different bytes
  length           DAT2's decoded length 256 bytes shorter: still decodes cleanly, to that length
  record-magic     the record's magic changed
  record-truncated the record's entry count one higher than the entries it holds
  record-other     the record's first entry names DAT3, which the updater does not have
  no-record        the record's own name changed (the ELF table's entry, the PE resource's name),
                   so that the updater finds no record
Kinds joined by '+' (no-record+literal) are all made.
"""
import json
import subprocess
import sys

tool, src, out, kind = sys.argv[1:5]
data = bytearray(open(src, 'rb').read())
report = json.loads(subprocess.run([tool, 'inspect', '--json', src], capture_output=True,
                                   text=True).stdout)
offsets = {p['name']: (p['file_offset'], p['size'])
           for p in report['payloads'] + ([report['digest_record']] if report['digest_record'] else [])}


def le32(at):
    return int.from_bytes(data[at:at + 4], 'little')


def literal_offset(body, decoded_length):
    """The offset in `body` of the first literal byte at or past its middle."""
    pos = out_len = 0
    mid = len(body) // 2
    while out_len < decoded_length:
        flag = body[pos]
        pos += 1
        for bit in range(7, -1, -1):
            if out_len >= decoded_length:
                break
            if not flag >> bit & 1:  # a single literal
                if pos >= mid:
                    return pos
                pos += 1
                out_len += 1
                continue
            b0 = body[pos]
            if b0 & 0x80 == 0 and b0 & 3 == 3:  # a literal run
                n = (b0 >> 2) + 9
                if pos + n >= mid:
                    return max(pos + 1, mid)
                pos += 1 + n
                out_len += n
            elif b0 & 0x80 == 0:  # near copy
                pos += 1
                out_len += (b0 & 3) + 2
            elif b0 & 0xC0 == 0x80:  # middle copy
                out_len += (body[pos + 1] & 15) + 3
                pos += 2
            else:  # far copy
                b2 = body[pos + 2]
                out_len += {0xFD: 256, 0xFE: 1024, 0xFF: 4096}.get(b2, b2 + 3)
                pos += 3
    sys.exit('damage_updater.py: no literal past the middle of DAT2')


dat2, _ = offsets['DAT2']
record, _ = offsets.get('DIGESTS', (None, 0))


def damage(kind):
    if kind == 'literal':
        n, u = le32(dat2 + 4), le32(dat2 + 8)
        data[dat2 + 16 + literal_offset(data[dat2 + 16:dat2 + 16 + n], u)] ^= 0x20
    elif kind == 'length':
        data[dat2 + 9] -= 1
    elif kind == 'record-magic':
        data[record] ^= 0xFF
    elif kind == 'record-truncated':
        data[record + 4] += 1
    elif kind == 'record-other':
        assert data[record + 8:record + 12] == b'DAT2'
        data[record + 11] = ord('3')
    elif kind == 'no-record':
        # Only the resource's own name: the program's (a narrow string it looks the record up by)
        # stays, so the lookup finds nothing.
        if data[:4] == b'\x7fELF':
            # The table's name string follows the record's bytes (cmake/EmbedPayloads.cmake).
            at = record + offsets['DIGESTS'][1]
            if data[at:at + 8] != b'DIGESTS\0':
                sys.exit('damage_updater.py: no table name behind the record in ' + src)
            data[at + 6] = ord('X')
        else:
            # The resource directory's name, UTF-16.
            old, new = 'DIGESTS'.encode('utf-16-le'), 'DIGESTX'.encode('utf-16-le')
            if data.count(old) != 1:
                sys.exit('damage_updater.py: DIGESTS is not named once in the resource tree of ' + src)
            data[:] = data.replace(old, new)
    else:
        sys.exit('damage_updater.py: unknown kind ' + kind)


for one in kind.split('+'):
    damage(one)
open(out, 'wb').write(data)
