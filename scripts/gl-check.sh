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
# Every checked process appends its mode line and its GL error lines here: the e2e
# harness keeps the runtime's own output to itself unless a test fails.
export ORVEL_GL_CHECK_LOG="$build/gl-check-errors.log"
rm -f "$ORVEL_GL_CHECK_LOG"
status=0
(cd "$build" && "$root/scripts/with-xvfb.sh" ctest "${label[@]}" -V -j 2 --repeat until-pass:2) >"$log" 2>&1 || status=$?
grep -E '(Test +#|tests passed|tests failed)' "$log" | tail -n 40 || true
checked=$(grep -c 'glGetError after every GL call' "$ORVEL_GL_CHECK_LOG" 2>/dev/null || true)
found=$(grep -o 'checking mode: [0-9]* GL errors' "$ORVEL_GL_CHECK_LOG" 2>/dev/null | awk '{n += $3} END {print n + 0}')
errors=$(grep -c 'E/renderer: GL error' "$ORVEL_GL_CHECK_LOG" 2>/dev/null || true)
if [ "${checked:-0}" = "0" ]; then
  echo "no process ran with the GL checking mode on"
  exit 1
fi
if [ "${errors:-0}" != "0" ]; then
  echo "GL errors not read by the program ($errors lines, $ORVEL_GL_CHECK_LOG):"
  grep -o 'E/renderer: GL error.*' "$ORVEL_GL_CHECK_LOG" | sort | uniq -c
  exit 1
fi
echo "GL checking mode: $checked processes checked; $found GL errors, all read by the program (the WebGL"
echo "tests provoke some on purpose); none left unread (output in $log)"
exit "$status"
