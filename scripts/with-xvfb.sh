#!/usr/bin/env bash
# Runs a command with a private Xvfb display (24-bit, GLX), then stops the server.
# Uses the caller's DISPLAY instead when ORVEL_USE_DISPLAY=1.
set -euo pipefail
if [ "${ORVEL_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
fdfile=$(mktemp)
exec 3>"$fdfile"
# -noreset: by default the server resets when its last client leaves, and a test that
# closes its window and opens the next one can hit the reset ("Failed to open display").
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset +extension GLX >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
# Up to a minute for the server to start (a loaded machine is slow to), times the tests'
# ORVEL_TIMEOUT_SCALE (see README).
polls=$(awk -v s="${ORVEL_TIMEOUT_SCALE:-1}" 'BEGIN { if (s !~ /^[0-9]*\.?[0-9]*$/ || s + 0 <= 0) s = 1; print int(600 * s) }')
for _ in $(seq 1 "$polls"); do
  [ -s "$fdfile" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n1 "$fdfile" | tr -d '[:space:]')
rm -f "$fdfile"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  kill "$xvfb_pid" 2>/dev/null || true
  exit 1
fi
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=":$display"
"$@"
