#!/usr/bin/env bash
# Builds the unit tests that make sense on Windows (the platform seams, the
# text helpers, the miner's digest and records, the page's embedded files,
# the handlers' pure parts) with mingw-w64 and runs them under wine,
# headless, in a wine prefix of the build folder's own.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
source scripts/windows-deps.sh

windows_install "${windows_packages[@]}" wine wine64 googletest
command -v npm >/dev/null || windows_install nodejs npm
cmake -DWEB_DIR="$PWD/web" -P cmake/npm_ci.cmake
windows_build_curl
windows_build_googletest

build="$here/build/windows-tests"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DNORVYN_BUILD_TESTS=ON -DNORVYN_WINDOWS_DEPS="$NORVYN_WINDOWS_DEPS" \
  >/dev/null
# The wine prefix's first start takes about half a minute; do it once here,
# before the build lists each test program's tests by running it.
WINEDEBUG=-all WINEPREFIX="$build/wineprefix" wineboot -i >/dev/null 2>&1 || true

targets=(platform_tests text_tests miner_tests app_tests pages_tests)
nice -n 10 cmake --build "$build" -j2 $(printf -- '--target %s ' "${targets[@]}")
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300
