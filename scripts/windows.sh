#!/usr/bin/env bash
# Cross-builds hexframe for 64-bit Windows with Debian's mingw-w64 against the Qt that
# scripts/windows-qt.sh builds (once, cached), and packs it: build/windows/hexframe-<version>-win64.zip
# and the installer build/windows/hexframe-<version>-setup.exe (NSIS: a Start menu entry and
# an uninstaller). Both hold the same tree:
#
#   bin/            hexframe.exe, hexframe-cli.exe, the Qt and compiler runtime DLLs they load,
#                   platforms/qwindows.dll, styles/, fonts/ (Liberation, WenQuanYi Micro Hei)
#   share/hexframe/frames/   the example frame definitions (found as bin/../share/...)
#   licenses/       hexframe's, Qt's, the compiler runtime's and the fonts' licences
#
#   HEXFRAME_WINDOWS_TESTS=ON  also configures the Windows tests (scripts/windows-test.sh does)
#   HEXFRAME_JOBS              parallel jobs (default: as many as there are cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${HEXFRAME_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32

qt=$(nice -n 19 scripts/windows-qt.sh)
build=$root/build/windows
tests=${HEXFRAME_WINDOWS_TESTS:-OFF}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/dist/windows/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DBUILD_TESTING="$tests" >/dev/null
elif [ "$tests" = ON ]; then
  cmake "$build" -DBUILD_TESTING=ON >/dev/null
fi
nice -n 10 cmake --build "$build" --parallel "$jobs" --target hexframe hexframe-cli

version=$(sed -n 's/^project(hexframe VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=hexframe-$version
stage=$build/stage/$name
rm -rf "$build/stage"
mkdir -p "$stage/bin/platforms" "$stage/bin/styles" "$stage/bin/fonts" \
  "$stage/share/hexframe" "$stage/licenses"
cp "$build/hexframe.exe" "$build/hexframe-cli.exe" "$stage/bin/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/bin/platforms/"
if ls "$qt"/plugins/styles/*.dll >/dev/null 2>&1; then
  cp "$qt"/plugins/styles/*.dll "$stage/bin/styles/"
fi
cp -r share/hexframe/frames "$stage/share/hexframe/"

# Every DLL the programs and plugins load that is not Windows' own: Qt's, then the compiler's
# runtime, followed from each to what it loads in turn.
gccdir=$(dirname "$($triple-g++-posix -print-libgcc-file-name)")
search=("$qt/bin" "$gccdir" "/usr/$triple/lib")
find_dll() {
  for dir in "${search[@]}"; do
    if [ -f "$dir/$1" ]; then
      echo "$dir/$1"
      return 0
    fi
  done
  return 1
}
queue=("$stage"/bin/*.exe "$stage"/bin/platforms/*.dll "$stage"/bin/styles/*.dll)
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $($triple-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [ -n "${seen[${dll,,}]:-}" ] && continue
    seen[${dll,,}]=1
    if path=$(find_dll "$dll"); then
      cp "$path" "$stage/bin/"
      queue+=("$stage/bin/$dll")
    fi
  done
done
$triple-strip --strip-unneeded "$stage"/bin/*.exe "$stage"/bin/*.dll "$stage"/bin/*/*.dll

# The window's faces, for a system without them (Wine; a Windows without the CJK fonts): the
# fonts Debian's package depends on, under their own licences (SIL OFL 1.1; Apache 2.0 or
# GPL 3 with the font exception).
cp /usr/share/fonts/truetype/liberation/LiberationSerif-*.ttf \
  /usr/share/fonts/truetype/liberation/LiberationMono-*.ttf \
  /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$stage/bin/fonts/"
cp /usr/share/doc/fonts-liberation/copyright "$stage/licenses/fonts-liberation.txt"
cp /usr/share/doc/fonts-wqy-microhei/copyright "$stage/licenses/fonts-wqy-microhei.txt"
cp /usr/share/doc/qt6-base-dev/copyright "$stage/licenses/qt6-base.txt"
cp "/usr/share/doc/gcc-mingw-w64-base/copyright" "$stage/licenses/gcc-mingw-w64.txt" 2>/dev/null || true
cp "/usr/share/doc/mingw-w64-common/copyright" "$stage/licenses/mingw-w64.txt" 2>/dev/null || true
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
cat >"$stage/README.txt" <<TEXT
hexframe $version for 64-bit Windows

bin\\hexframe.exe       the window
bin\\hexframe-cli.exe   the command line: hexframe-cli send COM3, hexframe-cli --help

COM1..COM4 open \\\\.\\COM1..\\\\.\\COM4 unless Port > Devices chooses another port, or the
variable HEXFRAME_COM1 (..4) names one (HEXFRAME_COM1=\\\\.\\COM7).
Settings: %APPDATA%\\hexframe\\hexframe.ini
Recordings: %LOCALAPPDATA%\\hexframe\\hexframe\\recordings
TEXT
sed -i 's/$/\r/' "$stage/README.txt"

zipfile=$build/$name-win64.zip
rm -f "$zipfile"
command -v zip >/dev/null || { apt-get install -y -qq zip >/dev/null; }
(cd "$build/stage" && zip -q -r -9 "$zipfile" "$name")
setup=$build/$name-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" dist/windows/hexframe.nsi
ls -l "$zipfile" "$setup"
