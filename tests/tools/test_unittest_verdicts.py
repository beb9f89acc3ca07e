#!/usr/bin/env python3
"""What ctest reports for a Python test file run through tests/tools/unittest_verdict.py:
skipped only when every case skipped (a whole class's set-up skip too), passed when a
case passed beside skipped ones, failed on a failure or when no case ran; each skipped
case is listed with its reason. Runs ctest on a scratch project of small test files,
declared as tests/CMakeLists.txt declares the Python tests. Run by ctest as
PythonVerdicts.SkipsReachCtest."""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import programs  # noqa: E402
from timescale import scaled  # noqa: E402

HEAD = "import unittest\n\n\nclass Cases(unittest.TestCase):\n"
TAIL = "\n\nif __name__ == '__main__':\n    unittest.main()\n"

# name: (body of the test class, or a whole script when it has no class; ctest's verdict;
# the lines of the skip summary).
FILES = {
    "passes": ("""
        def test_one(self):
            pass
        """, "Passed", []),
    "skips_one_of_two": ("""
        def test_runs(self):
            pass

        def test_needs_root(self):
            self.skipTest("needs root")
        """, "Passed", ["skipped 1 of 2 cases:", "  __main__.Cases.test_needs_root: needs root"]),
    "skips_all": ("""
        def test_a(self):
            self.skipTest("no btrfs")

        @unittest.skip("no loop devices")
        def test_b(self):
            pass
        """, "Skipped", ["skipped 2 of 2 cases:", "  __main__.Cases.test_a: no btrfs",
                         "  __main__.Cases.test_b: no loop devices"]),
    "skips_every_subtest": ("""
        def test_table(self):
            for n in (1, 2):
                with self.subTest(n=n):
                    self.skipTest("no mount %d" % n)
        """, "Skipped", ["skipped 2 of 2 cases:", "  __main__.Cases.test_table (n=1): no mount 1",
                         "  __main__.Cases.test_table (n=2): no mount 2"]),
    "skips_one_subtest": ("""
        def test_table(self):
            for n in (1, 2):
                with self.subTest(n=n):
                    if n == 2:
                        self.skipTest("no mount")
        """, "Passed", ["skipped 1 of 2 cases:", "  __main__.Cases.test_table (n=2): no mount"]),
    "skips_in_class_set_up": ("""
        @classmethod
        def setUpClass(cls):
            raise unittest.SkipTest("no display")

        def test_a(self):
            pass
        """, "Skipped", ["skipped 1 of 1 cases:", "  setUpClass (__main__.Cases): no display"]),
    "fails_beside_a_skip": ("""
        def test_fails(self):
            self.fail("wrong")

        def test_skips(self):
            self.skipTest("needs root")
        """, "Failed", ["skipped 1 of 2 cases:", "  __main__.Cases.test_skips: needs root"]),
    "errs_in_set_up": ("""
        def setUp(self):
            raise OSError("broken")

        def test_a(self):
            pass
        """, "Failed", []),
    "has_no_case": ("""
        pass
        """, "Failed", []),
    "plain_script_passes": ("import sys\nsys.exit(0)\n", "Passed", []),
    "plain_script_fails": ("import sys\nsys.exit(3)\n", "Failed", []),
}

PROJECT = """cmake_minimum_required(VERSION 3.16)
project(verdicts NONE)
enable_testing()
foreach(name %(names)s)
  add_test(NAME ${name} COMMAND %(python)s -B "%(runner)s" "${CMAKE_CURRENT_SOURCE_DIR}/${name}.py")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
"""


def script(body):
    if body.startswith("import"):
        return body
    return HEAD + textwrap.indent(textwrap.dedent(body).strip("\n"), "    ") + "\n" + TAIL


class PythonVerdictsTest(unittest.TestCase):
    maxDiff = None

    def test_ctest_reads_each_verdict_and_the_skips_are_listed(self):
        with tempfile.TemporaryDirectory(prefix="orvel-python-verdicts-") as tmp:
            source, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
            os.makedirs(source)
            for name, (body, _, _) in FILES.items():
                with open(os.path.join(source, name + ".py"), "w") as f:
                    f.write(script(body))
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write(PROJECT % {"names": " ".join(FILES), "python": sys.executable,
                                   "runner": os.path.join(HERE, "unittest_verdict.py")})
            done = subprocess.run([programs.find("cmake"), "-S", source, "-B", build, "-G", "Ninja"],
                                  capture_output=True, text=True, timeout=scaled(120))
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            done = subprocess.run([programs.find("ctest"), "--test-dir", build, "-j", "4"], capture_output=True,
                                  text=True, timeout=scaled(120))
            seen = {m.group(1): m.group(2)
                    for m in re.finditer(r"Test +#\d+: (\S+) \.+ *\**(Passed|Failed|Skipped|Not Run)", done.stdout)}
            self.assertEqual(seen, {name: verdict for name, (_, verdict, _) in FILES.items()}, done.stdout)
            # What each test said, as ctest kept it.
            with open(os.path.join(build, "Testing", "Temporary", "LastTest.log")) as f:
                log = f.read()
            for name, (_, _, summary) in FILES.items():
                with self.subTest(name=name):
                    said = re.search(r"\d+/\d+ Test: %s\n.*?\nOutput:\n-+\n(.*?)<end of output>" % name, log,
                                     re.S).group(1)
                    block = re.search(r"^skipped \d+ of \d+ cases:\n(?:  .*\n)*", said, re.M)
                    listed = block.group(0).splitlines() if block else []
                    self.assertEqual(listed, summary, said)


if __name__ == "__main__":
    unittest.main()
