#!/usr/bin/env python3
"""Draws the program icon (assets/icone.png, 256x256 RGBA) with the standard library only.

A green rounded square holding a white message bubble with "SMS" and signal bars. Shapes are
signed distance fields, so edges are antialiased without supersampling. Run it again only to
change the picture: the PNG is committed and the build reads it.
"""

import math
import struct
import sys
import zlib

SIZE = 256


def clamp(x, lo=0.0, hi=1.0):
    return lo if x < lo else hi if x > hi else x


def rounded_rect(px, py, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    if dx == 0 and dy == 0:
        return math.hypot(px - ax, py - ay)
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def triangle(px, py, a, b, c):
    """Signed distance to a triangle."""
    d = min(segment(px, py, *a, *b), segment(px, py, *b, *c), segment(px, py, *c, *a))

    def side(p, q):
        return (q[0] - p[0]) * (py - p[1]) - (q[1] - p[1]) * (px - p[0])

    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    inside = (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return -d if inside else d


def arc(cx, cy, r, start, end, steps=24):
    """Points along a circle arc, angles in degrees, y growing downwards."""
    return [
        (cx + r * math.cos(math.radians(start + (end - start) * i / steps)),
         cy - r * math.sin(math.radians(start + (end - start) * i / steps)))
        for i in range(steps + 1)
    ]


def glyphs(x, y, w, h):
    """Polylines of the letters S, M, S in the box (x, y, w, h)."""
    gap = w * 0.12
    lw = (w - 2 * gap) / 3

    def s_letter(ox):
        r = h / 4
        cx = ox + lw / 2
        rx = min(r, lw / 2)
        top = [(cx + (px - cx) * rx / r, py) for px, py in arc(cx, y + r, r, 35, 270)]
        bottom = [(cx + (px - cx) * rx / r, py) for px, py in arc(cx, y + 3 * r, r, 90, -145)]
        return [top + bottom]

    def m_letter(ox):
        return [[(ox, y + h), (ox, y), (ox + lw / 2, y + h * 0.6), (ox + lw, y), (ox + lw, y + h)]]

    return s_letter(x) + m_letter(x + lw + gap) + s_letter(x + 2 * (lw + gap))


def draw():
    green_top = (46, 182, 92)
    green_bottom = (22, 128, 62)
    white = (255, 255, 255)
    bubble = dict(x0=36, y0=40, x1=220, y1=168, r=30)
    tail = ((62, 150), (112, 160), (50, 208))
    bars = [(150 + i * 18, 224 - (14 + i * 10), 150 + i * 18 + 12, 224) for i in range(4)]
    text_box = (66, 70, 124, 68)
    stroke = 7.5
    lines = glyphs(*text_box)
    segs = [(a, b) for line in lines for a, b in zip(line, line[1:])]

    rows = []
    for j in range(SIZE):
        row = bytearray()
        py = j + 0.5
        t = j / (SIZE - 1)
        bg = tuple(round(green_top[k] * (1 - t) + green_bottom[k] * t) for k in range(3))
        for i in range(SIZE):
            px = i + 0.5
            alpha = clamp(0.5 - rounded_rect(px, py, 4, 4, 252, 252, 52))
            if alpha == 0.0:
                row += b"\0\0\0\0"
                continue
            color = list(bg)
            d = min(rounded_rect(px, py, **bubble), triangle(px, py, *tail))
            for x0, y0, x1, y1 in bars:
                d = min(d, rounded_rect(px, py, x0, y0, x1, y1, 3))
            cover = clamp(0.5 - d)
            color = [c * (1 - cover) + w * cover for c, w in zip(color, white)]
            tx, ty, tw, th = text_box
            if tx - 10 <= px <= tx + tw + 10 and ty - 10 <= py <= ty + th + 10:
                dist = min(segment(px, py, *a, *b) for a, b in segs) - stroke
                ink = clamp(0.5 - dist)
                color = [c * (1 - ink) + g * ink for c, g in zip(color, green_bottom)]
            row += bytes(round(c) for c in color) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + r for r in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "icone.png"
    with open(out, "wb") as f:
        f.write(png(draw()))
