#!/usr/bin/env python3
"""Runs one Python test file for ctest, which sees only its exit code: as the native
tests' main, 0 passed, 77 skipped (the tests' SKIP_RETURN_CODE), anything else failed.

    unittest_verdict.py SCRIPT [ARGS...]

SCRIPT runs as its own __main__ with ARGS. Its unittest.main() runs as ever, and then
a skip inside the file, invisible to ctest, is told: a summary line "skipped N of M
cases" lists each skipped case with its reason, and the file counts as skipped only
when no case ran to a pass (a file whose other cases passed passes, the line shows
what it left out). A failure fails; a file that ran no case at all fails too. A script
without unittest exits as it does by itself."""

import os
import runpy
import sys
import unittest

SKIPPED = 77


class VerdictResult(unittest.TextTestResult):
    """Counts the cases that passed: tests and subtests (a test whose subtests all
    skipped passes as a whole; it is counted only when it had none)."""

    def startTest(self, test):
        super().startTest(test)
        self._subtests_of_current = 0

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        self._subtests_of_current += 1
        if err is None:
            self.passed_cases += 1

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        if isinstance(test, unittest.case._SubTest):
            self._subtests_of_current += 1

    def addSuccess(self, test):
        super().addSuccess(test)
        if self._subtests_of_current == 0:
            self.passed_cases += 1

    passed_cases = 0
    _subtests_of_current = 0


class VerdictRunner(unittest.TextTestRunner):
    resultclass = VerdictResult


def verdict(result):
    """The exit code for ctest, after the summary line of what was skipped."""
    skipped = result.skipped
    if skipped:
        cases = result.passed_cases + len(skipped) + len(result.failures) + len(result.errors)
        print("skipped %d of %d cases:" % (len(skipped), cases), file=sys.stderr, flush=True)
        for test, reason in skipped:
            print("  %s: %s" % (test.id(), reason), file=sys.stderr, flush=True)
    if not result.wasSuccessful():
        return 1
    if result.passed_cases == 0 and not skipped:
        print("no test case ran", file=sys.stderr, flush=True)
        return 1
    return SKIPPED if result.passed_cases == 0 else 0


class VerdictProgram(unittest.TestProgram):
    def __init__(self, *args, **kwargs):
        kwargs["testRunner"] = VerdictRunner
        kwargs["exit"] = False
        super().__init__(*args, **kwargs)
        sys.exit(verdict(self.result))


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    script = os.path.abspath(argv[1])
    sys.argv = [script] + argv[2:]
    sys.path[0] = os.path.dirname(script)  # as when the script runs by itself
    unittest.main = VerdictProgram
    runpy.run_path(script, run_name="__main__")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
