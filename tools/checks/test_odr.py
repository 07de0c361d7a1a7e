#!/usr/bin/env python3
"""Fails when two test folders linked into one test program define one helper two ways.

The test folders under one top-level test folder share a program. The linker keeps one
copy of a function that several objects define: an out-of-line definition wins over an
inline one of the same name and signature, and of several inline ones it keeps the
first. When two folders' helpers share a name but not a body, one folder silently runs
the other's (a support file's `UseServer` replaced the windowed clients' one and their
logins went to the default server). This lists every symbol of a test program that is
defined in different files under tests/ when one of the definitions is out of line or
the code sizes differ. Runs as a CTest test after the build:

    python3 tools/checks/test_odr.py build
"""
import collections
import os
import re
import subprocess
import sys


def nm(objects, *extra):
    """(object, size, kind, symbol[\tplace]) of each symbol the objects define."""
    for i in range(0, len(objects), 200):
        out = subprocess.run(["nm", "-A", "--defined-only", "-S", *extra, *objects[i:i + 200]],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            # "object:address size kind symbol"; object paths hold no colon.
            obj, _, rest = line.partition(".o:")
            obj += ".o"
            fields = rest.split(None, 3)
            if len(fields) == 4 and fields[2] in ("T", "W", "V", "u", "D", "B", "R"):
                yield obj, fields[1], fields[2], fields[3]


def places(obj, symbols):
    """{symbol: source file} of the given symbols the object defines in code.

    `nm -l` would look up every symbol of the object and takes seconds on the largest
    test objects; addr2line looks up only these, each at its address in its section
    (an inline function has a section of its own). Data symbols have no line and are
    left out, as `nm -l` leaves them without a place.
    """
    at = collections.defaultdict(list)
    table = subprocess.run(["objdump", "-t", obj], capture_output=True, text=True).stdout
    for line in table.splitlines():
        # "address flags section\tsize [.hidden] symbol"
        head, tab, tail = line.partition("\t")
        fields = tail.split()
        if not tab or not fields or fields[-1] not in symbols:
            continue
        head = head.split()
        if len(head) < 3 or not head[-1].startswith(".text"):
            continue
        at[head[-1]].append((head[0], fields[-1]))
    found = {}
    for section, entries in at.items():
        out = subprocess.run(["addr2line", "-e", obj, "-j", section, *[a for a, _ in entries]],
                             capture_output=True, text=True).stdout.splitlines()
        for (_, symbol), place in zip(entries, out):
            place = re.sub(r"( \(discriminator \d+\))?$", "", place)
            place = re.sub(r":(\d+|\?)$", "", place)
            if place and not place.startswith("??"):
                found[symbol] = place
    return found


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    targets = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                             capture_output=True, text=True, check=True).stdout
    programs = re.findall(r"^(tests/zalvo_tests_\w+): CXX_EXECUTABLE", targets, re.M)
    # One query for all programs: each block starts with "<program>:" at the margin.
    query = subprocess.run(["ninja", "-C", build, "-t", "query", *programs],
                           capture_output=True, text=True, check=True).stdout
    inputs = collections.defaultdict(set)
    current = None
    for line in query.splitlines():
        if not line.startswith(" "):
            current = line.rstrip(":")
        elif line.strip().endswith(".o") and line.strip().startswith("tests/"):
            inputs[current].add(line.strip())
    clashes = 0
    for program in programs:
        objects = sorted(inputs[program])
        objects = [os.path.join(build, o) for o in objects if os.path.exists(os.path.join(build, o))]
        # First pass without debug info: symbols defined by two objects, out of line in
        # one of them or with different sizes.
        defs = collections.defaultdict(list)
        for obj, size, kind, symbol in nm(objects):
            defs[symbol].append((obj, kind, int(size, 16)))
        suspects = {s for s, found in defs.items() if len(found) > 1 and (
            any(k in ("T", "D", "B", "R") for _, k, _ in found) or len({z for _, _, z in found}) > 1)}
        if not suspects:
            continue
        # Second pass: where each suspect is defined.
        where = collections.defaultdict(set)
        for obj in sorted({o for s in suspects for o, _, _ in defs[s]}):
            mine = {s for s in suspects if any(o == obj for o, _, _ in defs[s])}
            for symbol, place in places(obj, mine).items():
                where[symbol].add(os.path.normpath(place))
        for symbol in sorted(suspects):
            files = where[symbol]
            if len(files) < 2 or not any("/tests/" in f for f in files):
                continue
            clashes += 1
            name = subprocess.run(["c++filt", symbol], capture_output=True, text=True).stdout.strip()
            print(f"{program}: {name} is defined in\n    " + "\n    ".join(sorted(files)))
    print(f"{len(programs)} test programs, {clashes} helper(s) defined in two places")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
