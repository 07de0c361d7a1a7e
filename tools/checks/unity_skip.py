#!/usr/bin/env python3
"""Lists the test files that cannot share a unity batch with the other files of their folder.

A test folder compiles its files in batches, each batch one translation unit. Two files
of a folder that define a helper of the same name (in anonymous namespaces too), or one
that defines a name a header of another file defines, would clash there. This reads the
names each file defines at namespace scope (lines that start in the first column, as the
project writes them) and prints, one a line and relative to the source root, every file
that clashes with an earlier one of its folder; CMake compiles those on their own.

    python3 tools/checks/unity_skip.py <source root>

With --manifest FILE it checks the libraries' batches instead: FILE lists a target and a
source file (relative to the source root) a line, separated by a tab, and the files of
one target are checked against each other, with the project headers they include.

    python3 tools/checks/unity_skip.py <source root> --manifest <file>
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
# Library files also keep pointers and objects of their own at namespace scope without
# a keyword in front ("Form* g_open = nullptr;", "void (*g_hook)(Form*) = nullptr;").
LIBRARY_DEFINITIONS = DEFINITIONS + [
    re.compile(r"^[\w:<>,\s*&]+\(\s*\*\s*([A-Za-z_]\w*)\s*\)\s*\("),
    re.compile(r"^(?!return\b|case\b|default\b|public\b|private\b|protected\b|template\b|"
               r"namespace\b|using\b|typedef\b|extern\b|TEST)[A-Za-z_][\w:<>,\s*&()]*?[\s*&>]"
               r"([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=|\{|;)"),
]
# Words the wider patterns take for a name after a parameter list.
KEYWORDS = {"const", "override", "final", "noexcept", "default", "delete", "nullptr", "true",
            "false"}
# "struct Outer::Inner {" defines a member of a class defined elsewhere: no name of its own.
NESTED = re.compile(r"^(?:struct|class|union)\s+[A-Za-z_]\w*\s*::")
TEST_HEADER = re.compile(r'^#include\s+"(tests/[^"]+\.h)"')
PROJECT_HEADER = re.compile(r'^#include\s+"([^"]+\.h)"')


def read(path):
    with open(path, errors="replace") as f:
        return f.read().splitlines()


def names(lines, patterns=DEFINITIONS):
    found = set()
    for line in lines:
        if NESTED.match(line):
            continue
        for pattern in patterns:
            m = pattern.match(line)
            if m:
                found.add(m.group(1))
                break
    return found - {"main", "operator"} - KEYWORDS


def clashes(sources, info, header_names):
    """The files of one batch group that clash with an earlier one of the group."""
    kept = []
    skip = []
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
            skip.append(f)
        else:
            kept.append(f)
    return skip


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] != "--manifest"
                           else ".")
    headers = {}

    library = "--manifest" in sys.argv

    def header_names(rel):
        if rel not in headers:
            path = os.path.join(root, rel)
            patterns = LIBRARY_DEFINITIONS if library else DEFINITIONS
            headers[rel] = names(read(path), patterns) if os.path.exists(path) else set()
        return headers[rel]

    skip = []
    if library:
        groups = {}
        with open(sys.argv[sys.argv.index("--manifest") + 1]) as f:
            for line in f.read().splitlines():
                if "\t" in line:
                    target, rel = line.split("\t", 1)
                    groups.setdefault(target, []).append(rel)
        for target, sources in groups.items():
            if len(sources) < 2:
                continue
            info = {}
            for rel in sources:
                lines = read(os.path.join(root, rel))
                # A header of the file's own folder is found beside it; others from the root.
                included = set()
                for m in filter(None, map(PROJECT_HEADER.match, lines)):
                    beside = os.path.join(os.path.dirname(rel), m.group(1))
                    included.add(beside if os.path.exists(os.path.join(root, beside))
                                 else m.group(1))
                info[rel] = (names(lines, LIBRARY_DEFINITIONS), included)
            skip += clashes(sources, info, header_names)
        print("\n".join(sorted(skip)))
        return 0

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
        skip += [os.path.relpath(os.path.join(folder, f), root)
                 for f in clashes(sources, info, header_names)]
    print("\n".join(sorted(skip)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
