#!/usr/bin/env bash
# Holds the C++ sources to .clang-format. With no argument every tracked file is checked (the whole
# tree is kept formatted, so this is also every file a change touches); with a git revision, only
# the files changed since it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[ ${#files[@]} -eq 0 ] && exit 0
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -o '^[^:]*:[0-9]*' "$report" | sort -u | head -20
  echo "check-format: these lines are not as .clang-format writes them (clang-format -i FILE mends them)"
  exit 1
fi
