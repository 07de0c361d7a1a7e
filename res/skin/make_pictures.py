#!/usr/bin/env python3
"""Draws the skin's pictures (res/skin/skn/images) and the pictures shipped under
"accounts" (res/accounts) with the standard library. Ours, GPL-3.0-or-later.

Run from anywhere: python3 res/skin/make_pictures.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "skn", "images")
ACCOUNTS = os.path.join(HERE, "..", "accounts")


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


def disc(rgb, size=16, ring=None):
    r = size / 2 - 0.5
    def pixel(x, y):
        d = math.hypot(x - (size - 1) / 2, y - (size - 1) / 2)
        a = max(0.0, min(1.0, r - d + 0.5))
        c = ring if ring and d > r - 2 else rgb
        return (*c, int(255 * a))
    return pixel


def plate(rgb, w, h, radius=3, border=None):
    def pixel(x, y):
        dx = max(radius - x, 0, x - (w - 1 - radius))
        dy = max(radius - y, 0, y - (h - 1 - radius))
        d = math.hypot(dx, dy)
        a = max(0.0, min(1.0, radius - d + 0.5)) if (dx or dy) else 1.0
        edge = x in (0, w - 1) or y in (0, h - 1)
        c = border if border and edge else rgb
        return (*c, int(255 * a))
    return pixel


def person(bg, fg, size=64):
    def pixel(x, y):
        cx, cy = size / 2, size / 2
        head = math.hypot(x - cx, y - size * 0.38) < size * 0.18
        body = math.hypot(x - cx, y - size * 0.95) < size * 0.36
        inside = math.hypot(x - cx + 0.5, y - cy + 0.5) < size / 2
        if not inside:
            return (0, 0, 0, 0)
        return (*(fg if head or body else bg), 255)
    return pixel


def group(size=64):
    def pixel(x, y):
        inside = math.hypot(x - size / 2 + 0.5, y - size / 2 + 0.5) < size / 2
        if not inside:
            return (0, 0, 0, 0)
        for cx in (0.33, 0.67):
            if math.hypot(x - size * cx, y - size * 0.4) < size * 0.12 or \
               math.hypot(x - size * cx, y - size * 0.85) < size * 0.22:
                return (255, 255, 255, 255)
        return (76, 153, 116, 255)
    return pixel


def handset(rgb, size=20, tilt=0.0):
    """A telephone receiver (two ear pieces on a bar) in white on a coloured disc;
    `tilt` turns it (radians): level for hanging up, raised for answering."""
    base = disc(rgb, size)
    c, s = math.cos(tilt), math.sin(tilt)
    def pixel(x, y):
        r, g, b, a = base(x, y)
        u = (x - (size - 1) / 2) * c + (y - (size - 1) / 2) * s
        v = -(x - (size - 1) / 2) * s + (y - (size - 1) / 2) * c
        bar = abs(u) < size * 0.30 and -size * 0.10 < v < size * 0.02
        ears = abs(u) > size * 0.16 and abs(u) < size * 0.30 and -size * 0.02 <= v < size * 0.14
        if a and (bar or ears):
            return (255, 255, 255, a)
        return (r, g, b, a)
    return pixel


def envelope(rgb, w=24, h=24, radius=4):
    """A white letter (its outline and its flap) on a rounded plate."""
    base = plate(rgb, w, h, radius)
    left, right, top, bottom = w * 0.2, w * 0.8 - 1, h * 0.3, h * 0.7 - 1
    def pixel(x, y):
        r, g, b, a = base(x, y)
        inside = left <= x <= right and top <= y <= bottom
        edge = inside and (x - left < 1.5 or right - x < 1.5 or y - top < 1.5 or bottom - y < 1.5)
        # The flap: two lines from the top corners to the middle.
        u = (x - left) / (right - left)
        flap_y = top + (bottom - top) * 0.55 * (1 - abs(2 * u - 1))
        flap = inside and abs(y - flap_y) < 1.1
        if a and (edge or flap):
            return (255, 255, 255, a)
        return (r, g, b, a)
    return pixel


def keycap(rgb, w, h, ring, radius=3):
    """A key's cap: a plate framed by a ring just inside its edge, deeper at the foot."""
    base = plate(rgb, w, h, radius)
    def pixel(x, y):
        r, g, b, a = base(x, y)
        frame = x in (1, w - 2) or y in (1, h - 2, h - 3)
        if a and frame and 1 <= x <= w - 2 and 1 <= y <= h - 2:
            return (*ring, a)
        return (r, g, b, a)
    return pixel


BLUE = (45, 125, 210)
STATES = {"normal": (232, 238, 246), "hot": (210, 226, 246), "press": (180, 205, 238),
          "disabled": (220, 220, 220)}


def arrow(down, size=12, rgb=(110, 125, 145)):
    """A small filled triangle: pointing down (open) or right (closed)."""
    def pixel(x, y):
        u, v = (x, y) if down else (y, x)
        inside = v >= 3 and v <= 8 and abs(u - 5.5) <= (8 - v) + 0.5
        return (*rgb, 255 if inside else 0)
    return pixel


