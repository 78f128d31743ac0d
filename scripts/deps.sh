#!/usr/bin/env bash
# Installs, from Debian's packages, what a command needs and this machine lacks. Does nothing
# when everything is there.
set -euo pipefail

# What each command needs, from Debian's packages:
#   scripts/deps.sh run       building hexframe and hexframe-cli and running them (start.sh)
#   scripts/deps.sh           the tests as well (the default: test.sh, tidy.sh, fuzz.sh, CI)
#   scripts/deps.sh bench     the benchmarks as well (bench.sh)
#   scripts/deps.sh --windows the Windows build and its tests under Wine (windows*.sh)
run=(
  # build (ccache: rebuilds reuse what was compiled before)
  cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools ccache
  # frame definition files (TOML)
  libtomlplusplus-dev
  # File > Export Plot...'s SVG
  qt6-svg-dev
  # run: the window's fonts (a metric twin of Times New Roman, and the Chinese texts)
  qt6-qpa-plugins fonts-liberation fonts-wqy-microhei
  # the loopback port that start.sh gives COM1 when no device is set
  socat
)
test=(
  # the checks: layout, clang-tidy, the sanitizers and the fuzzers (clang's runtime)
  clang libclang-rt-14-dev clang-format clang-tidy
  # tests and screenshots
  xvfb x11-utils xdotool imagemagick procps dpkg-dev desktop-file-utils man-db
  # tests: the far end of a remote port (RFC 2217 and raw TCP), serving a pseudo-terminal
  ser2net
  # tests: real Modbus peers, a master (libmodbus's mbpoll) and a slave (pymodbus, whose
  # serial server needs pyserial-asyncio)
  mbpoll python3-pymodbus python3-serial-asyncio
)
bench=(
  # instruction counts that do not depend on how busy the machine is; a session bus, the
  # accessibility bus and a client of it, as a screen reader's desktop has them
  valgrind dbus-daemon at-spi2-core python3-dbus python3-gi
  # the terminal programs hexframe is measured against on the same stream
  tio picocom
  # Qt Charts (and the OpenGL module it needs), measured beside Qt's own painter for drawing
  # plots (bench_chart)
  qt6-charts-dev libqt6opengl6-dev
)

case "${1:-test}" in
run) packages=("${run[@]}") ;;
test) packages=("${run[@]}" "${test[@]}") ;;
bench) packages=("${run[@]}" "${test[@]}" "${bench[@]}") ;;
# The mingw-w64 compilers with POSIX threads, Wine, NSIS for the installer, zip.
--windows)
  packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
    nsis zip dpkg-dev xvfb x11-utils xdotool imagemagick ccache)
  ;;
*) echo "usage: scripts/deps.sh [run|test|bench|--windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
