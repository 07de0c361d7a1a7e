"""The program's source lines, for the checks that look for what its sources must not do
(tests, tools and benchmarks are not the program)."""
import os

PROGRAM_FOLDERS = ["core", "session", "im", "org", "filetransfer", "telephony", "cti",
                   "platform", "ui"]
SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp")


def lines_matching(root, pattern, allowed=()):
    """Each "path:number: line" of a program source (path relative to `root`, not one of
    `allowed`) where `pattern` matches."""
    found = []
    for folder in PROGRAM_FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(base, name)
                rel = os.path.relpath(path, root)
                if rel in allowed:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        if pattern.search(line):
                            found.append(f"{rel}:{number}: {line.strip()}")
    return found
