#!/usr/bin/env python3
"""Lists the test files that cannot share a unity batch with the other files of their folder.

A test folder compiles its files in batches, each batch one translation unit. Two files
of a folder that define a helper of the same name (in anonymous namespaces too), or one
that defines a name a header of another file defines, would clash there. This reads the
names each file defines at namespace scope (lines that start in the first column, as the
project writes them) and prints, one a line and relative to the source root, every file
that clashes with an earlier one of its folder; CMake compiles those on their own.

    python3 tools/checks/unity_skip.py <source root>
"""
import os
import re
import sys

DEFINITIONS = [
    re.compile(r"^(?:struct|class|enum(?:\s+class)?|union)\s+([A-Za-z_]\w*)"),
    re.compile(r"^using\s+([A-Za-z_]\w*)\s*="),
    re.compile(r"^#\s*define\s+([A-Za-z_]\w*)"),
    re.compile(r"^(?:static\s+|inline\s+|constexpr\s+|const\s+|thread_local\s+)+[\w:<>,\s*&]*?"
               r"\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=|\{|;)"),
    re.compile(r"^(?!TEST|#|}|//|namespace|using namespace|return|template|public|private|"
               r"protected|case|default)[A-Za-z_][\w:<>,\s*&\[\]]*?[\s*&]([A-Za-z_]\w*)\s*\("),
]
TEST_HEADER = re.compile(r'^#include\s+"(tests/[^"]+\.h)"')


def read(path):
    with open(path, errors="replace") as f:
        return f.read().splitlines()


def names(lines):
    found = set()
    for line in lines:
        for pattern in DEFINITIONS:
            m = pattern.match(line)
            if m:
                found.add(m.group(1))
                break
    return found - {"main", "operator"}


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    headers = {}

    def header_names(rel):
        if rel not in headers:
            path = os.path.join(root, rel)
            headers[rel] = names(read(path)) if os.path.exists(path) else set()
        return headers[rel]

    skip = []
    for folder, _, files in os.walk(os.path.join(root, "tests")):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(folder, "CMakeLists.txt")) as f:
            if "zalvo_test(" not in f.read():
                continue
        sources = sorted(f for f in files if f.endswith(".cpp"))
        if len(sources) < 2:
            continue
        info = {}
        for f in sources:
            lines = read(os.path.join(folder, f))
            info[f] = (names(lines), {m.group(1) for m in map(TEST_HEADER.match, lines) if m})
        kept = []
        for f in sources:
            own, included = info[f]
            clash = False
            for other in kept:
                other_own, other_included = info[other]
                if own & other_own:
                    clash = True
                elif any(own & header_names(h) for h in other_included - included):
                    clash = True
                elif any(other_own & header_names(h) for h in included - other_included):
                    clash = True
                if clash:
                    break
            if clash:
                skip.append(os.path.relpath(os.path.join(folder, f), root))
            else:
                kept.append(f)
    print("\n".join(sorted(skip)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
