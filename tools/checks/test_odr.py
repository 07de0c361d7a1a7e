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
import concurrent.futures
import os
import re
import subprocess
import sys


def workers():
    """Processes to run at once: the cores this process may use."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return os.cpu_count() or 1


def nm(objects):
    """{object: [(size, kind, symbol, section, address)]} of the symbols each object
    defines.

    Every object is read once, however many programs link it, by a few nm calls over
    slices of the list that run at once. The System V format names each symbol's section,
    which the second pass needs.
    """
    found = {o: [] for o in objects}
    if not objects:
        return found
    step = max(1, -(-len(objects) // workers()))

    def read(part):
        return subprocess.run(["nm", "-A", "-f", "sysv", "--defined-only", *part],
                              capture_output=True, text=True).stdout

    slices = [objects[i:i + step] for i in range(0, len(objects), step)]
    with concurrent.futures.ThreadPoolExecutor(workers()) as pool:
        for out in pool.map(read, slices):
            for line in out.splitlines():
                # "object:symbol|address|kind|type|size|line|section"; object paths hold
                # no colon.
                obj, _, rest = line.partition(".o:")
                obj += ".o"
                fields = [f.strip() for f in rest.split("|")]
                if obj in found and len(fields) == 7 and fields[4] and \
                        fields[2] in ("T", "W", "V", "u", "D", "B", "R"):
                    found[obj].append((fields[4], fields[2], fields[0], fields[6], fields[1]))
    return found


def places(obj, symbols):
    """{symbol: source file} of the given symbols the object defines in code.

    symbols: {symbol: (section, address)}. `nm -l` would look up every symbol of the
    object and takes seconds on the largest test objects; addr2line looks up only these,
    each at its address in its section (an inline function has a section of its own).
    Data symbols have no line and are left out, as `nm -l` leaves them without a place.
    """
    at = collections.defaultdict(list)
    for symbol, (section, address) in symbols.items():
        if section.startswith(".text"):
            at[section].append((address, symbol))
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
    objects = {p: [os.path.join(build, o) for o in sorted(inputs[p])
                   if os.path.exists(os.path.join(build, o))] for p in programs}
    symbols = nm(sorted({o for p in programs for o in objects[p]}))
    # First pass, from the symbol tables alone: per program, symbols defined by two of its
    # objects, out of line in one of them or with different sizes.
    suspects = {}
    wanted = collections.defaultdict(dict)
    for program in programs:
        defs = collections.defaultdict(list)
        for obj in objects[program]:
            for size, kind, symbol, section, address in symbols[obj]:
                defs[symbol].append((obj, kind, int(size, 16), section, address))
        found = {s: at for s, at in defs.items() if len(at) > 1 and (
            any(d[1] in ("T", "D", "B", "R") for d in at) or len({d[2] for d in at}) > 1)}
        suspects[program] = found
        for symbol, at in found.items():
            for obj, _, _, section, address in at:
                wanted[obj][symbol] = (section, address)
    # Second pass, from the debug information: where each suspect is defined; each object
    # is looked up once, for the suspects of every program that links it, several at once.
    with concurrent.futures.ThreadPoolExecutor(workers()) as pool:
        where_in = dict(zip(wanted, pool.map(lambda o: places(o, wanted[o]), wanted)))
    clashes = 0
    for program in programs:
        for symbol in sorted(suspects[program]):
            files = {os.path.normpath(where_in[o][symbol])
                     for o, *_ in suspects[program][symbol] if symbol in where_in[o]}
            if len(files) < 2 or not any("/tests/" in f for f in files):
                continue
            clashes += 1
            name = subprocess.run(["c++filt", symbol], capture_output=True, text=True).stdout.strip()
            print(f"{program}: {name} is defined in\n    " + "\n    ".join(sorted(files)))
    print(f"{len(programs)} test programs, {clashes} helper(s) defined in two places")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
