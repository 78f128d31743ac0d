#!/usr/bin/env bash
# Configures and builds hexframe with the default preset (tests included).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${HEXFRAME_PRESET:-default}
[ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
