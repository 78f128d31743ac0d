#!/usr/bin/env bash
# Installs what running needs and is missing, builds the programs (not the tests), and starts
# hexframe. When HEXFRAME_COM1 is not set, COM1 is a loopback port (scripts/loopback.sh) that
# echoes back every byte sent.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
scripts/build.sh hexframe hexframe-cli
if [ -z "${HEXFRAME_COM1:-}" ]; then
  link=${XDG_RUNTIME_DIR:-/tmp}/hexframe-loopback-$$
  scripts/loopback.sh "$link" &
  loop=$!
  trap 'kill $loop 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  export HEXFRAME_COM1=$link
  echo "hexframe: COM1 is a loopback port at $link (set HEXFRAME_COM1 to use a real device)"
fi
build/${HEXFRAME_PRESET:-default}/app/hexframe "$@"
