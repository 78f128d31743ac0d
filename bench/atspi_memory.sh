#!/usr/bin/env bash
# hexframe's resident memory and CPU at a 1 ms repeat on the loopback port (a "Send:" line
# selected every millisecond, each frame echoed), without an accessibility client and with
# one: a private session bus, the accessibility bus and its registry started as a desktop
# starts them, and a client that listens to every event as a screen reader does. Prints the
# growth per line and the share of a core (every thread of hexframe) of each run.
#   bench/atspi_memory.sh [seconds per run, default 60] [binary, default build/bench/app/hexframe]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=${2:-build/bench/app/hexframe}
cli=$(dirname "$(dirname "$bin")")/cli/hexframe-cli
warmup=10

pids=()
work=$(mktemp -d)
cleanup() {
  kill "${pids[@]}" 2>/dev/null || true
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source scripts/xsession.sh
start_xvfb 190

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
# utime + stime of a process, in clock ticks.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

# One run: hexframe repeating at 1 ms for `seconds`; prints the growth per line from the end
# of the warm-up on. The lines are counted in the session's recording.
run() {
  local name=$1
  export XDG_STATE_HOME=$work/$name/state XDG_CONFIG_HOME=$work/$name/config
  mkdir -p "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
  start_repeating "$bin" "$work/$name.log"
  local t0 r0 t1 r1
  t0=$(date +%s.%N)
  sleep "$warmup"
  r0=$(rss_kb "$app")
  local c0 c1
  c0=$(cpu_ticks "$app")
  t1=$(date +%s.%N)
  sleep "$seconds"
  r1=$(rss_kb "$app")
  c1=$(cpu_ticks "$app")
  local t2
  t2=$(date +%s.%N)
  kill -TERM "$app"
  wait "$app" 2>/dev/null || true
  local lines
  lines=$("$cli" convert "$(ls "$XDG_STATE_HOME"/hexframe/*.hxrec | head -n1)" --txt | wc -l)
  # The lines of the measured stretch, at the run's mean rate.
  awk -v n="$name" -v l="$lines" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v r0="$r0" -v r1="$r1" \
    -v c0="$c0" -v c1="$c1" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { measured = l * (t2 - t1) / (t2 - t0);
             printf "| %-8s | %-52s | %16s | %-14s | %-4s |\n", "a11y",
               n ": CPU of one core (every thread)", sprintf("%.1f %%", 100 * (c1 - c0) / hz / (t2 - t1)), "", "";
             print (r1 - r0) * 1024 / measured > "'"$work/$name.perline"'";
             printf "| %-8s | %-52s | %16s | %-14s | %-4s |\n", "a11y",
               n ": resident memory growth per line", sprintf("%.1f B", (r1 - r0) * 1024 / measured), "", "";
             printf "| %-8s | %-52s | %16s | %-14s | %-4s |\n", "a11y",
               n ": lines in the run, growth in MB", sprintf("%d, %.1f", l, (r1 - r0) / 1024), "", "" }'
}

run "no client"

# The session bus and the accessibility bus, as a desktop session has them.
bus_address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/bus.pid")
bus_pid=$(cat "$work/bus.pid")
export DBUS_SESSION_BUS_ADDRESS=$bus_address
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
sleep 1
# The client: registers for every event and reads each, as a screen reader does.
/usr/bin/python3 - "$work/client.count" <<'EOF' &
import sys, signal, dbus, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
bus = dbus.bus.BusConnection(address)
registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry")
for event in ("object:", "window:", "focus:"):
    try:  # newer registries also take the properties to cache and the application
        registry.RegisterEvent(event, dbus.Array([], signature="s"), "",
                               dbus_interface="org.a11y.atspi.Registry")
    except (TypeError, dbus.exceptions.DBusException):
        registry.RegisterEvent(event, dbus_interface="org.a11y.atspi.Registry")
count = [0]
def seen(*args, **kwargs):
    count[0] += 1
for interface in ("Object", "Window", "Focus"):
    bus.add_signal_receiver(seen, dbus_interface="org.a11y.atspi.Event." + interface)
def stop(*_):
    open(sys.argv[1], "w").write(str(count[0]))
    loop.quit()
loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
loop.run()
EOF
client=$!
pids+=($client)
sleep 1
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
run "AT-SPI client"
kill -TERM "$client"
wait "$client" 2>/dev/null || true
printf '| %-8s | %-52s | %16s | %-14s | %-4s |\n' a11y "AT-SPI client: events it received" \
  "$(cat "$work/client.count" 2>/dev/null || echo '?')" "" ""
# The target: a client costs nothing per line beyond what the lines cost (within 10 % or 4 B).
awk -v a="$(cat "$work/no client.perline")" -v b="$(cat "$work/AT-SPI client.perline")" 'BEGIN {
  extra = b - a; met = extra <= (a * 0.1 > 4 ? a * 0.1 : 4)
  printf "| %-8s | %-52s | %16s | %-14s | %-4s |\n", "a11y", "growth per line with the client, beyond without",
    sprintf("%+.1f B", extra), "~ 0", met ? "met" : "MISS" }'
