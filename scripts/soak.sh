#!/usr/bin/env bash
# Soak: hexframe under Xvfb on the loopback port, sending every millisecond, for a while.
# Prints resident memory over time next to what the log's lines account for, then runs a
# short session of the sanitizer build and reports any leak LeakSanitizer finds at exit.
#   scripts/soak.sh [minutes, default 10; 0 for the leak check alone] [lsan seconds, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
lsanSeconds=${2:-30}
scripts/deps.sh
scripts/build.sh >/dev/null
HEXFRAME_PRESET=asan scripts/build.sh >/dev/null

pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT
source scripts/xsession.sh
start_xvfb 290

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

if [ "$minutes" -gt 0 ]; then
  echo "soak: $minutes min at a 1 ms interval on the loopback port"
  start_repeating build/default/app/hexframe /tmp/hexframe-soak.log
  t0=$(date +%s)
  rss0=$(rss_kb "$app")
  # What the log's lines cost each second: a "Send:" line every ms (26 bytes + 8 of index),
  # the loopback's echo of it (26 bytes) and a "Rece Buffer" line per 35 ms settle (8).
  perSecond=$((1000 * 34 + 1000 * 26 + 1000 / 35 * 8))
  printf '%8s %10s %13s %18s %7s\n' elapsed "RSS (MB)" "growth (MB)" "log lines (MB)" ratio
  end=$((t0 + minutes * 60))
  while [ "$(date +%s)" -lt "$end" ]; do
    sleep 30
    kill -0 "$app" 2>/dev/null || { echo "soak: hexframe died"; exit 1; }
    now=$(date +%s)
    awk -v e=$((now - t0)) -v r="$(rss_kb "$app")" -v r0="$rss0" -v p="$perSecond" \
      'BEGIN { g = (r - r0) / 1024; l = e * p / 1048576;
               printf "%7ds %10.1f %13.1f %18.1f %7.2f\n", e, r / 1024, g, l, g / l }'
  done
  kill -TERM "$app"; wait "$app" 2>/dev/null || true
fi

echo "soak: ${lsanSeconds} s of the sanitizer build, then a clean exit"
export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
start_repeating build/asan/app/hexframe /tmp/hexframe-soak-lsan.log
sleep "$lsanSeconds"
kill -TERM "$app"; wait "$app" 2>/dev/null || true
if grep -q "ERROR: LeakSanitizer" /tmp/hexframe-soak-lsan.log; then
  echo "soak: LeakSanitizer reports leaks:"; grep -A12 "ERROR: LeakSanitizer" /tmp/hexframe-soak-lsan.log
  exit 1
fi
grep -q "ERROR: AddressSanitizer\|runtime error" /tmp/hexframe-soak-lsan.log && {
  echo "soak: sanitizer errors:"; head -40 /tmp/hexframe-soak-lsan.log; exit 1; }
echo "soak: no leak and no sanitizer error in ${lsanSeconds} s"
