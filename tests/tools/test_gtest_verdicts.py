#!/usr/bin/env python3
"""What ctest reports for native tests: one whose suite's SetUpTestSuite failed, or whose
global set-up failed, never ran and FAILED; a GTEST_SKIP is skipped. Builds
tests/tools/gtest_verdicts_fixture.cpp in a scratch project with the native tests' own
main (tests/unit/TestMain.cpp) and discovery (tests/cmake/OrvelGTest.cmake), then runs
ctest on it. Run by ctest as
GTestVerdicts.SetUpFailuresFailAndSkipsSkip."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import programs  # noqa: E402
from timescale import scaled  # noqa: E402

PROJECT = """cmake_minimum_required(VERSION 3.16)
project(verdicts CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(GTest REQUIRED)
include("%(root)s/tests/cmake/OrvelGTest.cmake")
enable_testing()
foreach(name verdicts verdicts_env)
  add_executable(${name} "%(root)s/tests/tools/gtest_verdicts_fixture.cpp" "%(root)s/tests/unit/TestMain.cpp")
  target_include_directories(${name} PRIVATE "%(root)s/tests")
  target_link_libraries(${name} PRIVATE GTest::gtest)
endforeach()
target_compile_definitions(verdicts_env PRIVATE ORVEL_FAILING_ENVIRONMENT)
orvel_discover_gtests(verdicts)
orvel_discover_gtests(verdicts_env TEST_PREFIX env.)
"""

EXPECTED = {
    "SetUpFails.First": "Failed",
    "SetUpFails.Second": "Failed",
    "Verdicts.Skips": "Skipped",
    "Verdicts.Passes": "Passed",
    "Verdicts.Fails": "Failed",
}


class GTestVerdictsTest(unittest.TestCase):
    maxDiff = None

    def test_ctest_reads_each_verdict(self):
        with tempfile.TemporaryDirectory(prefix="orvel-gtest-verdicts-") as tmp:
            source, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
            os.makedirs(source)
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write(PROJECT % {"root": ROOT})
            cmake = programs.find("cmake")
            for step in ([cmake, "-S", source, "-B", build, "-G", "Ninja"], [cmake, "--build", build]):
                done = subprocess.run(step, capture_output=True, text=True, timeout=scaled(300))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            done = subprocess.run([programs.find("ctest"), "--test-dir", build, "-j", "4"], capture_output=True,
                                  text=True, timeout=scaled(120))
            seen = {m.group(1): m.group(2)
                    for m in re.finditer(r"Test +#\d+: (\S+) \.+ *\**(Passed|Failed|Skipped|Not Run)", done.stdout)}
            expected = dict(EXPECTED, **{"env." + name: "Failed" for name in EXPECTED})
            self.assertEqual(seen, expected, done.stdout)


if __name__ == "__main__":
    unittest.main()
