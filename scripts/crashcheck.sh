#!/usr/bin/env bash
# Crash check: hexframe under Xvfb on the loopback port, sending every millisecond, killed
# with SIGKILL after a while. Its session's recording must then hold what it logged up to the
# kill: one file, no damaged record (a torn last record is what a kill leaves), about as many
# "Send:" lines as the time allowed, and a last line no more than 20 ms before the kill (the
# writer hands lines to the file every 10 ms). Not part of the tests.
#   scripts/crashcheck.sh [minutes, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
scripts/deps.sh
scripts/build.sh >/dev/null
[ -f build/bench/build.ninja ] || cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_files >/dev/null

pids=()
home=$(mktemp -d /tmp/hexframe-crash.XXXXXX)
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT
source scripts/xsession.sh
start_xvfb 390

# A fresh user: no settings, no recordings from before.
export XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config
echo "crashcheck: $minutes min at a 1 ms interval on the loopback port, then SIGKILL"
start_repeating build/default/app/hexframe "$home/hexframe.log"
timerAt=$(date +%s%6N) # the Timer click was some 0.3 s before
sleep $((minutes * 60))
kill -0 "$app" 2>/dev/null || { echo "crashcheck: hexframe died before the kill"; exit 1; }
killAt=$(date +%s%6N)
kill -KILL "$app"
wait "$app" 2>/dev/null || true

shopt -s nullglob
recordings=("$XDG_STATE_HOME"/hexframe/*.hxrec)
echo "crashcheck: recordings: ${#recordings[@]}"
fail=()
if [ ${#recordings[@]} -ne 1 ]; then
  fail+=("not exactly one recording")
  ls -l "$XDG_STATE_HOME"/hexframe/ 2>/dev/null || true
fi

if [ ${#recordings[@]} -ge 1 ]; then
  rec=${recordings[0]}
  out=$(build/bench/bench/bench_files --open "$rec" 2>/dev/null) || fail+=("the window did not open it")
  echo "$out" | sed 's/^/  /'
  val() { awk -v k="$1" '$1 == k {print $2}' <<<"$out"; }
  lines=$(val lines) send=$(val send) received=$(val received) problems=$(val problems)
  records=$(val reader_records) last=$(val last_time_us)
  runMs=$(((killAt - timerAt) / 1000))
  expected=$((minutes * 60 * 1000))
  awk -v s="${send:-0}" -v e="$expected" -v r="$runMs" -v b="$(stat -c %s "$rec")" \
    -v l="${lines:-0}" -v rc="${received:-0}" 'BEGIN {
      printf "crashcheck: file %.1f MB, %.1f B per line\n", b / 1e6, l ? (b - 24) / l : 0
      printf "crashcheck: Send lines %d: %.1f %% of %d (minutes x 60,000), %.1f %% of the %d ms from the Timer click to the kill\n", s, 100 * s / e, e, 100 * s / r, r
      printf "crashcheck: Rece Buffer lines %d, one per %.1f ms of the run\n", rc, rc ? r / rc : 0 }'
  # The kill's time is read just before the kill, so a line logged in between comes after it.
  lagMs=$(awk -v k="$killAt" -v t="${last:-0}" 'BEGIN { printf "%+.3f", (t - k) / 1000 }')
  echo "crashcheck: last line at $lagMs ms from the kill's time (killed at $killAt us)"
  [ "${problems:-1}" = 0 ] || fail+=("damaged records: ${problems:-unknown}")
  [ "${lines:-0}" = "${records:-x}" ] || fail+=("the window shows ${lines:-0} lines of ${records:-?}")
  [ $((${send:-0} * 2)) -ge "$expected" ] || fail+=("under half the Send lines expected")
  [ "${last:-0}" -ge $((killAt - 20000)) ] || fail+=("the last line is at $lagMs ms from the kill")
fi

if [ ${#fail[@]} -eq 0 ]; then
  echo "crashcheck: PASS"
else
  printf 'crashcheck: FAIL: %s\n' "${fail[@]}"
  # Kept for a look: the temp folder goes with the script.
  [ -n "${rec:-}" ] && cp "$rec" /tmp/hexframe-crashcheck-failed.hxrec &&
    echo "crashcheck: the recording is kept as /tmp/hexframe-crashcheck-failed.hxrec"
  exit 1
fi
