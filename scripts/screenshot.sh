#!/usr/bin/env bash
# Starts hexframe under Xvfb and saves a screenshot of its window.
#   scripts/screenshot.sh [out.png] [binary]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/hexframe.png}
bin=${2:-build/default/app/hexframe}
mkdir -p "$(dirname "$out")"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin" &
app=$!
for _ in $(seq 100); do
  win=$(DISPLAY=$display xdotool search --name '^Form1$' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "${win:-}" ] || { echo "screenshot: no window appeared" >&2; exit 1; }
sleep 1
DISPLAY=$display import -window "$win" -frame "$out" 2>/dev/null || DISPLAY=$display import -window "$win" "$out"
echo "screenshot: $out"
