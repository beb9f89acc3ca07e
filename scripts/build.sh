#!/usr/bin/env bash
# Set-up, then configure and build into build/ (extra arguments go to cmake).
# `--target NAME` (first) builds only NAME and what it needs: the demo needs far less
# than the tests and benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=()
if [ "${1:-}" = "--target" ]; then
  target=(--target "$2")
  shift 2
fi
"$root/scripts/setup.sh"
# Paths inside the tree hash as relative ones, so another clone (CI's) reuses the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
cmake -S "$root" -B "$root/build" -G Ninja "$@" >/dev/null
cmake --build "$root/build" "${target[@]}"
