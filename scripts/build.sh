#!/usr/bin/env bash
# Configures and builds hexframe with the default preset (tests included), or the preset
# named by HEXFRAME_PRESET. A build directory is configured only the first time.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${HEXFRAME_PRESET:-default}
[ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
