#!/usr/bin/env python3
"""tools/checks/test_odr.py over small builds made for the purpose: two test folders'
objects linked into one test program, compiled as the test folders are, with a helper
each defines in its own way."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "checks",
                     "test_odr.py")
SHARED = "inline int Shared(int x) { return x * 3; }\n"

# (case, first folder's file, second folder's file, the check fails)
CASES = [
    ("inline helpers with different bodies",
     "inline int Helper(int x) { return x + 1; }\nint A(int x) { return Helper(x); }\n",
     "inline int Helper(int x) { int y = x; for (int i = 0; i < x; ++i) y += i * x; return y; }\n"
     "int B(int x) { return Helper(x); }\n", True),
    ("an out-of-line helper and an inline one",
     "int Helper(int x) { return x + 1; }\nint A(int x) { return Helper(x); }\n",
     "inline int Helper(int x) { return x - 1; }\nint B(int x) { return Helper(x); }\n", True),
    ("a helper of a class defined twice",
     "struct Probe { int Get(); };\nint Probe::Get() { return 1; }\n",
     "struct Probe { int v = 2; int Get() { return v * v + v; } };\nint B() { return Probe{}.Get(); }\n",
     True),
    ("one helper from a shared header",
     '#include "Shared.h"\nint A(int x) { return Shared(x); }\n',
     '#include "Shared.h"\nint B(int x) { return Shared(x); }\n', False),
    ("helpers of one name in anonymous namespaces",
     "namespace { int Helper(int x) { return x + 1; } }\nint A(int x) { return Helper(x); }\n",
     "namespace { int Helper(int x) { return x * x - 4; } }\nint B(int x) { return Helper(x); }\n",
     False),
]


class NoHelperDefinedTwiceCheck(unittest.TestCase):
    def test_cases(self):
        for name, first, second, fails in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                src = os.path.join(root, "src", "tests")
                build = os.path.join(root, "build")
                os.makedirs(os.path.join(src, "a"))
                os.makedirs(os.path.join(src, "b"))
                os.makedirs(build)
                with open(os.path.join(src, "Shared.h"), "w") as f:
                    f.write(SHARED)
                for folder, text in (("a", first), ("b", second)):
                    with open(os.path.join(src, folder, "File.cpp"), "w") as f:
                        f.write(text)
                # The test folders' flags (-O0 -g1) and the rule names CMake gives.
                with open(os.path.join(build, "build.ninja"), "w") as f:
                    f.write(f"rule CXX_COMPILER\n  command = c++ -O0 -g1 -I{src} -c $in -o $out\n"
                            "rule CXX_EXECUTABLE_LINKER\n  command = c++ $in -o $out\n"
                            f"build tests/a/File.cpp.o: CXX_COMPILER {src}/a/File.cpp\n"
                            f"build tests/b/File.cpp.o: CXX_COMPILER {src}/b/File.cpp\n"
                            "build tests/zalvo_tests_x: CXX_EXECUTABLE_LINKER "
                            "tests/a/File.cpp.o tests/b/File.cpp.o\n")
                subprocess.run(["ninja", "-C", build, "tests/a/File.cpp.o", "tests/b/File.cpp.o"],
                               check=True, capture_output=True)
                run = subprocess.run([sys.executable, CHECK, build], capture_output=True, text=True)
                self.assertEqual(run.returncode != 0, fails, run.stdout + run.stderr)
                if fails:
                    self.assertIn(os.path.join(src, "a", "File.cpp"), run.stdout)
                    self.assertIn(os.path.join(src, "b", "File.cpp"), run.stdout)


if __name__ == "__main__":
    unittest.main()
