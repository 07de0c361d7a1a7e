#!/usr/bin/env python3
"""Fails when the program's sources include <regex> or name std::regex.

Text from outside reaches the program's parsers and its log; the standard library's
matchers recurse once a character and take time out of proportion to the text, so one
long line can stall or crash the program. Its sources use hand-written scanners linear
in the text instead. Tests, tools and benchmarks may use <regex>. Runs as a CTest test:

    python3 tools/checks/no_regex.py <source root>
"""
import re
import sys

from program_sources import lines_matching

FORBIDDEN = re.compile(r"#\s*include\s*[<\"]regex[>\"]|\bstd::(w?regex|regex_\w+|[wcs]*(regex|match)\w*)\b")


def main(root):
    found = lines_matching(root, FORBIDDEN)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} use(s) of <regex> in the program's sources; scan the text by hand")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
