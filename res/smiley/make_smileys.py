#!/usr/bin/env python3
"""Draws the emoticon pictures shipped in res/smiley with the standard library.

base/   36x36 faces "smile_NN.png" and baseConfig.ini with their text forms.
emoji/  24x24 pictures "emoji_<hex>[_<hex>...].png", one per emoji sequence.

Run from anywhere: python3 res/smiley/make_smileys.py
"""
import colorsys
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# (key number, text form, mouth, eyes); text forms travel in messages.
BASE = [
    (1, "/微笑", "smile", "dot"),
    (2, "/大笑", "open", "dot"),
    (3, "/难过", "sad", "dot"),
    (4, "/惊讶", "o", "wide"),
    (5, "/眨眼", "smile", "wink"),
    (6, "/发呆", "flat", "wide"),
    (7, "/生气", "sad", "angry"),
    (8, "/害羞", "smile", "closed"),
    (9, "/睡觉", "flat", "closed"),
    (10, "/得意", "open", "closed"),
    (11, "/流泪", "sad", "tear"),
    (12, "/疑问", "o", "dot"),
    (13, "/再见", "smile", "wide"),
    (14, "/可爱", "open", "wide"),
    (15, "/尴尬", "flat", "dot"),
    (16, "/鼓掌", "open", "wink"),
]

# Code point sequences; single characters and longer sequences both.
EMOJI = [
    [0x1F600], [0x1F601], [0x1F602], [0x1F603], [0x1F609], [0x1F60A], [0x1F60D],
    [0x1F618], [0x1F61C], [0x1F622], [0x1F62D], [0x1F631], [0x1F44D], [0x1F44F],
    [0x1F64F], [0x1F389], [0x1F381], [0x1F339], [0x2600], [0x2601], [0x2614],
    [0x2615], [0x263A], [0x2764], [0x2764, 0xFE0F], [0x1F1E8, 0x1F1F3],
    [0x1F468, 0x200D, 0x1F4BB],
]


def png(width, height, pixels):
    """PNG bytes of RGBA rows."""
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[[0, 0, 0, 0] for _ in range(size)] for _ in range(size)]

    def disc(self, cx, cy, r, color):
        for y in range(self.size):
            for x in range(self.size):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                cover = max(0.0, min(1.0, r - d + 0.5))
                if cover > 0:
                    self.blend(x, y, color, cover)

    def blend(self, x, y, color, cover):
        if not (0 <= x < self.size and 0 <= y < self.size):
            return
        p = self.px[y][x]
        a = cover * color[3] / 255.0
        for i in range(3):
            p[i] = int(p[i] * (1 - a) + color[i] * a)
        p[3] = max(p[3], int(255 * a))

    def line(self, x0, y0, x1, y1, width, color):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
        for i in range(steps + 1):
            t = i / steps
            self.disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, color)

    def arc(self, cx, cy, r, a0, a1, width, color):
        steps = 40
        for i in range(steps + 1):
            a = math.radians(a0 + (a1 - a0) * i / steps)
            self.disc(cx + r * math.cos(a), cy + r * math.sin(a), width / 2, color)

    def rows(self):
        return [[c for p in row for c in p] for row in self.px]


INK = (60, 40, 20, 255)


def face(mouth, eyes, tint):
    c = Canvas(36)
    c.disc(18, 18, 16.5, (200, 150, 30, 255))
    c.disc(18, 18, 15.5, tint)
    if eyes == "dot":
        c.disc(12.5, 14, 2, INK); c.disc(23.5, 14, 2, INK)
    elif eyes == "wide":
        c.disc(12.5, 14, 3, (255, 255, 255, 255)); c.disc(23.5, 14, 3, (255, 255, 255, 255))
        c.disc(12.5, 14, 1.5, INK); c.disc(23.5, 14, 1.5, INK)
    elif eyes == "wink":
        c.disc(12.5, 14, 2, INK); c.line(21, 14, 26, 14, 1.5, INK)
    elif eyes == "closed":
        c.arc(12.5, 13, 3, 20, 160, 1.4, INK); c.arc(23.5, 13, 3, 20, 160, 1.4, INK)
    elif eyes == "angry":
        c.disc(12.5, 15, 2, INK); c.disc(23.5, 15, 2, INK)
        c.line(9, 10, 15, 12, 1.5, INK); c.line(27, 10, 21, 12, 1.5, INK)
    elif eyes == "tear":
        c.disc(12.5, 14, 2, INK); c.disc(23.5, 14, 2, INK)
        c.disc(11, 19, 1.8, (80, 160, 255, 255))
    if mouth == "smile":
        c.arc(18, 19, 7, 20, 160, 1.8, INK)
    elif mouth == "open":
        c.disc(18, 23, 5, INK); c.disc(18, 21.5, 4.2, tint)
        c.line(13, 22, 23, 22, 1.4, INK)
    elif mouth == "sad":
        c.arc(18, 29, 7, 200, 340, 1.8, INK)
    elif mouth == "o":
        c.disc(18, 25, 3, INK); c.disc(18, 25, 1.6, (150, 60, 40, 255))
    elif mouth == "flat":
        c.line(13, 25, 23, 25, 1.6, INK)
    return png(36, 36, c.rows())


def emoji_picture(seq):
    seed = sum(seq) * 2654435761 & 0xFFFFFFFF
    r, g, b = colorsys.hsv_to_rgb((seed % 360) / 360.0, 0.55, 0.95)
    color = (int(r * 255), int(g * 255), int(b * 255), 255)
    c = Canvas(24)
    c.disc(12, 12, 11, (90, 90, 90, 255))
    c.disc(12, 12, 10, color)
    # One dot per code point of the sequence, so sequences differ from their parts.
    n = len(seq)
    for i in range(n):
        c.disc(12 + (i - (n - 1) / 2) * 6, 12, 2.2, (255, 255, 255, 255))
    return png(24, 24, c.rows())


def main():
    base = os.path.join(HERE, "base")
    emoji = os.path.join(HERE, "emoji")
    os.makedirs(base, exist_ok=True)
    os.makedirs(emoji, exist_ok=True)
    lines = ["[System]"]
    for number, text, mouth, eyes in BASE:
        key = "smile_%02d" % number
        hue = (number * 37 % 60) / 360.0 + 0.10
        r, g, b = colorsys.hsv_to_rgb(hue, 0.7, 1.0)
        with open(os.path.join(base, key + ".png"), "wb") as f:
            f.write(face(mouth, eyes, (int(r * 255), int(g * 255), int(b * 255), 255)))
        lines.append("%s=%s" % (key, text))
    with open(os.path.join(base, "baseConfig.ini"), "wb") as f:
        f.write(b"\xef\xbb\xbf" + ("\r\n".join(lines) + "\r\n").encode("utf-8"))
    for seq in EMOJI:
        key = "emoji_" + "_".join("%x" % cp for cp in seq)
        with open(os.path.join(emoji, key + ".png"), "wb") as f:
            f.write(emoji_picture(seq))


if __name__ == "__main__":
    main()
