#!/usr/bin/env bash
# Starts hexframe under Xvfb and saves a screenshot of its window.
#   scripts/screenshot.sh [out.png] [binary] [--demo]
# With --demo, COM1 is a loopback port (unless HEXFRAME_COM1 is set) and the script clicks
# Open COM and Send twice first, so the picture shows traffic. With --plot, COM1 is
# scripts/demo-device.py, the frame definition its example, View > Plot shows, and the picture
# is taken after 12 s of its frames.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/hexframe.png}
bin=${2:-build/default/app/hexframe}
demo=${3:-}
mkdir -p "$(dirname "$out")"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

source scripts/xsession.sh
if [ "$demo" = --plot ]; then start_xvfb 90 1280x1024; else start_xvfb 90; fi
if [ "$demo" = --demo ] && [ -z "${HEXFRAME_COM1:-}" ]; then
  start_loopback /tmp/hexframe-shot-$$
  export HEXFRAME_COM1=/tmp/hexframe-shot-$$
fi
if [ "$demo" = --plot ]; then
  # A settings folder of its own: the example definition, the plot shown.
  export XDG_CONFIG_HOME=/tmp/hexframe-shot-config-$$
  mkdir -p "$XDG_CONFIG_HOME/hexframe"
  printf '[frameCheck]\ndefinition=%s\n[plot]\nshown=true\n' \
    "$PWD/share/hexframe/frames/xor-10.toml" >"$XDG_CONFIG_HOME/hexframe/hexframe.conf"
  scripts/demo-device.py /tmp/hexframe-shot-$$ >/dev/null &
  pids+=($!)
  export HEXFRAME_COM1=/tmp/hexframe-shot-$$
  sleep 0.5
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
if [ "$demo" = --plot ]; then
  # Wider, for a longer time axis; the client area keeps its place.
  DISPLAY=$display xdotool windowsize "$win" 900 780
  sleep 0.5
  client_top
  top=$(( top - 300 )) # the plot's dock (PlotDock::Height) is below the client area
  DISPLAY=$display xdotool mousemove --window "$win" 294 $(( top + 20 )) click 1
  sleep 12
  # The pointer over the chart, for its readout.
  DISPLAY=$display xdotool mousemove --window "$win" 520 $(( top + 452 + 170 ))
  sleep 0.5
fi
DISPLAY=$display import -window "$win" "$out"
echo "screenshot: $out"
