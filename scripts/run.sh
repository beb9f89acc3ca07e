#!/usr/bin/env bash
# Does all set-up, builds, and runs the bundled demo game. The build packs the game
# into build/game/ the way a game maker ships one: the executable beside its scripts
# (enciphered as .jsc) and assets. On a desktop the game opens in its window; without
# a display it runs under Xvfb for a few seconds, and a screenshot of the window and a WAV
# file of what it played are saved.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" --target demo_game
game="$root/build/game"
if [ -n "${DISPLAY:-}" ]; then
  exec "$game/orvel"
fi
echo "run: no display; running the demo under Xvfb for a few seconds"
"$root/scripts/with-xvfb.sh" /usr/bin/python3 "$root/scripts/demo_screenshot.py" \
  "$game" "$root/build/demo-screenshot.png" --seconds 4 --clicks 140,300 380,460 \
  --wav "$root/build/demo-sound.wav" --wait-for "demo: ready"
