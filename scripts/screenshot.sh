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

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

if [ "$demo" = --demo ] && [ -z "${HEXFRAME_COM1:-}" ]; then
  link=/tmp/hexframe-shot-$$
  scripts/loopback.sh "$link" &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  export HEXFRAME_COM1=$link
fi

DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin" &
pids+=($!)
win=
for _ in $(seq 100); do
  win=$(DISPLAY=$display xdotool search --name '^Form1$' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "screenshot: no window appeared" >&2; exit 1; }
sleep 1
if [ "$demo" = --demo ]; then
  click() { DISPLAY=$display xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.4; }
  click 294 20   # Open COM
  click 464 20   # Send
  click 464 20   # Send
fi
DISPLAY=$display import -window "$win" "$out"
echo "screenshot: $out"
