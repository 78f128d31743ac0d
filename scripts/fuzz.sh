#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and UBSan) and runs each for a
# set time, starting from the seeds in fuzz/corpus/<target>. A crash stops the run and fails.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
export QT_QPA_PLATFORM=offscreen
status=0
for target in fuzz_hexbyte fuzz_integer fuzz_settings fuzz_received fuzz_scanner fuzz_recording \
    fuzz_rules fuzz_definition fuzz_sequence fuzz_sendlist fuzz_telnet; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  log=build/fuzz/$target.log
  if build/fuzz/fuzz/$target -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix=build/fuzz/$target- "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz: $target: ${seconds} s, ${runs:-?} executions, no crash"
  else
    echo "fuzz: $target: FAILED (see $log)"; tail -n 30 "$log"; status=1
  fi
done
exit $status
