#!/usr/bin/env bash
# Builds the unit tests that make sense on Windows (the platform seams, the
# text helpers, the firmware container reader, the miner's digest and
# records, the page's embedded files, the handlers' pure parts) with
# mingw-w64 and runs them under wine, headless, in a wine prefix of the
# build folder's own.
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

targets=(platform_tests text_tests firmware_tests miner_tests app_tests pages_tests cli_tests)
nice -n 10 cmake --build "$build" -j2 $(printf -- '--target %s ' "${targets[@]}")
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300

# norvyn-cli.exe end to end under wine against a fake miner on loopback: the
# Windows device client (sockets, Digest with bcrypt), a scan as JSON, and
# the upload of a firmware file with a Chinese name from the working folder.
nice -n 10 cmake --build "$build" --target norvyn-cli -j2
[[ -x build/debug/tests/fake_miner/fake_miner && -x build/debug/tests/container_writer/make_container ]] ||
  { cmake --preset debug >/dev/null && cmake --build build/debug --target fake_miner make_container; }
work=$(mktemp -d "${TMPDIR:-/tmp}/norvyn-wine.XXXXXX")
miner_pid=""
finish() {
  [[ -n $miner_pid ]] && kill "$miner_pid" 2>/dev/null && wait "$miner_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
echo '{"miners":[{"first":"127.126.0.1","last":"127.126.0.2"}]}' >"$work/miners.json"
mkdir "$work/records" "$work/firmware"
build/debug/tests/fake_miner/fake_miner --config "$work/miners.json" --record-dir "$work/records" \
  --ignore-stdin >"$work/miners.out" 2>&1 &
miner_pid=$!
for _ in $(seq 1 100); do grep -q '^ready' "$work/miners.out" && break; sleep 0.1; done
cli() { (cd "$work/firmware" && WINEDEBUG=-all WINEPREFIX="$build/wineprefix" \
  timeout 120 wine "$build/norvyn-cli.exe" "$@"); }

rows=$(cli scan --json 127.126.0.1~127.126.0.4 2>/dev/null)
[[ $(grep -o '"ip":"127.126.0.[0-9]"' <<<"$rows" | tr '\n' ' ') == '"ip":"127.126.0.1" "ip":"127.126.0.2" ' ]] ||
  { echo "windows: norvyn-cli scan listed: $rows"; exit 1; }
# CSV lines end in exactly CR LF, not in the C runtime's text-mode CR CR LF;
# --output writes the same rows to a file.
cli scan --csv 127.126.0.1~127.126.0.4 2>/dev/null >"$work/rows.csv"
cli scan --csv --output rows-out.csv 127.126.0.1~127.126.0.4 >/dev/null 2>&1
[[ $(grep -c $'\r$' "$work/rows.csv") == 3 && $(grep -c $'\r\r$' "$work/rows.csv") == 0 ]] &&
  cmp -s "$work/rows.csv" "$work/firmware/rows-out.csv" ||
  { echo "windows: norvyn-cli scan --csv lines do not end in CR LF alone:"; od -c "$work/rows.csv" | head; exit 1; }
printf '\xab%4095s' '' >"$work/firmware/固件 1.qzv"
# Given as a Windows path, the file still goes under its own name alone.
cli upgrade --firmware '.\固件 1.qzv' 127.126.0.1 >"$work/upgrade.out" 2>&1 ||
  { echo "windows: norvyn-cli upgrade failed:"; cat "$work/upgrade.out"; exit 1; }
grep -q '"filename":"固件 1.qzv"' "$work/records/127.126.0.1.jsonl" ||
  { echo "windows: the miner did not get the Chinese-named file"; cat "$work/upgrade.out"; exit 1; }
echo "windows: norvyn-cli.exe under wine found both miners and uploaded '固件 1.qzv'"

# norvyn.exe itself under wine, driven through its window as the browser
# tests drive the Linux build: Debian's Chromium behind the test-only
# browser stand-in, fake miners on loopback, a scan, a batch upgrade, the
# window closed, and nothing of the browser left.
nice -n 10 cmake --build "$build" --target norvyn browser_stand_in -j2
# Both programs carry the application manifest (the loader reads it from
# the resources, where it lies as written).
for program in norvyn norvyn-cli; do
  for setting in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
    '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>'; do
    grep -qaF "$setting" "$build/$program.exe" ||
      { echo "windows: $program.exe has no manifest with $setting"; exit 1; }
  done
done
command -v xvfb-run >/dev/null || windows_install xvfb
NORVYN_WINDOWS_BUILD_DIR="$build" WINEPREFIX="$build/wineprefix" \
  timeout 600 xvfb-run -a -s "-screen 0 1280x720x24" node --test --test-concurrency=1 tests/windows/
