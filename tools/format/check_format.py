#!/usr/bin/env python3
"""The format check: every tracked C and C++ source under src/, tests/ and bench/ must be
as clang-format 14 writes it with the root's .clang-format. Prints one line per file
that is not ("not formatted: PATH", then clang-format's first complaint) and exits 1;
exits 0 when all are. Usage: check_format.py [REPOSITORY_ROOT] (default: this
repository). Run by ctest as Format.Tree."""

import os
import subprocess
import sys

FOLDERS = ("src", "tests", "bench")
EXTENSIONS = (".c", ".cc", ".cpp", ".cxx", ".h", ".hpp", ".inl")
VERSION = "version 14."
BATCH = 200


def tracked_sources(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", *FOLDERS],
                         check=True, capture_output=True).stdout.decode()
    return sorted(p for p in out.split("\0") if p.endswith(EXTENSIONS))


def unformatted(root, paths):
    """{path: first complaint} of the paths clang-format would change."""
    found = {}
    for start in range(0, len(paths), BATCH):
        batch = paths[start:start + BATCH]
        run = subprocess.run(["clang-format", "--dry-run", "--Werror", *batch], cwd=root,
                             capture_output=True, text=True)
        if run.returncode == 0:
            continue
        for line in run.stderr.splitlines():
            path = line.split(":", 1)[0]
            if path in batch and path not in found:
                found[path] = line
        if not found:
            raise RuntimeError("clang-format failed: " + run.stderr.strip())
    return found


def main(argv):
    root = os.path.abspath(argv[1]) if len(argv) > 1 else \
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    version = subprocess.run(["clang-format", "--version"], capture_output=True, text=True).stdout
    if VERSION not in version:
        print("format check: the tree is formatted by clang-format 14, found: " + version.strip())
        return 1
    paths = tracked_sources(root)
    found = unformatted(root, paths)
    for path in sorted(found):
        print("not formatted: " + path)
        print("  " + found[path])
    if found:
        print("format check: %d of %d files; run clang-format -i on them" % (len(found), len(paths)))
        return 1
    print("format check: %d files formatted" % len(paths))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
