#!/usr/bin/env python3
"""Frame gaps of a game while large bodies stream in: jsb.loadImage of an endless body
into memory (growing through 64, 128 and 256 MB) and jsb.Downloader of one into a file,
from a server on loopback, against the same run's frames before any transfer started (the
game fixture of tests/e2e/test_network_load.py). Reports, per run, the largest gap of
each phase and their ratio; a transfer that held the main thread (a body grown or
written on it) shows as a download gap far over the control one.

Usage (a display is needed for the runtime's window):
    scripts/with-xvfb.sh /usr/bin/python3 bench/network_frame_gaps.py [--runs N]
Uses build/bin/orvel (or ORVEL_BIN)."""
import argparse
import os
import statistics
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("ORVEL_BIN", os.path.join(ROOT, "build", "bin", "orvel"))
import test_network_load as nl  # noqa: E402

FRAME_MS = 1000.0 / 60


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    runs = []
    for _ in range(args.runs):
        case = nl.NetworkLoadTest("test_streaming_bodies_reach_the_game_beside_its_frames")
        case.setUp()
        try:
            runs.append(case.measure())
        finally:
            case.doCleanups()
    print("%-4s %12s %12s %7s" % ("run", "control ms", "download ms", "ratio"))
    for i, (control, download) in enumerate(runs, 1):
        print("%-4d %12.1f %12.1f %7.2f" % (i, control, download, download / control))
    ratios = [d / c for c, d in runs]
    print("median ratio %.2f (download max gap over control max gap; one frame is %.1f ms)" %
          (statistics.median(ratios), FRAME_MS))


if __name__ == "__main__":
    unittest.installHandler()
    main()
