#!/usr/bin/env python3
"""Builds the pinyin table UnicodeEnc/unicode.dat from Unihan's Mandarin readings.

Output: one header line, then one line per code point U+4E00..U+9FA5, in order:
    4E00 (yi1,yi2,yi4)
The client finds an entry by its line number, so every code point gets a line,
an empty "()" when Unihan has no reading. Readings are ASCII: u-umlaut is "v",
e-circumflex is "e", the tone is a trailing digit 1-4, 5 for the neutral tone.
Several tones of one syllable are all written; the client merges them.

Readings come in this order, duplicates dropped, so that the first one is the
customary reading (the client sorts by it and keeps only it once a text has
eight combinations): kMandarin, kHanyuPinlu (by frequency), kTGHZ2013,
kXHC1983, kHanyuPinyin.
"""

import argparse
import bz2
import gzip
import os
import re
import sys
import unicodedata

FIRST = 0x4E00
LAST = 0x9FA5
FIELDS = ("kMandarin", "kHanyuPinlu", "kTGHZ2013", "kXHC1983", "kHanyuPinyin")
TONE_MARKS = {"\u0304": "1", "\u0301": "2", "\u030c": "3", "\u0300": "4"}
DIAERESIS = "\u0308"
CIRCUMFLEX = "\u0302"
SYLLABLE = re.compile(r"^[a-z]+[1-5]$")


def open_text(path):
    if path.endswith(".bz2"):
        return bz2.open(path, "rt", encoding="utf-8")
    if path.endswith(".gz"):
        return gzip.open(path, "rt", encoding="utf-8")
    return open(path, "rt", encoding="utf-8")


def to_numbered(reading):
    """'lǘ' -> 'lv2', 'ê̄' -> 'e1', 'le' -> 'le5'."""
    tone = "5"
    letters = []
    for ch in unicodedata.normalize("NFD", reading.strip().lower()):
        if ch in TONE_MARKS:
            tone = TONE_MARKS[ch]
        elif ch == DIAERESIS:
            if letters and letters[-1] == "u":
                letters[-1] = "v"
        elif ch == CIRCUMFLEX:
            pass
        elif "a" <= ch <= "z":
            letters.append(ch)
        else:
            raise ValueError("unexpected character %r in reading %r" % (ch, reading))
    result = "".join(letters) + tone
    if not SYLLABLE.match(result):
        raise ValueError("bad reading %r" % reading)
    return result


def readings_of(field, value):
    """The readings of one Unihan field value, in the field's order."""
    out = []
    for item in value.split():
        if field == "kMandarin":
            out.append(item)
        elif field == "kHanyuPinlu":
            out.append(item.split("(", 1)[0])
        elif field == "kHanyuPinyin":
            out.extend(item.split(":", 1)[1].split(","))
        else:  # kXHC1983, kTGHZ2013: locations ":" one reading
            out.append(item.split(":", 1)[1])
    return out


def load(path):
    fields = {}
    with open_text(path) as src:
        for line in src:
            if line.startswith("#") or not line.strip():
                continue
            cp, field, value = line.rstrip("\n").split("\t", 2)
            code = int(cp[2:], 16)
            if FIRST <= code <= LAST and field in FIELDS:
                fields.setdefault(code, {})[field] = value
    return fields


def header_line(unicode_version):
    return ("# Hanzi readings U+4E00-U+9FA5 with tone digits, modified from Unihan %s "
            "Unihan_Readings.txt, (C) Unicode, Inc., under the Unicode licence "
            "(LICENSE-Unicode.txt); made by tools/pinyin/make_unicode_dat.py" % unicode_version)


def unicode_version_of(path):
    with open_text(path) as src:
        for line in src:
            if not line.startswith("#"):
                break
            m = re.match(r"#\s*Unicode version:\s*(\S+)", line)
            if m:
                return m.group(1)
    return "unknown"


def build(path):
    fields = load(path)
    lines = [header_line(unicode_version_of(path))]
    for code in range(FIRST, LAST + 1):
        seen = []
        for field in FIELDS:
            value = fields.get(code, {}).get(field)
            if value is None:
                continue
            for reading in readings_of(field, value):
                numbered = to_numbered(reading)
                if numbered not in seen:
                    seen.append(numbered)
        lines.append("%04X (%s)" % (code, ",".join(seen)))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unihan", default="/usr/share/unicode/Unihan_Readings.txt.bz2",
                        help="Unihan_Readings.txt (plain, .bz2 or .gz)")
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--out", default=os.path.join(repo, "res", "UnicodeEnc", "unicode.dat"))
    parser.add_argument("--check", action="store_true",
                        help="exit 1 when --out differs from what would be written")
    args = parser.parse_args()
    text = build(args.unihan)
    if args.check:
        try:
            with open(args.out, "rt", encoding="ascii", newline="") as old:
                same = old.read() == text
        except OSError:
            same = False
        print("%s is %s" % (args.out, "up to date" if same else "out of date"))
        return 0 if same else 1
    with open(args.out, "wt", encoding="ascii", newline="\n") as dst:
        dst.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
