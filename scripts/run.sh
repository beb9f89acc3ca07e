#!/usr/bin/env bash
# Does all set-up, builds, and runs the bundled demo game: the executable is
# linked beside the game's files, since a game folder is the executable's folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
game="$root/build/game"
rm -rf "$game"
mkdir -p "$game"
cp -r "$root/demo/." "$game/"
ln -f "$root/build/bin/orvel" "$game/orvel"
if [ -n "${DISPLAY:-}" ]; then
  exec "$game/orvel"
fi
echo "run: no display; running the demo under Xvfb for a few seconds"
"$root/scripts/with-xvfb.sh" timeout --preserve-status -s TERM 5 "$game/orvel" || true
