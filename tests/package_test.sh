#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, checks that every file landed and
# that the installed program finds its libraries and starts, then removes it again.
# Exit 77 (skipped) where it cannot run: not root, no dpkg, or hexframe already installed.
set -euo pipefail
build=${1:?build directory}
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to install a package"; exit 77; }
command -v dpkg >/dev/null || { echo "skipped: no dpkg"; exit 77; }
if dpkg-query -W -f='${Status}' hexframe 2>/dev/null | grep -q "install ok installed"; then
  echo "skipped: a hexframe package is already installed"; exit 77
fi

out=$(mktemp -d)
trap 'dpkg -r hexframe >/dev/null 2>&1 || true; rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/hexframe_*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb -f "$deb" Depends

dpkg -i "$deb" >/dev/null
files=(/usr/bin/hexframe /usr/bin/hexframe-cli /usr/share/applications/hexframe.desktop
       /usr/share/icons/hicolor/scalable/apps/hexframe.svg /usr/share/man/man1/hexframe.1.gz
       /usr/share/man/man1/hexframe-cli.1.gz /usr/share/doc/hexframe/copyright
       /usr/share/hexframe/frames/hexframe-26.toml /usr/share/hexframe/frames/modbus-rtu-8.toml)
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "FAIL: $f not installed"; exit 1; }
  dpkg -S "$f" >/dev/null || { echo "FAIL: $f not owned by the package"; exit 1; }
done
for program in /usr/bin/hexframe /usr/bin/hexframe-cli; do
  if ldd "$program" | grep -q "not found"; then
    ldd "$program" | grep "not found"; echo "FAIL: $program misses libraries"; exit 1
  fi
done
# The command line needs no display and none of the window's libraries.
if ldd /usr/bin/hexframe-cli | grep -Eq "libQt6(Gui|Widgets)"; then
  echo "FAIL: hexframe-cli links the window's libraries"; exit 1
fi
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/hexframe-cli --version | grep -q '^hexframe-cli ' ||
  { echo "FAIL: installed hexframe-cli does not run"; exit 1; }
zcat /usr/share/man/man1/hexframe-cli.1.gz | grep -q '^.SH EXIT STATUS' ||
  { echo "FAIL: hexframe-cli's manual has no exit status"; exit 1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/hexframe.desktop
fi
# The copyright file in Debian's machine-readable format, naming the licence with its text.
copyright=/usr/share/doc/hexframe/copyright
[ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  { echo "FAIL: $copyright is not in the machine-readable format"; exit 1; }
grep -qx 'License: Expat' "$copyright" && grep -q '^ Permission is hereby granted' "$copyright" ||
  { echo "FAIL: $copyright does not carry the Expat licence"; exit 1; }
man -l /usr/share/man/man1/hexframe.1.gz 2>/dev/null | grep -q ENVIRONMENT || zcat /usr/share/man/man1/hexframe.1.gz | grep -q '^.SH ENVIRONMENT'
# It starts and keeps running until stopped.
rc=0
QT_QPA_PLATFORM=offscreen timeout 2 /usr/bin/hexframe >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 124 ] || { echo "FAIL: installed hexframe exited with $rc"; exit 1; }

dpkg -r hexframe >/dev/null
for f in "${files[@]}"; do
  [ ! -e "$f" ] || { echo "FAIL: $f left behind after removal"; exit 1; }
done
echo "package installed, checked, started and removed"
