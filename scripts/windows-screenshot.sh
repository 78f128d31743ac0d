#!/usr/bin/env bash
# Runs the packed hexframe.exe (scripts/windows.sh's stage) under Wine on Xvfb, with COM1 on a
# pseudo-terminal whose far end echoes (pty_peer, as in scripts/windows-test.sh), clicks Open
# COM and Send twice, waits for the device's answers, and saves a picture of the window.
#   scripts/windows-screenshot.sh [out.png]      (default docs/windows.png)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-docs/windows.png}
build=$root/build/windows
host=$build/host
stage=$(ls -d "$build"/stage/hexframe-*/ 2>/dev/null | head -n1)
[ -n "$stage" ] || { echo "no stage: run scripts/windows.sh first" >&2; exit 1; }
[ -x "$host/pty_peer" ] && [ -f "$host/libptylines.so" ] ||
  { echo "no host helpers: run scripts/windows-test.sh first" >&2; exit 1; }
[ -f "$build/wine/system.reg" ] || { echo "no Wine prefix: run scripts/windows-test.sh first" >&2; exit 1; }

export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
cleanup() {
  kill "${pids[@]}" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT
source scripts/xsession.sh
start_xvfb 60

peer=$build/peer-window
rm -rf "$peer"
mkdir -p "$peer"
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$peer/com1" /f >/dev/null 2>&1
# The first program of a Wine server starts its desktop process, which keeps that program's
# display: the window's program must be the first, on Xvfb.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
"$host/pty_peer" "$peer/com1" "$peer" &
pids+=($!)
for _ in $(seq 100); do [ -f "$peer/ready" ] && break; sleep 0.05; done

DISPLAY=$display LD_PRELOAD=$host/libptylines.so HEXFRAME_PTYLINES_LOG=$peer/lines \
  wine "$stage/bin/hexframe.exe" >"$peer/hexframe.log" 2>&1 &
pids+=($!)
# Wine's first start of a program takes a while (fonts, the prefix's first window).
for _ in 1 2 3 4 5 6; do wait_window 2>/dev/null && break; done
[ -n "$win" ] || { echo "no hexframe window appeared" >&2; DISPLAY=$display xdotool search --name . getwindowname %@ >&2 || true; exit 1; }
sleep 2 # Wine maps the window before it has painted it
client_top
click() { DISPLAY=$display xdotool mousemove --window "$win" "$1" $((top + $2)) click 1; }
click 294 20 # Open COM
for _ in $(seq 100); do [ -s "$peer/lines" ] && break; sleep 0.05; done
for n in 1 2; do
  click 464 20 # Send
  for _ in $(seq 100); do [ "$(stat -c %s "$peer/received")" -ge $((26 * n)) ] && break; sleep 0.05; done
done
sleep 1 # the answers' settle wait, and their rows painted
DISPLAY=$display import -window "$win" "$out"
echo "device got $(stat -c %s "$peer/received") bytes at $(cat "$peer/baud") baud; screenshot: $out"
