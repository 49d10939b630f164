#!/usr/bin/env python3
"""Draws the icons of haldwick as PNG files.

Without arguments: the three 32 x 32 tray icons. Run once after changing a
design; those PNG files are committed beside this script and embedded
through haldwick.qrc.

    make_icons.py --app-icon SIZE OUT.png

draws the program's icon (the normal tray picture) at SIZE x SIZE pixels,
which the build does for the hicolor theme of the desktop menu.

Needs nothing but the standard library: every pixel is the average of 4 x 4
samples of the shapes below, which are drawn on a 32 x 32 grid.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 4

OUTLINE = (52, 64, 86, 255)
PAPER = (236, 241, 248, 255)
GOLD = (255, 207, 64, 255)
GREEN = (46, 160, 67, 255)
RED = (214, 48, 49, 255)
WHITE = (255, 255, 255, 255)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def envelope(paper):
    left, top, right, bottom = 2.5, 7.5, 29.5, 25.5
    edge = 1.6

    def shape(x, y):
        inside = left <= x <= right and top <= y <= bottom
        if not inside:
            return None
        if (x - left < edge or right - x < edge or y - top < edge or bottom - y < edge):
            return OUTLINE
        flap = min(segment_distance(x, y, left, top, 16, 18),
                   segment_distance(x, y, 16, 18, right, top))
        if flap < edge / 2:
            return OUTLINE
        return paper
    return shape


def disc(cx, cy, r, colour):
    def shape(x, y):
        d = math.hypot(x - cx, y - cy)
        if d <= r - 1.2:
            return colour
        if d <= r:
            return WHITE
        return None
    return shape


def down_arrow(cx, cy, colour):
    def shape(x, y):
        if abs(x - cx) <= 1.3 and cy - 5 <= y <= cy + 1:
            return colour
        # head: a triangle pointing down
        if cy <= y <= cy + 4.5 and abs(x - cx) <= (cy + 4.5 - y) * 1.0:
            return colour
        return None
    return shape


def exclamation(cx, cy, colour):
    def shape(x, y):
        if abs(x - cx) <= 1.2 and cy - 4.5 <= y <= cy + 1:
            return colour
        if math.hypot(x - cx, y - (cy + 3.2)) <= 1.3:
            return colour
        return None
    return shape


def render(layers, size=SIZE):
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    colour = None
                    for layer in layers:  # the last layer that covers wins
                        c = layer(x, y)
                        if c is not None:
                            colour = c
                    if colour is not None:
                        a = colour[3] / 255.0
                        acc[0] += colour[0] * a
                        acc[1] += colour[1] * a
                        acc[2] += colour[2] * a
                        acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    size = len(rows)
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--app-icon":
        size = int(sys.argv[2])
        if not 1 <= size <= 1024:
            sys.exit("make_icons.py: the size must be 1 to 1024 pixels")
        write_png(sys.argv[3], render([envelope(PAPER)], size))
        return
    if len(sys.argv) != 1:
        sys.exit("usage: make_icons.py [--app-icon SIZE OUT.png]")
    here = os.path.dirname(os.path.abspath(__file__))
    icons = {
        "tray_normal.png": [envelope(PAPER)],
        "tray_receiving.png": [envelope(PAPER), disc(23.5, 22.5, 8.5, GREEN),
                               down_arrow(23.5, 22.5, WHITE)],
        "tray_new_mail.png": [envelope(GOLD), disc(24.0, 8.0, 7.5, RED),
                              exclamation(24.0, 7.5, WHITE)],
    }
    for name, layers in icons.items():
        write_png(os.path.join(here, name), render(layers))


if __name__ == "__main__":
    main()
