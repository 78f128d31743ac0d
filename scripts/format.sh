#!/usr/bin/env bash
# clang-format is the rule for the layout of every C++ file.
#   scripts/format.sh           reformat in place
#   scripts/format.sh --check   change nothing; fail and name the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run -Werror "${files[@]}"
  echo "format: ${#files[@]} files as clang-format lays them out"
else
  clang-format -i "${files[@]}"
fi
