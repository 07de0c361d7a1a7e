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

With --pool FILE SIZE it puts the test files that would compile alone (the only file of
their folder, or one that clashes with a neighbour) into batches across the folders of
one test program. FILE lists a program, a folder's target, a source file and the
folder's compile definitions (separated by "|") a line, separated by tabs. Files join a
batch of their program when no name clashes and no macro is defined two ways; it prints
the batches of two files or more, a file a line: batch number, target and file.

    python3 tools/checks/unity_skip.py <source root> --pool <file> <size>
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
    # PrintTo is the printer GoogleTest looks up: one overload per type, no clash.
    return found - {"main", "operator", "PrintTo"} - KEYWORDS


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


def clash(a, b, header_names):
    """Whether two files, each (names, included headers), cannot share a batch."""
    own, included = a
    other_own, other_included = b
    mine = set().union(*(header_names(h) for h in included - other_included))
    theirs = set().union(*(header_names(h) for h in other_included - included))
    return bool(own & other_own or own & theirs or other_own & mine or mine & theirs)


def test_headers(rel, lines, root):
    """The test headers a test file includes, beside it or from the source root, and the
    test headers those include."""
    found = set()
    todo = [(rel, lines)]
    while todo:
        at, text = todo.pop()
        for m in filter(None, map(PROJECT_HEADER.match, text)):
            beside = os.path.normpath(os.path.join(os.path.dirname(at), m.group(1)))
            path = beside if os.path.exists(os.path.join(root, beside)) else m.group(1)
            if path.startswith("tests/") and path not in found and \
                    os.path.exists(os.path.join(root, path)):
                found.add(path)
                todo.append((path, read(os.path.join(root, path))))
    return found


def macros(definitions):
    """{name: value} of "NAME=value" or "NAME" compile definitions."""
    found = {}
    for d in filter(None, definitions.split("|")):
        name, _, value = d.partition("=")
        found[name] = value
    return found


def pool(root, manifest, size, header_names):
    """Batches of lone test files across the folders of one program (see --pool)."""
    programs = {}
    with open(manifest) as f:
        for line in f.read().splitlines():
            fields = line.split("\t")
            if len(fields) == 4:
                programs.setdefault(fields[0], []).append(fields[1:])
    out = []
    n = 0
    for program in sorted(programs):
        batches = []
        for target, rel, definitions in sorted(programs[program], key=lambda e: e[1]):
            lines = read(os.path.join(root, rel))
            info = (names(lines, LIBRARY_DEFINITIONS), test_headers(rel, lines, root))
            defs = macros(definitions)
            for batch in batches:
                if len(batch["files"]) >= size:
                    continue
                if any(batch["defs"].get(k, v) != v for k, v in defs.items()):
                    continue
                if any(clash(info, other, header_names) for _, _, other in batch["files"]):
                    continue
                batch["files"].append((target, rel, info))
                batch["defs"].update(defs)
                break
            else:
                batches.append({"files": [(target, rel, info)], "defs": dict(defs)})
        for batch in batches:
            if len(batch["files"]) < 2:
                continue
            out += [f"{n}\t{target}\t{rel}" for target, rel, _ in batch["files"]]
            n += 1
    print("\n".join(out))
    return 0


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("--")
                           else ".")
    headers = {}

    library = "--manifest" in sys.argv

    def header_names(rel):
        if rel not in headers:
            path = os.path.join(root, rel)
            patterns = LIBRARY_DEFINITIONS if library else DEFINITIONS
            headers[rel] = names(read(path), patterns) if os.path.exists(path) else set()
        return headers[rel]

    if "--pool" in sys.argv:
        at = sys.argv.index("--pool")
        # Test files keep pointers of their own at namespace scope too ("DevServer* g_server").
        library = True
        return pool(root, sys.argv[at + 1], int(sys.argv[at + 2]), header_names)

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
