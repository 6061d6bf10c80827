#!/usr/bin/env python3
"""Checks a window's layout, as `wine_driver dump` prints it, against its 96-DPI figures.

Usage: layout_check.py DPI EXPECTED INK_FILE [--children] < DUMP

EXPECTED: lines of tab-separated fields, the 96-DPI figures of the window:
  client W H            its client size
  KEY X Y W H           a child: KEY is its control id, or its text when it has none (65535);
                        any figure may be "-" (not fixed by the layout)
Every figure times DPI/96 must be met within 2 px, and at 96 DPI exactly. Every child must lie inside the client area,
and every child's text (its "ink" box) inside the child, clear of its right and bottom edges
(not cut off). INK_FILE keeps the heights of the texts at 96 DPI: written when DPI is 96, read
otherwise, when each text must be DPI/96 times as tall (within 2 px or 15 %): its font scaled.
With --children the client size is not checked: under Wine a WM_DPICHANGED sent from outside
leaves the window's frame at the system's DPI, so its client area is not what it would be.
Prints each fault; exit code 1 when there was one.
"""
import sys

dpi = int(sys.argv[1])
scale = dpi / 96
faults = []

expected = {}
for line in open(sys.argv[2], encoding="utf-8"):
    fields = line.rstrip("\n").split("\t")
    if len(fields) == 3 and fields[0] == "client":
        expected["client"] = fields[1:]
    elif len(fields) == 5:
        expected[fields[0]] = fields[1:]

client = None
children = []  # [key, x, y, w, h, ink or None]
for line in sys.stdin:
    words = line.rstrip("\n").split(" ")
    if words[0] == "client":
        client = int(words[1]), int(words[2])
    elif words[0] == "child":
        cid = words[2]
        text = " ".join(words[8:]).rstrip()
        key = text if cid == "65535" else cid
        children.append([key] + [int(v) for v in words[4:8]] + [None])
    elif words[0] == "ink" and children and words[2] != "none":
        children[-1][5] = [int(v) for v in words[2:6]]

if client is None:
    sys.exit("no window in the dump")


def near(actual, figure, what):
    if figure == "-":
        return
    want = round(int(figure) * scale)
    if abs(actual - want) > (0 if dpi == 96 else 2):
        faults.append(f"{what}: {actual}, expected {want} ({figure} at 96 DPI)")


if "client" in expected and "--children" not in sys.argv[4:]:
    near(client[0], expected["client"][0], "client width")
    near(client[1], expected["client"][1], "client height")
seen = set()
for key, x, y, w, h, ink in children:
    seen.add(key)
    if key in expected:
        for value, figure, name in zip((x, y, w, h), expected[key], "xywh"):
            near(value, figure, f"{key} {name}")
    if x < 0 or y < 0 or x + w > client[0] or y + h > client[1]:
        faults.append(f"{key} at {x},{y} {w}x{h} is not inside the client area {client[0]}x{client[1]}")
    if ink and (ink[0] + ink[2] >= w or ink[1] + ink[3] >= h):
        faults.append(f"{key}: its text ({ink[2]}x{ink[3]} at {ink[0]},{ink[1]}) is cut off by its "
                      f"{w}x{h} box")
for key in expected:
    if key != "client" and key not in seen:
        faults.append(f"no child {key}")

heights = {key: ink[3] for key, *_, ink in children if ink}
if dpi == 96:
    with open(sys.argv[3], "w", encoding="utf-8") as out:
        for key, height in heights.items():
            out.write(f"{key}\t{height}\n")
else:
    for line in open(sys.argv[3], encoding="utf-8"):
        key, height = line.rstrip("\n").split("\t")
        if key not in heights:
            continue  # a text that only one DPI's run drew
        want = int(height) * scale
        if abs(heights[key] - want) > max(2, 0.15 * want):
            faults.append(f"{key}: text {heights[key]} px tall, expected about {want:.0f} "
                          f"({height} at 96 DPI)")

for f in faults:
    print("    " + f)
sys.exit(1 if faults else 0)
