#!/usr/bin/env bash
# The files of the working tree that match the git pathspecs given, tracked
# or not (but not ignored), as they are now: a new file counts before
# `git add`, a deleted one no longer. The gates read their files from here.
# Usage: scripts/tree-files.sh PATHSPEC...   (run from the top of the tree)
set -euo pipefail
git ls-files --cached --others --exclude-standard -- "$@" | sort -u | while IFS= read -r file; do
  if [ -f "$file" ]; then
    printf '%s\n' "$file"
  fi
done
