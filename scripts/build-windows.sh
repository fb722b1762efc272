#!/usr/bin/env bash
# Makes the Windows program, build/windows/norvyn.exe, on Debian 12: one
# statically linked GUI-subsystem file with the page, the icon and the
# version inside, that runs on Windows 10/11 with nothing installed but a
# Chromium-family browser; and beside it the console program
# build/windows/norvyn-cli.exe. Cross-compiled with mingw-w64; libcurl is built
# once from Debian's source package into a cache folder (about 2 minutes).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
source scripts/windows-deps.sh

windows_install "${windows_packages[@]}"
# The page is built with the page project's own tools, as in the Linux build.
command -v npm >/dev/null || windows_install nodejs npm
cmake -DWEB_DIR="$PWD/web" -P cmake/npm_ci.cmake
windows_build_curl

build="$here/build/windows"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DNORVYN_BUILD_TESTS=OFF -DNORVYN_WINDOWS_DEPS="$NORVYN_WINDOWS_DEPS" \
  >/dev/null
nice -n 10 cmake --build "$build" --target norvyn norvyn-cli -j2
for program in norvyn norvyn-cli; do
  x86_64-w64-mingw32-strip "$build/$program.exe"
  echo "windows: $build/$program.exe ($(stat -c %s "$build/$program.exe") bytes)"
done
