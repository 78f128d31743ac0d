#!/usr/bin/env bash
# Configures and builds hexframe with the default preset (tests included), or the preset
# named by HEXFRAME_PRESET; given targets, only those. A build directory is configured only the
# first time. ninja runs as many jobs as the machine has cores.
#   scripts/build.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${HEXFRAME_PRESET:-default}
[ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build --preset "$preset" "${targets[@]}"
