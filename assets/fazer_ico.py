#!/usr/bin/env python3
"""Makes the Windows .ico from the 256x256 RGBA PNG: nine sizes, 16 to 256 pixels.

    fazer_ico.py icone.png icone.ico

The 256 entry is the PNG itself (as Windows expects for that size); the smaller ones are
32-bit bitmaps resampled by area averaging in premultiplied alpha, so transparent edges do
not darken. Standard library only.
"""

import os
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)


def read_png(data):
    """Decodes an 8-bit RGBA, non-interlaced PNG into rows of RGBA bytes."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, color, _, _, interlace = header
    if (depth, color, interlace) != (8, 6, 0):
        raise ValueError("the icon must be an 8-bit RGBA PNG without interlacing")
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 255
            elif kind != 0:
                raise ValueError(f"bad PNG filter {kind}")
        rows.append(line)
        prev = line
    return width, height, rows


def resample(width, height, rows, size):
    """Area-average downscale to size x size; returns bottom-up BGRA rows."""
    sx, sy = width / size, height / size
    out = []
    for oy in range(size):
        y0, y1 = oy * sy, (oy + 1) * sy
        line = bytearray()
        for ox in range(size):
            x0, x1 = ox * sx, (ox + 1) * sx
            acc = [0.0, 0.0, 0.0, 0.0]
            y = int(y0)
            while y < y1:
                wy = min(y + 1, y1) - max(y, y0)
                row = rows[y]
                x = int(x0)
                while x < x1:
                    w = wy * (min(x + 1, x1) - max(x, x0))
                    r, g, b, a = row[4 * x:4 * x + 4]
                    wa = w * a
                    acc[0] += r * wa
                    acc[1] += g * wa
                    acc[2] += b * wa
                    acc[3] += wa
                    x += 1
                y += 1
            area = sx * sy
            alpha = acc[3] / area
            if acc[3] > 0:
                r, g, b = (round(acc[k] / acc[3]) for k in range(3))
            else:
                r = g = b = 0
            line += bytes((b, g, r, min(255, round(alpha))))
        out.append(bytes(line))
    out.reverse()
    return out


def bitmap_entry(bgra_rows, size):
    """A DIB icon image: header, 32-bit pixels, and the 1-bit mask (set where transparent)."""
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in bgra_rows:
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    pixels = b"".join(bgra_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def make_ico(png_bytes):
    width, height, rows = read_png(png_bytes)
    if (width, height) != (256, 256):
        raise ValueError(f"the icon must be 256x256, not {width}x{height}")
    images = []
    for size in SIZES:
        if size == 256:
            images.append((size, png_bytes))
        else:
            images.append((size, bitmap_entry(resample(width, height, rows, size), size)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, image in images:
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        body += image
    return directory + body


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: fazer_ico.py icone.png icone.ico")
    with open(sys.argv[1], "rb") as f:
        ico = make_ico(f.read())
    with open(sys.argv[2] + ".tmp", "wb") as f:
        f.write(ico)
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])
