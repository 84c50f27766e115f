#!/usr/bin/env python3
"""Draws the example input for dirblur: shapes and block lettering on a
transparent background, 1280 x 720, written as an 8-bit RGBA PNG.

Uses only the Python standard library (the PNG is written with zlib and
struct), so it runs on a fresh machine with nothing installed.

    python3 examples/make_example.py [OUTPUT.png]
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 1280, 720

# The canvas holds premultiplied colour in floats 0..1, four per pixel.
canvas = [0.0] * (WIDTH * HEIGHT * 4)


def put(x, y, colour, coverage):
    """Composites a straight colour with the given coverage over the canvas."""
    if coverage <= 0.0:
        return
    r, g, b, a = colour
    a *= min(coverage, 1.0)
    i = (y * WIDTH + x) * 4
    keep = 1.0 - a
    canvas[i] = r * a + canvas[i] * keep
    canvas[i + 1] = g * a + canvas[i + 1] * keep
    canvas[i + 2] = b * a + canvas[i + 2] * keep
    canvas[i + 3] = a + canvas[i + 3] * keep


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def box_range(lo, hi, size):
    return range(max(0, int(math.floor(lo))), min(size, int(math.ceil(hi))))


def disc(cx, cy, radius, colour, hole=0.0):
    """A filled circle, or a ring when hole > 0; edges antialiased."""
    for y in box_range(cy - radius - 1, cy + radius + 1, HEIGHT):
        for x in box_range(cx - radius - 1, cx + radius + 1, WIDTH):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            cover = clamp01(radius - d + 0.5)
            if hole > 0.0:
                cover = min(cover, clamp01(d - hole + 0.5))
            put(x, y, colour, cover)


def rect(x0, y0, x1, y1, colour):
    """An axis-aligned rectangle with exact fractional edge coverage."""
    for y in box_range(y0, y1, HEIGHT):
        cy = clamp01(min(y + 1, y1) - max(y, y0))
        for x in box_range(x0, x1, WIDTH):
            cx = clamp01(min(x + 1, x1) - max(x, x0))
            put(x, y, colour, cx * cy)


def polygon(points, colour):
    """A convex polygon given clockwise on screen; edges antialiased by
    the distance of the pixel centre to each edge."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    edges = []
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        length = math.hypot(bx - ax, by - ay)
        edges.append((ax, ay, (by - ay) / length, -(bx - ax) / length))
    for y in box_range(min(ys) - 1, max(ys) + 1, HEIGHT):
        for x in box_range(min(xs) - 1, max(xs) + 1, WIDTH):
            px, py = x + 0.5, y + 0.5
            cover = 1.0
            for ax, ay, nx, ny in edges:
                inside = -((px - ax) * nx + (py - ay) * ny)
                cover = min(cover, clamp01(inside + 0.5))
            put(x, y, colour, cover)


# Block letters on a 5 x 7 grid.
GLYPHS = {
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


def text(x0, y0, cell, string, colour):
    """Writes block letters whose squares are cell pixels wide."""
    x = x0
    for ch in string:
        for row, line in enumerate(GLYPHS[ch]):
            for col, mark in enumerate(line):
                if mark == "#":
                    rect(x + col * cell, y0 + row * cell,
                         x + (col + 1) * cell, y0 + (row + 1) * cell, colour)
        x += 6 * cell


def draw():
    # A large ring and a disc: big shapes for Size Variation to favour.
    disc(250, 250, 150, (0.95, 0.30, 0.20, 1.0), hole=95)
    disc(250, 250, 55, (1.00, 0.80, 0.25, 1.0))
    # Dots of many sizes along an arc.
    for k in range(9):
        t = k / 8.0
        disc(540 + 560 * t, 90 + 40 * math.sin(t * math.pi),
             6 + 22 * t, (0.25, 0.75, 1.00, 1.0))
    # A tilted square, a triangle and a half-transparent bar.
    polygon([(1130, 470), (1220, 560), (1130, 650), (1040, 560)], (0.55, 0.95, 0.40, 1.0))
    polygon([(560, 670), (650, 510), (740, 670)], (0.85, 0.45, 1.00, 1.0))
    rect(80, 600, 480, 640, (1.00, 1.00, 1.00, 0.55))
    # Thin lines at several angles.
    for k in range(5):
        polygon([(820 + k * 24, 200), (826 + k * 24, 200), (806 + k * 24, 380), (800 + k * 24, 380)],
                (1.0, 0.95, 0.85, 1.0))
    # Lettering.
    text(440, 250, 16, "VYT", (1.00, 1.00, 1.00, 1.0))
    text(440, 390, 12, "DIR BLUR", (1.00, 0.85, 0.30, 1.0))


def png_bytes():
    """Un-premultiplies the canvas into straight 8-bit RGBA and packs a PNG."""
    raw = bytearray()
    for y in range(HEIGHT):
        raw.append(0)  # filter: none
        base = y * WIDTH * 4
        for x in range(WIDTH):
            i = base + x * 4
            a = canvas[i + 3]
            if a <= 0.0:
                raw += b"\0\0\0\0"
                continue
            raw += bytes(int(round(clamp01(canvas[i + c] / a) * 255)) for c in range(3))
            raw.append(int(round(clamp01(a) * 255)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "example.png"
    draw()
    with open(out, "wb") as f:
        f.write(png_bytes())
    print(out)


if __name__ == "__main__":
    main()
