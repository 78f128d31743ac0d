#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitizer build (clang, with AddressSanitizer and UBSan:
# the asan preset, which builds the tests too) and runs each for a set time, starting from the
# seeds in fuzz/corpus/<target>. A crash stops the run and fails.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh
[ -f build/asan/build.ninja ] || cmake --preset asan >/dev/null
cmake --build --preset fuzz >/dev/null
export QT_QPA_PLATFORM=offscreen
status=0
for target in fuzz_hexbyte fuzz_integer fuzz_settings fuzz_received fuzz_scanner fuzz_recording \
    fuzz_rules fuzz_definition fuzz_sequence fuzz_sendlist fuzz_telnet; do
  corpus=build/asan/corpus/$target
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  log=build/asan/$target.log
  if build/asan/fuzz/$target -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix=build/asan/$target- "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(grep -a -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz: $target: ${seconds} s, ${runs:-?} executions, no crash"
  else
    echo "fuzz: $target: FAILED (see $log)"; tail -n 30 "$log"; status=1
  fi
done
exit $status
