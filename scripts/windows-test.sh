#!/usr/bin/env bash
# Runs the Windows suite under Wine: builds hexframe for Windows with its tests (the same build
# folder as scripts/windows.sh, build/windows), gives Wine a prefix of its own
# (build/windows/wine), points its COM1 at a pseudo-terminal whose far end is pty_peer (a host
# program that echoes and tells the line's baud rate), and runs ctest with Wine as the
# emulator. Then hexframe-cli.exe sends the default frame to COM1, and the bytes that reached
# the device must be those that the Linux hexframe-cli puts on a line.
#
# Wine's serial driver reads the modem lines of a port before it waits for its events, and a
# pseudo-terminal has none: the ptylines library (testsupport/ptylines.cpp), preloaded into
# Wine, gives the pseudo-terminal the lines of a looped cable and logs DTR and RTS as set.
#
#   scripts/windows-test.sh [ctest arguments, e.g. -R tst_wincomm]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/windows
host=$build/host
jobs=${HEXFRAME_JOBS:-$(nproc)}

qt=$(nice -n 19 scripts/windows-qt.sh)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/dist/windows/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DBUILD_TESTING=ON >/dev/null
else
  cmake "$build" -DBUILD_TESTING=ON >/dev/null
fi
start=$(date +%s)
nice -n 10 cmake --build "$build" --parallel "$jobs"
echo "windows build: $(($(date +%s) - start)) s"

# The host's side: the device and the modem lines.
mkdir -p "$host"
g++ -std=c++20 -O1 -Wall -Wextra -o "$host/pty_peer" tests/windows/pty_peer.cpp
g++ -std=c++20 -O1 -Wall -Wextra -shared -fPIC -o "$host/libptylines.so" \
  testsupport/ptylines.cpp -ldl

export WINEPREFIX=$build/wine WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  start=$(date +%s)
  DISPLAY= wineboot -i >/dev/null 2>&1
  wineserver -w
  echo "wine prefix: $(($(date +%s) - start)) s"
fi

peer=$build/peer
rm -rf "$peer"
mkdir -p "$peer"
# COM1 through the registry, at a link that only this script makes: never the machine's
# /dev/ttyS0, which Wine would take for COM1 otherwise. COM2..COM4 at links that are not
# there: a test that opens one gets "no such port", never a console. Wine's mount manager
# reads the ports when its services start, so they are stopped after the change.
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$peer/com1" /f >/dev/null 2>&1
for n in 2 3 4; do
  wine reg add 'HKLM\Software\Wine\Ports' /v COM$n /d "$peer/none$n" /f >/dev/null 2>&1
done
wineserver -w
# Then one server for the whole run, its output (a dump of its objects when it is stopped)
# kept out of the log; its services start now, so that they do not hold a test's output open
# for ctest.
wineserver -p >/dev/null 2>&1
wine reg query 'HKLM\Software\Wine\Ports' >/dev/null 2>&1

"$host/pty_peer" "$peer/com1" "$peer" &
peer_pid=$!
cleanup() {
  kill "$peer_pid" 2>/dev/null || true
  wait "$peer_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -f "$peer/ready" ] && break
  sleep 0.05
done
[ -f "$peer/ready" ] || { echo "pty_peer did not start" >&2; exit 1; }

export LD_PRELOAD=$host/libptylines.so
export HEXFRAME_PTYLINES_LOG=$peer/lines
export HEXFRAME_PEER_DIR="Z:${peer//\//\\}"
start=$(date +%s)
status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
echo "windows tests: $(($(date +%s) - start)) s"

# hexframe-cli.exe send COM1: the default frame on the line, byte for byte what the Linux
# program sends to the same device.
linux_cli=$root/build/default/cli/hexframe-cli
# What reached the device since `before` bytes, once something has (the program's own write
# is one, and the device reads it in one piece).
arrived() {
  for _ in $(seq 100); do
    [ "$(stat -c %s "$peer/received")" -gt "$1" ] && break
    sleep 0.05
  done
  tail -c +$(($1 + 1)) "$peer/received"
}
if [ $# -eq 0 ]; then
  if [ ! -x "$linux_cli" ]; then
    echo "hexframe-cli.exe send COM1: no Linux build to compare with (scripts/build.sh)" >&2
    status=1
  else
    before=$(stat -c %s "$peer/received")
    "$linux_cli" send "$peer/com1"
    arrived "$before" >"$peer/linux-frame"
    before=$(stat -c %s "$peer/received")
    WINEPATH="Z:$qt/bin;Z:$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)");Z:/usr/x86_64-w64-mingw32/lib" \
      wine "$build/hexframe-cli.exe" send COM1
    arrived "$before" >"$peer/windows-frame"
    if [ -s "$peer/windows-frame" ] && cmp -s "$peer/windows-frame" "$peer/linux-frame"; then
      echo "hexframe-cli.exe send COM1: $(xxd -p "$peer/windows-frame" | tr -d '\n'), as on Linux"
    else
      echo "hexframe-cli.exe send COM1 sent $(xxd -p "$peer/windows-frame" | tr -d '\n')," \
        "Linux sends $(xxd -p "$peer/linux-frame" | tr -d '\n')" >&2
      status=1
    fi
  fi
fi
# The installer of scripts/windows.sh, when there is one: a silent install puts the programs,
# the Start menu entries and the uninstall entry in place, the installed hexframe-cli runs,
# and the uninstaller takes all of it away again.
setup=$(ls "$build"/hexframe-*-setup.exe 2>/dev/null | head -n1 || true)
if [ $# -eq 0 ] && [ -n "$setup" ]; then
  drive=$WINEPREFIX/drive_c
  menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/hexframe"
  key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\hexframe'
  wine "$setup" /S
  installed=$(wine "C:\\Program Files\\hexframe\\bin\\hexframe-cli.exe" --version 2>/dev/null | tr -d '\r' || true)
  if [ -f "$menu/hexframe.lnk" ] && wine reg query "$key" >/dev/null 2>&1 &&
    [ "$installed" = "hexframe-cli $(sed -n 's/^project(hexframe VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ]; then
    wine "C:\\Program Files\\hexframe\\uninstall.exe" /S
    for _ in $(seq 100); do [ -d "$drive/Program Files/hexframe" ] || break; sleep 0.05; done
    if [ -d "$drive/Program Files/hexframe" ] || [ -d "$menu" ] || wine reg query "$key" >/dev/null 2>&1; then
      echo "installer: the uninstaller left files, the Start menu entry or its key" >&2
      status=1
    else
      echo "installer: installed ($installed, Start menu entry, uninstall key) and uninstalled"
    fi
  else
    echo "installer: after a silent install: '$installed', Start menu entry or key missing" >&2
    status=1
  fi
fi
exit $status
