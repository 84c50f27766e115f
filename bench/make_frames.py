#!/usr/bin/env python3
"""Draws the inputs of bench/compare.sh as 8-bit RGBA PNG files.

    python3 bench/make_frames.py KIND WIDTH HEIGHT OUTPUT.png

KIND is `sparse` (a few opaque shapes with soft edges on a transparent
ground, about a tenth of the frame covered) or `photo` (fully opaque,
smooth gradients under a fine irregular texture, so that every pixel
differs from its neighbours as in a photograph). The other kinds have the
photo's colours under an alpha that breaks the frame into many small shapes,
as grain, particles, dithered or keyed mattes do:
  checker   every other pixel opaque, a checkerboard of single pixels
  noise10   each pixel opaque with a chance of 10 %
  noise50   the same with 50 %
  dither    a soft-edged disc and a ramp, dithered by a 4 x 4 ordered matrix
  lines     one-pixel lines, across every 6 rows and along every 9 columns
  dots      10,000 dots of 2 x 2 pixels at fixed random places
  text      rows of five-by-seven letters, one pixel per stroke
The drawing is fixed: the same arguments give the same file. Standard
library only.
"""
import math
import struct
import sys
import zlib


def png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 1)))
        f.write(chunk(b"IEND", b""))


def texture(count, seed):
    """A fixed pseudo-random byte table (a linear congruential sequence)."""
    state = seed
    table = bytearray(count)
    for i in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        table[i] = state >> 23
    return table


def photo_rows(width, height):
    tex = texture(8192, 7)
    wave_x = [int(90 + 80 * math.sin(x * 0.011) + 40 * math.sin(x * 0.047)) for x in range(width)]
    for y in range(height):
        wy = int(60 * math.sin(y * 0.017) + 30 * math.cos(y * 0.061))
        t0 = (y * 131) & 8191
        row = bytearray(width * 4)
        for x in range(width):
            t = tex[(t0 + x * 17) & 8191]
            base = wave_x[x] + wy
            row[4 * x] = min(255, max(0, base + (t >> 2)))
            row[4 * x + 1] = min(255, max(0, 200 - base // 2 + (t >> 3)))
            row[4 * x + 2] = min(255, max(0, (base * 3) // 4 + 40 - (t >> 3)))
            row[4 * x + 3] = 255
        yield bytes(row)


def sparse_rows(width, height):
    # (centre x, centre y, radius) as fractions of the height; (r, g, b).
    shapes = [(0.30, 0.35, 0.12, (250, 120, 40)), (0.62, 0.58, 0.16, (60, 160, 250)),
              (0.85, 0.25, 0.07, (240, 230, 90)), (0.45, 0.80, 0.09, (120, 240, 140)),
              (0.15, 0.75, 0.05, (230, 80, 200)), (1.35, 0.55, 0.10, (255, 255, 255))]
    shapes = [(cx * height, cy * height, r * height, colour) for cx, cy, r, colour in shapes]
    for y in range(height):
        row = bytearray(width * 4)
        py = y + 0.5
        for cx, cy, r, (cr, cg, cb) in shapes:
            dy = py - cy
            if abs(dy) > r + 1:
                continue
            half = math.sqrt(max(0.0, (r + 1) ** 2 - dy * dy))
            for x in range(max(0, int(cx - half)), min(width, int(cx + half) + 1)):
                cover = min(1.0, max(0.0, r - math.hypot(x + 0.5 - cx, dy) + 0.5))
                a = int(cover * 255 + 0.5)
                if a > row[4 * x + 3]:
                    row[4 * x:4 * x + 4] = bytes((cr, cg, cb, a))
        yield bytes(row)


BAYER = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]

# Five-by-seven letters, each a row of bits from the left.
FONT = {
    "A": [14, 17, 17, 31, 17, 17, 17], "E": [31, 16, 16, 30, 16, 16, 31], "M": [17, 27, 21, 21, 17, 17, 17],
    "O": [14, 17, 17, 17, 17, 17, 14], "R": [30, 17, 17, 30, 20, 18, 17], "S": [15, 16, 16, 14, 1, 1, 30],
    "T": [31, 4, 4, 4, 4, 4, 4], "L": [16, 16, 16, 16, 16, 16, 31], " ": [0] * 7,
}
TEXT = "LOREM TEAMS ROAST "


def opacity(kind, width, height):
    """A function (x, y) -> alpha for the fragmented kinds."""
    if kind == "checker":
        return lambda x, y: 255 if (x + y) % 2 == 0 else 0
    if kind in ("noise10", "noise50"):
        cut = 0x7FFFFFFF // (10 if kind == "noise10" else 2)
        return lambda x, y: 255 if ((x * 73856093 ^ y * 19349663) * 1103515245 + 12345) & 0x7FFFFFFF < cut else 0
    if kind == "dither":
        def dither(x, y):
            d = math.hypot(x - width * 0.4, y - height * 0.5) / (0.35 * height)
            level = max(0.0, min(1.0, 1.2 - d)) * 0.6 + 0.4 * x / width
            return 255 if level * 16 > BAYER[y % 4][x % 4] + 0.5 else 0
        return dither
    if kind == "lines":
        return lambda x, y: 255 if y % 6 == 0 or x % 9 == 0 else 0
    if kind == "dots":
        dots = set()
        state = 99
        for _ in range(10000):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            x = state % max(1, width - 1)
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            y = state % max(1, height - 1)
            dots.update({(x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1)})
        return lambda x, y: 255 if (x, y) in dots else 0
    if kind == "text":
        def text(x, y):
            line, row = divmod(y, 10)
            column, bit = divmod(x, 6)
            if row >= 7 or bit >= 5:
                return 0
            letter = TEXT[(column + line * 7) % len(TEXT)]
            return 255 if FONT[letter][row] >> (4 - bit) & 1 else 0
        return text
    return None


def fragmented_rows(kind, width, height):
    alpha = opacity(kind, width, height)
    for y, row in enumerate(photo_rows(width, height)):
        row = bytearray(row)
        for x in range(width):
            row[4 * x + 3] = alpha(x, y)
        yield bytes(row)


def main():
    kinds = ("sparse", "photo", "checker", "noise10", "noise50", "dither", "lines", "dots", "text")
    if len(sys.argv) != 5 or sys.argv[1] not in kinds:
        sys.exit(__doc__)
    kind, width, height, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    if kind == "photo":
        rows = photo_rows(width, height)
    elif kind == "sparse":
        rows = sparse_rows(width, height)
    else:
        rows = fragmented_rows(kind, width, height)
    png(path, width, height, list(rows))


if __name__ == "__main__":
    main()
