# Sourced by the scripts that drive hexframe under Xvfb. Each function appends the processes
# it starts to the caller's `pids` array, for the caller's trap to stop.

# Starts Xvfb on a free-looking display (from $1 on; its screen $2, 800x600 unless given) and
# waits for it; sets `display`.
start_xvfb() {
  display=:$(( $1 + RANDOM % 100 ))
  Xvfb "$display" -screen 0 "${2:-800x600}x24" -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "no X server on $display" >&2; return 1
}

# Starts a loopback port at the given path and waits for it.
start_loopback() {
  scripts/loopback.sh "$1" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "no loopback port at $1" >&2; return 1
}

# Waits for hexframe's window on `display`; sets `win`.
wait_window() {
  win=
  for _ in $(seq 100); do
    win=$(DISPLAY=$display xdotool search --name '^Form1$' 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && return 0
    sleep 0.1
  done
  echo "no hexframe window appeared" >&2; return 1
}

# The top of the client area in hexframe's window, under the menu bar; sets `top`. The
# controls' places are given in the client area (590 x 452).
client_top() {
  top=$(( $(DISPLAY=$display xwininfo -id "$win" | awk '/Height:/ {print $2}') - 452 ))
}

# Starts the binary `$1` (its output to `$2`) on a fresh loopback port under `display`, opens
# COM1 and starts the timer at 1 ms, as an operator would; sets `app` (its pid), `win` and
# `top`. It inherits the caller's environment (XDG_* for where it keeps its files).
start_repeating() {
  local bin=$1 log=$2
  local link=/tmp/hexframe-loop-$$-$RANDOM
  start_loopback "$link"
  HEXFRAME_COM1=$link DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin" >"$log" 2>&1 &
  app=$!
  pids+=($app)
  wait_window
  sleep 0.5
  x() { DISPLAY=$display xdotool "$@"; sleep 0.3; }
  client_top
  x mousemove --window "$win" 294 $((top + 20)) click 1          # Open COM
  x mousemove --window "$win" 90 $((top + 51)) click --repeat 3 1 # select the interval
  x type --window "$win" 1
  x mousemove --window "$win" 181 $((top + 52)) click 1           # Timer
}
