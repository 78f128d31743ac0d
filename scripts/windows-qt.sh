#!/usr/bin/env bash
# Builds Qt for 64-bit Windows with Debian's mingw-w64, from Debian's own source package of the
# Qt the host has (qtbase), into a cache folder outside the checkout, and prints that folder. Does nothing but print it when the build is already there.
#
#   HEXFRAME_CACHE  where the build is kept (default ~/.cache/hexframe)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${HEXFRAME_CACHE:-$HOME/.cache/hexframe}
# The compilers, Wine and the rest, and the host's Qt (whose tools the build uses).
"$here/scripts/deps.sh" run >&2
"$here/scripts/deps.sh" --windows >&2
version=$(dpkg-query -W -f='${Version}' qt6-base-dev | sed 's/+.*//; s/-.*//')
prefix=$cache/qt-$version-mingw64
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
# The source packages need a deb-src entry for the archive the binary packages came from.
if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base'; then
  src=/etc/apt/sources.list.d/hexframe-deb-src.sources
  sed -n '/^Types: deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources \
    | sed 's/^Types: deb$/Types: deb-src/' | "${sudo[@]}" tee "$src" >/dev/null
  "${sudo[@]}" apt-get update -qq
fi

work=$cache/qt-$version-src
mkdir -p "$work"
toolchain=$here/dist/windows/mingw-w64.cmake
host_cmake=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep '/cmake/Qt6/Qt6Config.cmake$' | head -n1)")")
jobs=${HEXFRAME_JOBS:-$(nproc)}
# A rebuild (a new Qt source, a lost install folder) reuses what ccache has compiled.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

(
  cd "$work"
  if [ ! -d qtbase ]; then
    apt-get source -qq qt6-base >/dev/null
    mv qt6-base-*/ qtbase
  fi

  # qtbase: what hexframe needs (Core, Gui, Widgets, Network, Test) and the windows platform
  # plugin. Debian's source lacks the wintab headers, hence no tablet events; direct2d stays on,
  # as the plugin does not link without it in 6.4.
  rm -rf build-base && mkdir build-base && cd build-base
  ../qtbase/configure -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr \
    -release -shared -nomake examples -nomake tests -no-opengl -no-dbus -no-icu \
    -no-feature-tabletevent -no-feature-sql -no-feature-printsupport -no-feature-concurrent \
    -no-feature-xml -- \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" "${launcher[@]}" \
    >configure.log
  cmake --build . --parallel "$jobs" >build.log
  cmake --install . >install.log
) >&2
touch "$prefix/.complete"
echo "$prefix"
