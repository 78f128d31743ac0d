#!/usr/bin/env bash
# Runs every benchmark and prints one table of figures. Not part of the tests.
#   scripts/bench.sh            full run (about five minutes)
#   scripts/bench.sh --quick    smaller sizes, for a first look
# Builds the "bench" preset (the default build's flags, with the benchmarks and without the
# tests); HEXFRAME_PRESET picks another build, which is then configured with the benchmarks on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
export HEXFRAME_PRESET=${HEXFRAME_PRESET:-bench}
# Benchmarks are off unless asked for, also in a build directory that exists already.
cmake --preset "$HEXFRAME_PRESET" -DHEXFRAME_BENCH=ON >/dev/null
scripts/build.sh >/dev/null
bin=build/$HEXFRAME_PRESET/bench

if [ "${1:-}" = --quick ]; then
  a11y=15; log=(1000000 100000 10000000); receive=(2 5); sends=2000; scanner=1000000; record=1000000; files=1000000
  cli=(1000 1000); peers=(10 1); plot=(3 1000000)
else
  a11y=60; log=(10000000 1000000 100000000); receive=(10 30); sends=10000; scanner=10000000; record=10000000; files=10000000
  cli=(10000 10000); peers=(20 3); plot=(10 10000000)
fi

printf '| %-8s | %-52s | %16s | %-14s | %-4s |\n' bench figure value target met
printf '|%s|%s|%s|%s|%s|\n' ---------- ------------------------------------------------------ \
  ------------------ ---------------- ------
"$bin/bench_log" "${log[@]}" 2>/dev/null
"$bin/bench_logsync" 2>/dev/null
"$bin/bench_timer" 2>/dev/null
"$bin/bench_send" "$sends" 2>/dev/null
"$bin/bench_receive" "${receive[@]}" 2>/dev/null
"$bin/bench_scanner" "$scanner" 2>/dev/null
"$bin/bench_silence" 2>/dev/null
"$bin/bench_record" "$record" 2>/dev/null
"$bin/bench_files" "$files" 2>/dev/null
"$bin/bench_replug" 2>/dev/null
"$bin/bench_gone" 2>/dev/null
# Wake-ups of every thread, idle and at a 1 ms repeat; then hexframe against tio and picocom.
"$bin/bench_idle" 2>/dev/null
"$bin/bench_peers" "${peers[@]}" 2>/dev/null
# A plotted field's series; View > Plot in the window (CPU at a 1 ms repeat, memory, a
# recording of as many frames plotted).
"$bin/bench_plot" 2>/dev/null
"$bin/bench_plotwindow" "${plot[@]}" 2>/dev/null
# hexframe-cli as a program: respond's reply time, send at 1 ms (requests, frames).
"$bin/bench_cli" "${cli[@]}" 2>/dev/null
# Memory at a 1 ms repeat with and without an accessibility client (X server, session bus).
bench/atspi_memory.sh "$a11y" "build/$HEXFRAME_PRESET/app/hexframe" 2>/dev/null | grep '^|'

# What the frame check adds to receiving, in instructions (callgrind counts the same every
# time, where the clock of a shared machine does not): frames at a steady pace with the check
# off and on, less what starting up alone costs.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin/bench_receive" --check "$@" 2>&1 |
    awk '/Collected/ {print $4}'
}
base=$(instructions off 0)
off=$(instructions off 0.1)
on=$(instructions on 0.1)
awk -v base="$base" -v off="$off" -v on="$on" 'BEGIN {
  extra = 100 * (on - off) / (off - base)
  printf "| %-8s | %-52s | %16s | %-14s | %-4s |\n", "receive",
    "(c) 0.1 MB in 2 KB / 100 ms, check off: instructions", sprintf("%.1f M", (off - base) / 1e6), "", ""
  printf "| %-8s | %-52s | %16s | %-14s | %-4s |\n", "receive",
    "(c) the same, frame check on: more instructions by", sprintf("%+.1f %%", extra), "<= +10 %", extra <= 10 ? "met" : "MISS"
}'

# Start-up on an X server, as an operator sees it.
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
source scripts/xsession.sh
start_xvfb 190
DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin/bench_startup" 2>/dev/null
