#!/usr/bin/env bash
# Starts hexframe under Xvfb and saves a screenshot of its window.
#   scripts/screenshot.sh [out.png] [binary] [--demo]
# With --demo, COM1 is a loopback port (unless HEXFRAME_COM1 is set) and the script clicks
# Open COM and Send twice first, so the picture shows traffic.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/hexframe.png}
bin=${2:-build/default/app/hexframe}
demo=${3:-}
mkdir -p "$(dirname "$out")"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

source scripts/xsession.sh
start_xvfb 90
if [ "$demo" = --demo ] && [ -z "${HEXFRAME_COM1:-}" ]; then
  start_loopback /tmp/hexframe-shot-$$
  export HEXFRAME_COM1=/tmp/hexframe-shot-$$
fi
DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin" &
pids+=($!)
wait_window
sleep 1
if [ "$demo" = --demo ]; then
  client_top
  click() { DISPLAY=$display xdotool mousemove --window "$win" "$1" $(( top + $2 )) click 1; sleep 0.4; }
  click 294 20   # Open COM
  click 464 20   # Send
  click 464 20   # Send
fi
DISPLAY=$display import -window "$win" "$out"
echo "screenshot: $out"
