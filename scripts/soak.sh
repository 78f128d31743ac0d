#!/usr/bin/env bash
# Soak: hexframe under Xvfb on the loopback port, sending every millisecond, for a while.
# Prints resident memory each minute beside the size of the run's recording (the log reads
# its older lines back from it, so memory stays flat while the file grows), then runs a
# short session of the sanitizer build and reports any leak LeakSanitizer finds at exit.
#   scripts/soak.sh [minutes, default 10; 0 for the leak check alone] [lsan seconds, default 30;
#                   0 for none]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
lsanSeconds=${2:-30}
scripts/deps.sh
scripts/build.sh >/dev/null
[ "$lsanSeconds" -gt 0 ] && HEXFRAME_PRESET=asan scripts/build.sh >/dev/null

pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT
source scripts/xsession.sh
start_xvfb 290

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

if [ "$minutes" -gt 0 ]; then
  echo "soak: $minutes min at a 1 ms interval on the loopback port (it echoes every frame)"
  # A recordings folder of its own: the log reads its older lines back from the run's file.
  state=$(mktemp -d /tmp/hexframe-soak-state.XXXXXX)
  XDG_STATE_HOME=$state start_repeating build/default/app/hexframe /tmp/hexframe-soak.log
  t0=$(date +%s)
  rss0=$(rss_kb "$app")
  printf '%8s %10s %16s %16s\n' elapsed "RSS (MB)" "since 1 min (MB)" "recording (MB)"
  end=$((t0 + minutes * 60))
  rss1=
  lo=
  hi=
  while [ "$(date +%s)" -lt "$end" ]; do
    sleep 60
    kill -0 "$app" 2>/dev/null || { echo "soak: hexframe died"; exit 1; }
    now=$(date +%s)
    r=$(rss_kb "$app")
    [ -z "$rss1" ] && rss1=$r
    lo=$(( ${lo:-$r} < r ? ${lo:-$r} : r ))
    hi=$(( ${hi:-$r} > r ? ${hi:-$r} : r ))
    bytes=$(cat "$state"/hexframe/*.hxrec 2>/dev/null | wc -c)
    awk -v e=$((now - t0)) -v r="$r" -v r1="$rss1" -v b="$bytes" \
      'BEGIN { printf "%7ds %10.1f %16.1f %16.1f\n", e, r / 1024, (r - r1) / 1024, b / 1048576 }'
  done
  kill -TERM "$app"; wait "$app" 2>/dev/null || true
  spread=$(( hi - lo ))
  awk -v s="$spread" -v r0="$rss0" -v r1="$rss1" 'BEGIN {
    printf "soak: RSS at start %.1f MB, after 1 min %.1f MB; spread after the first minute %.1f MB (target <= 10 MB: %s)\n",
      r0 / 1024, r1 / 1024, s / 1024, s <= 10240 ? "met" : "MISS" }'
  rm -rf "$state"
fi

[ "$lsanSeconds" -gt 0 ] || exit 0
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
