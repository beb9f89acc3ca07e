#!/usr/bin/env bash
# The GL checking mode over the end-to-end tests: a debug build with ORVEL_GL_CHECK in
# build-glcheck/ (main-thread assertions on, glGetError after every GL call), the e2e
# tests run there under Xvfb, and every GL error the runtime logged as not read listed.
# Fails on a failed test or on any such error. "--all" runs every test, not only e2e.
# A test failing once is run again: the slower debug build can miss a test's time limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-glcheck"
label=(-L e2e)
if [ "${1:-}" = "--all" ]; then
  label=()
  shift
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEL_GL_CHECK=ON -DORVEL_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j 4
log="$build/gl-check.log"
status=0
(cd "$build" && "$root/scripts/with-xvfb.sh" ctest "${label[@]}" -V -j 2 --repeat until-pass:2) >"$log" 2>&1 || status=$?
grep -E '(Test +#|tests passed|tests failed)' "$log" | tail -n 40 || true
errors=$(grep -c 'E/renderer: GL error' "$log" || true)
if [ "$errors" != "0" ]; then
  echo "GL errors not read by the program ($errors lines; full output in $log):"
  grep -o 'E/renderer: GL error.*' "$log" | sort | uniq -c
  exit 1
fi
echo "GL checking mode: no GL error (full output in $log)"
exit "$status"
