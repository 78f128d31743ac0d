#!/usr/bin/env bash
# Runs every benchmark and prints one table of figures. Not part of the tests.
#   scripts/bench.sh            full run (about five minutes)
#   scripts/bench.sh --quick    smaller sizes, for a first look
# Builds the "bench" preset (the default build's flags, with the benchmarks and without the
# tests); HEXFRAME_PRESET picks another build, which is then configured with the benchmarks on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export HEXFRAME_PRESET=${HEXFRAME_PRESET:-bench}
# Benchmarks are off unless asked for, also in a build directory that exists already.
cmake --preset "$HEXFRAME_PRESET" -DHEXFRAME_BENCH=ON >/dev/null
scripts/build.sh >/dev/null
bin=build/$HEXFRAME_PRESET/bench

if [ "${1:-}" = --quick ]; then
  log=(1000000 100000); receive=(2 5); sends=2000; scanner=1000000
else
  log=(10000000 1000000); receive=(10 30); sends=10000; scanner=10000000
fi

printf '| %-8s | %-52s | %16s | %-14s | %-4s |\n' bench figure value target met
printf '|%s|%s|%s|%s|%s|\n' ---------- ------------------------------------------------------ \
  ------------------ ---------------- ------
"$bin/bench_log" "${log[@]}" 2>/dev/null
"$bin/bench_timer" 2>/dev/null
"$bin/bench_send" "$sends" 2>/dev/null
"$bin/bench_receive" "${receive[@]}" 2>/dev/null
"$bin/bench_scanner" "$scanner" 2>/dev/null

# Start-up on an X server, as an operator sees it.
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
source scripts/xsession.sh
start_xvfb 190
DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin/bench_startup" 2>/dev/null
