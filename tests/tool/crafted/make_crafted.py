#!/usr/bin/env python3
"""Writes the crafted image files of dirblur's tests into a folder.

Each file is a few hundred bytes at most and stands for one way in which a
hostile or damaged file attacks a reader: a header that claims far more
pixels than the file holds, a chunk or attribute larger than the file, a
tile far larger than its image, blocks beyond the end of the file, sizes
whose products overflow. The tests run dirblur on them; the fuzz targets
start from them.

Usage: make_crafted.py FOLDER
"""
import os
import struct
import sys
import zlib


# ---- PNG ----

def png_chunk(kind, data, length=None):
    length = len(data) if length is None else length
    return struct.pack(">I", length) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, *chunks, colour=6):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + b"".join(chunks)


def png_image(width, height):
    """A complete 8-bit RGBA image."""
    rows = b"".join(b"\0" + bytes(range(4 * width)) for _ in range(height))
    return png(width, height, png_chunk(b"IDAT", zlib.compress(rows)), png_chunk(b"IEND", b""))


# ---- TIFF (little-endian, one directory) ----

SHORT, LONG = 3, 4


def tiff(entries, data=b""):
    """entries: (tag, type, [values]); `data` follows the directory, at the
    offset that data_offset(entries) gives."""
    entries = sorted(entries)
    ifd_size = 2 + 12 * len(entries) + 4
    extra = bytearray()
    out = bytearray(struct.pack("<2sHI", b"II", 42, 8))
    out += struct.pack("<H", len(entries))
    base = 8 + ifd_size
    for tag, kind, values in entries:
        fmt = "<H" if kind == SHORT else "<I"
        packed = b"".join(struct.pack(fmt, v) for v in values)
        if len(packed) <= 4:
            out += struct.pack("<HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
        else:
            out += struct.pack("<HHII", tag, kind, len(values), base + len(extra))
            extra += packed
    out += struct.pack("<I", 0)
    return bytes(out + extra + data)


def data_offset(entries):
    size = 8 + 2 + 12 * len(entries) + 4
    for _, kind, values in entries:
        n = len(values) * (2 if kind == SHORT else 4)
        if n > 4:
            size += n
    return size


def grey_tiff(width, height, strip_offset=None, strip_bytes=None, compression=1, rows_per_strip=None, data=b""):
    entries = [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [8]), (259, SHORT, [compression]),
               (262, SHORT, [1]), (277, SHORT, [1]), (278, LONG, [rows_per_strip or height])]
    if strip_offset is not None:
        entries += [(273, LONG, [strip_offset]), (279, LONG, [strip_bytes])]
    return tiff(entries, data)


def grey_tiff_with_data(width, height, data, **kw):
    probe = grey_tiff(width, height, 0, 0, **kw)  # the same directory, to learn where the data lands
    return grey_tiff(width, height, len(probe), len(data), data=data, **kw)


def tiled_tiff(width, height, tile_w, tile_h):
    data = b"\0" * 16
    entries = [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [8]), (259, SHORT, [1]),
               (262, SHORT, [1]), (277, SHORT, [1]), (322, LONG, [tile_w]), (323, LONG, [tile_h]),
               (324, LONG, [0]), (325, LONG, [len(data)])]
    entries[-2] = (324, LONG, [data_offset(entries)])
    return tiff(entries, data)


# ---- OpenEXR ----

def exr_attr(name, kind, value):
    return name + b"\0" + kind + b"\0" + struct.pack("<i", len(value)) + value


def exr_channels(names, pixel_type=2):
    return b"".join(n + b"\0" + struct.pack("<iB3xii", pixel_type, 0, 1, 1) for n in names) + b"\0"


