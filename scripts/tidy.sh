#!/usr/bin/env bash
# clang-tidy, with the checks in .clang-tidy, over every C++ source file of the default build
# (the tests included; not the moc and autogen files under build/), as many at once as there
# are cores. Fails on any finding. Builds first: the tests include the .moc files that the
# build generates.
#   scripts/tidy.sh            every file
#   scripts/tidy.sh REGEX...   only the files whose path matches one of the regexes
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
HEXFRAME_PRESET=default scripts/build.sh >/dev/null
files=("^$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')/(?!build/).*\.cpp\$")
[ $# -gt 0 ] && files=("$@")

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
# run-clang-tidy colours its output whatever it writes to, and puts each file's command line
# before that file's findings: the colours go, and only the findings are shown.
run-clang-tidy -quiet -j"$(nproc)" -p build/default "${files[@]}" 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' >"$out" || status=$?
grep -v '^clang-tidy-[0-9]* \|^[0-9]* warnings\? generated\.$' "$out" || true
checked=$(grep -c '^clang-tidy-[0-9]* ' "$out" || true)
findings=$(grep -c ': error: .*\]$' "$out" || true)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ] || [ "$checked" -eq 0 ]; then
  echo "tidy: FAILED: findings: $findings, in $checked files checked" >&2
  exit 1
fi
echo "tidy: $checked files, no finding"
