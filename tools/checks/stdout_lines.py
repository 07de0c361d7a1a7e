#!/usr/bin/env python3
"""Fails when the program's sources write to standard output other than through PrintLine.

The headless program's lines are read by scripts, one event a line, and hold text from
outside (names, message bodies, subjects, file names). PrintLine (platform/base/
OutputLine.h) escapes control characters and line separators so that such text can
never end a line or forge another; every line goes through it. Runs as a CTest test:

    python3 tools/checks/stdout_lines.py <source root>
"""
import os
import re
import sys

from program_sources import lines_matching

ALLOWED = {
    os.path.join("platform", "base", "OutputLine.cpp"),
    # The CTI library's own command-line tool, built without the program's platform
    # code: its lines hold records in hex and its own texts.
    os.path.join("cti", "cli", "PrintingListener.h"),
}
FORBIDDEN = re.compile(
    r"(?<![\w:])(std::)?(printf|puts|putchar|vprintf)\s*\("
    r"|\bstd::(cout|wcout)\b"
    r"|\b(fprintf|fputs|fwrite|fputc|putc|vfprintf)\s*\([^;]*\bstdout\b"
    r"|\bqStdOut\b|QTextStream\s*\w*\s*\(\s*stdout\b")


def main(root):
    found = lines_matching(root, FORBIDDEN, ALLOWED)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} write(s) to standard output besides PrintLine; print lines with PrintLine")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
