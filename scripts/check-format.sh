#!/usr/bin/env bash
# Fails, naming the files, when a C++ source of the tree differs from what .clang-format makes
# of it. Pinned to clang-format 14 (Debian 12's): another version formats some lines otherwise.
set -uo pipefail
cd "$(dirname "$0")/.."
FORMAT=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format is not installed"; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -co --exclude-standard -z -- '*.cpp' '*.h'; }
else
  list() { find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0; }
fi
report=$(list | xargs -0 -r -P "$(nproc)" -n 16 "$FORMAT" --style=file --dry-run --Werror 2>&1)
bad=$(printf '%s\n' "$report" | grep -o '^[^: ]*\.\(cpp\|h\):[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u)
if [ -n "$bad" ]; then
  echo "Not formatted (run: $FORMAT -i <file>):"
  printf '%s\n' "$bad" | sed 's/^/  /'
  exit 1
fi
echo "every C++ source is formatted"
