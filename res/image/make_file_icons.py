#!/usr/bin/env python3
"""Draws the file cards' pictures (res/image/fileicon/*.png, res/image/progress.png,
res/image/icon_fastfile.png) with the standard library. Ours, GPL-3.0-or-later.

Run from anywhere: python3 res/image/make_file_icons.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, w, h, pixel):
    rows = b""
    for y in range(h):
        rows += b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# A sheet of paper with a folded corner and a coloured band for the kind of file.
def document(colour):
    w, h = 44, 44
    left, right, top, bottom, fold = 7, 37, 2, 42, 10

    def pixel(x, y):
        if x < left or x >= right or y < top or y >= bottom:
            return (0, 0, 0, 0)
        if x >= right - fold and y < top + fold:
            dx, dy = x - (right - fold), y - top
            if dx > dy:
                return (0, 0, 0, 0)
            if dx == dy:
                return (150, 160, 175, 255)
            return (220, 226, 234, 255)
        edge = x in (left, right - 1) or y in (top, bottom - 1)
        if edge:
            return (150, 160, 175, 255)
        if 24 <= y <= 33:
            return colour + (255,)
        if y in (12, 16, 20) and left + 5 <= x <= right - 6 - (fold if y == 12 else 0):
            return (196, 204, 214, 255)
        return (252, 253, 255, 255)

    return w, h, pixel


KINDS = {
    "default": (138, 148, 163),
    "txt": (110, 130, 160),
    "doc": (43, 87, 154), "docx": (43, 87, 154), "wps": (43, 87, 154),
    "xls": (33, 115, 70), "xlsx": (33, 115, 70), "csv": (33, 115, 70),
    "ppt": (208, 71, 38), "pptx": (208, 71, 38),
    "pdf": (200, 40, 40),
    "zip": (214, 160, 30), "rar": (214, 160, 30), "7z": (214, 160, 30), "gz": (214, 160, 30),
    "png": (130, 80, 180), "jpg": (130, 80, 180), "jpeg": (130, 80, 180), "gif": (130, 80, 180),
    "bmp": (130, 80, 180),
    "mp3": (20, 140, 140), "wav": (20, 140, 140), "amr": (20, 140, 140),
    "mp4": (60, 60, 60), "avi": (60, 60, 60),
    "exe": (90, 90, 120), "bin": (90, 90, 120),
}

for name, colour in KINDS.items():
    png(os.path.join(HERE, "fileicon", name + ".png"), *document(colour))

png(os.path.join(HERE, "progress.png"), 170, 6, lambda x, y: (59, 139, 224, 255))


def fast(x, y):
    cx, cy, r = 6.5, 6.5, 6.5
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # A bolt: two slanted strokes.
    if (2 <= y <= 6 and 5 <= x + (y - 2) // 2 <= 7) or (6 <= y <= 11 and 5 <= x + (y - 6) // 2 - 1 <= 7):
        return (255, 255, 255, 255)
    return (240, 140, 30, 255)


png(os.path.join(HERE, "icon_fastfile.png"), 14, 14, fast)