def main():
    img = lambda name: os.path.join(IMAGES, name + ".png")
    png(img("lgo_state_pc"), 12, 12, disc((60, 180, 75), 12, (255, 255, 255)))
    png(img("lgo_state_mobile"), 12, 12, disc((45, 125, 210), 12, (255, 255, 255)))
    png(img("lgo_state_offline"), 12, 12, disc((160, 160, 160), 12, (255, 255, 255)))
    # Marks on the tab bar (something new on a tab) and beside the settings button
    # (a newer version): 8 x 8 dots.
    png(img("lgo_main_tab_mark"), 8, 8, disc((229, 72, 77), 8))
    png(img("lgo_main_update_mark"), 8, 8, disc((245, 150, 30), 8))
    png(img("app_icon"), 32, 32, disc(BLUE, 32, (255, 255, 255)))
    png(img("kit_test_picture"), 24, 24, disc((230, 120, 40), 24))
    # The image cache's entries (calendar days, call records, "more" page, cards).
    for kind in ("today", "inmonth", "outmonth"):
        prefix = "rdb_main_calendar_" if kind == "today" else "rdb_mian_calendar_"
        for state, rgb in STATES.items():
            png(img(prefix + kind + "_" + state), 36, 28, plate(rgb, 36, 28, 4))
    png(img("rad_main_calendar_today"), 36, 28, plate(BLUE, 36, 28, 4))
    png(img("rdb_main_calendar_inmonth"), 36, 28, plate((200, 220, 245), 36, 28, 4))
    png(img("rdb_main_calendar_outmonth"), 36, 28, plate((235, 235, 235), 36, 28, 4))
    png(img("rdb_mian_calendar_state_unread"), 6, 6, disc((220, 60, 60), 6))
    png(img("rdb_mian_calendar_state_read"), 6, 6, disc((160, 160, 160), 6))
    png(img("rdb_main_calendar_state_disabled"), 6, 6, disc((210, 210, 210), 6))
    png(img("lgo_main_callrecord_inmissed"), 14, 14, disc((220, 60, 60), 14))
    png(img("lgo_main_callrecord_innormal"), 14, 14, disc((60, 180, 75), 14))
    png(img("lgo_main_callrecord_outnormal"), 14, 14, disc(BLUE, 14))
    for part in ("item", "title", "content", "bottom"):
        for state, rgb in STATES.items():
            state = "disable" if state == "disabled" else state
            png(img("ckb_main_more_%s_%s" % (part, state)), 40, 30, plate(rgb, 40, 30, 2))
    png(img("uif_main_more_item_bottom"), 40, 4, plate((210, 215, 225), 40, 4, 0))
    for part, rgb in (("title", BLUE), ("content", (250, 250, 250)), ("bottom", (240, 242, 245))):
        png(img("uif_contactsinfo_" + part), 40, 30, plate(rgb, 40, 30, 0))
    for state, rgb in (("normal", (60, 180, 75)), ("press", (40, 150, 60)),
                       ("disabled", (190, 190, 190)), ("hot", (80, 200, 95))):
        png(img("btn_main_call_%s_graphics" % state), 40, 40, handset(rgb, 40, -0.6))
        png(img("btn_contactsinfo_email_%s" % state), 24, 24, envelope(rgb))
    # Pale tags behind a conference's name, by its state.
    for name, rgb in (("confstart", (218, 240, 222)), ("confing", (253, 232, 196)),
                      ("confend", (234, 234, 234))):
        png(img("lis_item_" + name), 24, 16, plate(rgb, 24, 16, 4))
    png(img("lis_item_name_16px_red"), 4, 4, plate((220, 60, 60), 4, 4, 0))
    png(img("lis_main_search_result_group"), 24, 24, group(24))
    png(img("uif_default_back_image"), 8, 8, plate((246, 248, 251), 8, 8, 0))
    png(img("log_card_female"), 16, 16, disc((230, 110, 150), 16))
    png(img("log_card_male"), 16, 16, disc(BLUE, 16))
    png(img("log_vos_normal"), 16, 16, disc((120, 120, 120), 16))
    png(img("log_vos_hot"), 16, 16, disc(BLUE, 16))
    png(img("uif_setup_lishotkey_hot_image"), 40, 24, plate((210, 226, 246), 40, 24, 0))
    png(img("sta_setup_content_center"), 40, 24, plate((250, 250, 250), 40, 24, 0))
    png(img("btn_setup_hotkey_normal"), 40, 24, keycap((232, 238, 246), 40, 24, (150, 165, 185)))
    png(img("main_topitem_back"), 40, 40, plate((236, 242, 250), 40, 40, 0))
    png(img("lis_default_arrowicon_expand"), 12, 12, arrow(down=True))
    png(img("lis_default_arrowicon_unexpand"), 12, 12, arrow(down=False))
    # Call window and incoming-call notice buttons.
    png(img("btn_call_hangup"), 20, 20, handset((229, 72, 77), 20))
    png(img("btn_call_accept"), 20, 20, handset((60, 180, 75), 20, -0.6))
    # Pictures under "accounts" beside the program.
    acc = lambda name: os.path.join(ACCOUNTS, name)
    png(acc("head_default_male.png"), 64, 64, person((120, 170, 225), (255, 255, 255)))
    png(acc("head_default_female.png"), 64, 64, person((235, 150, 180), (255, 255, 255)))
    png(acc("head_default_unknown.png"), 64, 64, person((175, 180, 190), (255, 255, 255)))
    png(acc("login_portrait.png"), 64, 64, person(BLUE, (255, 255, 255)))
    png(acc("head_PublicAccount.png"), 64, 64, disc((240, 160, 30), 64, (255, 255, 255)))
    png(acc("head_group.png"), 64, 64, group(64))
    png(acc("head_conf.png"), 64, 64, disc((110, 90, 200), 64, (255, 255, 255)))
    png(acc("icon_card_male.png"), 16, 16, disc(BLUE, 16))
    png(acc("icon_card_female.png"), 16, 16, disc((230, 110, 150), 16))


if __name__ == "__main__":
    main()
