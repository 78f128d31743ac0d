#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and hexframe itself need and
# this machine lacks. Does nothing when everything is there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools clang libclang-rt-14-dev clang-format
  clang-tidy
  # frame definition files (TOML)
  libtomlplusplus-dev
  # run: the window's fonts (a metric twin of Times New Roman, and the Chinese texts)
  qt6-qpa-plugins fonts-liberation fonts-wqy-microhei
  # tests, the loopback port and screenshots
  socat xvfb x11-utils xdotool imagemagick procps dpkg-dev desktop-file-utils man-db
  # tests and benchmarks: the far end of a remote port (RFC 2217 and raw TCP), serving a
  # pseudo-terminal
  ser2net
  # benchmarks: instruction counts that do not depend on how busy the machine is; a session
  # bus, the accessibility bus and a client of it, as a screen reader's desktop has them
  valgrind dbus-daemon at-spi2-core python3-dbus python3-gi
  # benchmarks: the terminal programs hexframe is measured against on the same stream
  tio picocom
  # benchmarks: Qt Charts (and the OpenGL module it needs), measured beside Qt's own painter
  # for drawing plots (bench_chart)
  qt6-charts-dev libqt6opengl6-dev
  # File > Export Plot...'s SVG
  qt6-svg-dev
)

# --windows: what the Windows build and its tests need instead (scripts/windows*.sh): the
# mingw-w64 compilers with POSIX threads, Wine, NSIS for the installer, zip.
if [ "${1:-}" = --windows ]; then
  packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
    nsis zip dpkg-dev xvfb x11-utils xdotool imagemagick)
fi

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
