#!/usr/bin/env bash
# Does all set-up, builds, and runs every test (display tests under a private Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
jobs=$(nproc)
cd "$root/build"
"$root/scripts/with-xvfb.sh" ctest --output-on-failure -j "$jobs" "$@"
