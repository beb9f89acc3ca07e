#!/usr/bin/env python3
"""Tests of the format check on a scratch repository: a formatted tree passes; a tracked
file clang-format would change fails naming that file only; untracked files and files
outside src/, tests/ and bench/ are not checked. Run by ctest as Format.CheckTest."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(HERE, "check_format.py")

GOOD = "int add(int a, int b) { return a + b; }\n"
BAD = "int  add( int a,int b ){return a+b;}\n"


class FormatCheckTest(unittest.TestCase):
    def setUp(self):
        self.repo = tempfile.mkdtemp()
        shutil.copy(os.path.join(ROOT, ".clang-format"), self.repo)
        subprocess.run(["git", "init", "-q", self.repo], check=True)
        self.write("src/a/Good.cpp", GOOD)
        self.write("tests/unit/GoodTest.h", GOOD)

    def tearDown(self):
        shutil.rmtree(self.repo)

    def write(self, path, text, track=True):
        full = os.path.join(self.repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
        if track:
            subprocess.run(["git", "-C", self.repo, "add", path], check=True)

    def check(self):
        run = subprocess.run([sys.executable, "-B", CHECK, self.repo], capture_output=True, text=True)
        return run.returncode, run.stdout

    def test_formatted_tree_passes(self):
        self.write("demo/Loose.cpp", BAD)           # outside the checked folders
        self.write("src/a/Untracked.cpp", BAD, track=False)
        code, out = self.check()
        self.assertEqual(code, 0, out)
        self.assertIn("2 files formatted", out)

    def test_unformatted_file_is_named(self):
        self.write("bench/Loose.cpp", BAD)
        code, out = self.check()
        self.assertEqual(code, 1, out)
        self.assertIn("not formatted: bench/Loose.cpp", out)
        self.assertNotIn("Good", out)


if __name__ == "__main__":
    unittest.main()