def exr(width, height, x_min=0, y_min=0, tiles=None, extra=b"", compression=3, chunks=b""):
    flags = 2 | (0x200 if tiles else 0)
    box = struct.pack("<iiii", x_min, y_min, x_min + width - 1, y_min + height - 1)
    head = struct.pack("<4sI", b"\x76\x2f\x31\x01", flags)
    head += exr_attr(b"channels", b"chlist", exr_channels([b"A", b"B", b"G", b"R"]))
    head += exr_attr(b"compression", b"compression", bytes([compression]))
    head += exr_attr(b"dataWindow", b"box2i", box)
    head += exr_attr(b"displayWindow", b"box2i", box)
    head += exr_attr(b"lineOrder", b"lineOrder", b"\0")
    head += exr_attr(b"pixelAspectRatio", b"float", struct.pack("<f", 1.0))
    head += exr_attr(b"screenWindowCenter", b"v2f", struct.pack("<ff", 0, 0))
    head += exr_attr(b"screenWindowWidth", b"float", struct.pack("<f", 1.0))
    if tiles:
        head += exr_attr(b"tiles", b"tiledesc", struct.pack("<IIB", tiles[0], tiles[1], 0))
    return head + extra + b"\0" + chunks


def exr_window(x_min, y_min, x_max, y_max):
    box = struct.pack("<iiii", x_min, y_min, x_max, y_max)
    head = struct.pack("<4sI", b"\x76\x2f\x31\x01", 2)
    head += exr_attr(b"channels", b"chlist", exr_channels([b"R"]))
    head += exr_attr(b"compression", b"compression", b"\0")
    head += exr_attr(b"dataWindow", b"box2i", box)
    head += exr_attr(b"displayWindow", b"box2i", box)
    return head + b"\0"


# ---- JPEG ----

def jpeg_header(width, height, progressive):
    def segment(marker, body):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
    dqt = segment(0xDB, b"\0" + b"\1" * 64)
    sof = segment(0xC2 if progressive else 0xC0, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    dht = segment(0xC4, b"\x00" + b"\x01" + b"\0" * 15 + b"\x00")  # one DC code: length 1, value 0
    sos = segment(0xDA, b"\x01\x01\x00" + (b"\x00\x00\x00" if progressive else b"\x00\x3f\x00"))
    return b"\xff\xd8" + dqt + sof + dht + sos + b"\xff\xd9"


def files():
    return {
        # Headers that claim far more pixels than the file holds.
        "claims_huge.png": png(16000, 16000, png_chunk(b"IDAT", zlib.compress(b"\0" * 16)), png_chunk(b"IEND", b"")),
        "claims_huge.tif": grey_tiff(16000, 16000, 8, 8),
        "claims_huge.exr": exr(16380, 16380),
        "claims_huge_at_half.exr": exr(23170, 23170),
        "claims_huge_progressive.jpg": jpeg_header(16000, 16000, True),
        # A chunk or attribute that claims more bytes than the file has.
        "text_chunk_huge.png": png(1, 1, png_chunk(b"tEXt", b"", length=0x7FFFFFFF)),
        "attribute_huge.exr": exr(4, 4, extra=exr_attr(b"comments", b"string", b"")[:-4] + struct.pack("<i", 0x7FFFFF00)),
        # Tiles far larger than their image.
        "tile_huge.tif": tiled_tiff(16, 16, 65536, 65536),
        "tile_huge.exr": exr(16, 16, tiles=(65536, 65536)),
        # Damaged pixel data.
        "strip_past_end.tif": grey_tiff(4, 4, 10000, 16),
        "unknown_compression.tif": grey_tiff_with_data(4, 4, b"\0" * 16, compression=12345),
        "header_only.tif": grey_tiff(4, 4),
        "cut_after_header.jpg": jpeg_header(64, 64, False)[:-2],
        "missing_rows.png": png(8, 8, png_chunk(b"IDAT", zlib.compress(b"\0" * 33 * 2)), png_chunk(b"IEND", b"")),
        # Sizes whose products overflow.
        "window_overflow.exr": exr_window(-2**31, -2**31, 2**31 - 1, 2**31 - 1),
        "width_overflow.png": png(2**31 - 1, 2**31 - 1, png_chunk(b"IDAT", zlib.compress(b"\0" * 16)),
                                  png_chunk(b"IEND", b"")),
        # Not an image, or not one we read, whatever the name says.
        "zeros.png": b"\0" * 512,
        "zeros.exr": b"\0" * 512,
        "a.null": b"\0\0",
        "netpbm.pgm": b"P5\n4 4\n0\n" + b"\0" * 16,
        "jpeg_named.png": jpeg_header(8, 8, False),
        # A good file, to show that the readers still read.
        "good.png": png_image(4, 3),
    }


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in files().items():
        assert len(data) <= 512, name
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
