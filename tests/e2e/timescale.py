"""The one factor every wait of the Python tests and peers is scaled by: ORVEL_TIMEOUT_SCALE
from the environment (default 1; raise it on a slow or loaded machine) times the build's
own, ORVEL_BUILD_TIMEOUT_SCALE (given to the end-to-end tests by tests/CMakeLists.txt: 4
under ThreadSanitizer). The native tests scale by the same factor (tests/unit/TimeScale.h),
and ctest's limits with them (tests/CMakeLists.txt).

A time-out is written as its base value on a quiet machine, generous, and passed through
scaled(); the helpers of orvel_x11.py (wait_for_line, wait, find_window) do it themselves.
A window in which something must NOT happen stays as it is: a slow machine only makes it
look longer."""
import os
import re
import sys


def _positive(name):
    """The variable as a plain decimal number above 0 (such as 3 or 2.5), else 1."""
    text = os.environ.get(name, "")
    if not text:
        return 1.0
    if re.fullmatch(r"[0-9]*\.?[0-9]*", text) and re.search(r"[1-9]", text):
        return float(text)
    print("%s=%s is not a positive number: using 1" % (name, text), file=sys.stderr)
    return 1.0


FACTOR = _positive("ORVEL_TIMEOUT_SCALE") * _positive("ORVEL_BUILD_TIMEOUT_SCALE")


def scaled(seconds):
    """A base time-out in seconds, scaled for this machine and build."""
    return seconds * FACTOR
