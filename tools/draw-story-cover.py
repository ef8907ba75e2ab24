#!/usr/bin/env python3
"""Draws the packed cover of story 138 (ui/media/vice-city-138.png): a dusk sky over a sea and a skyline.

Our own drawing, made with the standard library only; run it again to redraw the committed file.
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 2730, 1536
HORIZON = 1010


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def sky(y):
    stops = [(0, (24, 18, 58)), (520, (148, 52, 112)), (860, (255, 128, 74)), (HORIZON, (255, 196, 110))]
    for (y0, c0), (y1, c1) in zip(stops, stops[1:]):
        if y <= y1:
            return mix(c0, c1, (y - y0) / (y1 - y0))
    return stops[-1][1]


def skyline_height(x):
    # Blocks of towers of our own rhythm; heights repeat every 37 columns of 74 px.
    block = x // 74
    return 60 + (block * 53 % 37) * 9 + (140 if block % 11 == 4 else 0)


def row(y):
    out = bytearray()
    sun_x, sun_y, sun_r = 1870, 900, 170
    for x in range(WIDTH):
        if y < HORIZON:
            colour = sky(y)
            d = math.hypot(x - sun_x, y - sun_y)
            if d < sun_r and (y < 860 or (y // 18) % 2 == 0):
                colour = mix(colour, (255, 228, 140), 0.9)
            if HORIZON - y < skyline_height(x):
                colour = (30, 22, 48)
        else:
            depth = (y - HORIZON) / (HEIGHT - HORIZON)
            colour = mix((226, 110, 96), (16, 34, 70), min(1, depth * 1.4))
            if abs(x - sun_x) < sun_r * (1 - depth) and (y // 9) % 3 == 0:
                colour = mix(colour, (255, 200, 120), 0.5)
        out += bytes(colour)
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    raw = bytearray()
    previous = None
    for y in range(HEIGHT):
        line = row(y)
        if line == previous:
            raw += b"\x02" + bytes(len(line))  # "up" filter: the same row again
        else:
            raw += b"\x00" + line
        previous = line
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "ui/media/vice-city-138.png")
