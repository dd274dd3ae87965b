#!/usr/bin/env python3
"""Draws the interface's PNG images (128 x 128, RGBA) with the standard
library only: the object row chevron, the three device state dots and the
application icon, and the icon again in the other sizes of the desktop's
icon theme (packaging/icons/). Run from the repository root; the files are
committed."""

import struct
import zlib

SIZE = 128  # the drawings' own coordinates run from 0 to SIZE
SAMPLES = 4  # supersampling per axis, for smooth edges


def write_png(path, pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", len(pixels[0]) // 4, len(pixels), 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def render(colour_at, size=SIZE):
    """colour_at(x, y) gives (r, g, b) or None for a point in 0..SIZE; the
    image is size pixels wide and high."""
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits, r, g, b = 0, 0, 0, 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) * scale, (py + (sy + 0.5) / SAMPLES) * scale)
                    if c is not None:
                        hits += 1
                        r, g, b = r + c[0], g + c[1], b + c[2]
            if hits:
                row += [r // hits, g // hits, b // hits, 255 * hits // (SAMPLES * SAMPLES)]
            else:
                row += [0, 0, 0, 0]
        rows.append(row)
    return rows


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def dot(colour, radius=56):
    c = hex_colour(colour)

    def at(x, y):
        return c if (x - 64) ** 2 + (y - 64) ** 2 <= radius ** 2 else None
    return at


def distance_to_segment(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return ((x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2) ** 0.5


def chevron(colour, width=14):
    c = hex_colour(colour)

    def at(x, y):
        d = min(distance_to_segment(x, y, 20, 44, 64, 88), distance_to_segment(x, y, 64, 88, 108, 44))
        return c if d <= width else None
    return at


def icon():
    blue, white = hex_colour("#1075d0"), (255, 255, 255)

    def at(x, y):
        if (x - 64) ** 2 + (y - 64) ** 2 > 60 ** 2:
            return None
        # two arrows crossing: the relay between the software and the device
        if 30 <= x <= 98 and (abs(y - 48) <= 6 or abs(y - 80) <= 6):
            return white
        if x >= 80 and abs(y - 48) <= 18 - (x - 80) and x <= 98:
            return white
        if x <= 48 and abs(y - 80) <= 18 - (48 - x) and x >= 30:
            return white
        return blue
    return at


if __name__ == "__main__":
    write_png("qml/image/deployed.png", render(chevron("#363636")))
    write_png("qml/image/state_green.png", render(dot("#2dd236")))
    write_png("qml/image/state_on.png", render(dot("#ff4b4b")))
    write_png("qml/image/state_off.png", render(dot("#333333")))
    write_png("app/icon.png", render(icon()))
    # The desktop's icon theme takes the 128 px icon from app/icon.png.
    for size in (48, 64, 256):
        write_png(f"packaging/icons/rurozi-client-{size}.png", render(icon(), size))
