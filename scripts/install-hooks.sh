#!/usr/bin/env bash
# Installs the repository's git hooks (scripts/git-hooks/) into the hooks folder git uses
# for this checkout: `git rev-parse --git-path hooks`, which a worktree shares with its
# main repository and core.hooksPath can move. Leaves a hook of another origin alone.
# Idempotent; does nothing outside a git checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git rev-parse --git-dir >/dev/null 2>&1 || exit 0
hooks=$(git rev-parse --path-format=absolute --git-path hooks)
mkdir -p "$hooks"
for hook in "$root"/scripts/git-hooks/*; do
  target="$hooks/$(basename "$hook")"
  cmp -s "$hook" "$target" && continue
  if [ -e "$target" ] && ! grep -q 'scripts/install-hooks.sh' "$target"; then
    echo "setup: $target is not ours; left as it is" >&2
    continue
  fi
  cp "$hook" "$target"
  chmod +x "$target"
  echo "setup: installed the $(basename "$hook") hook in $hooks"
done
