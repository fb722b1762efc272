#!/usr/bin/env bash
# Builds the unit tests that make sense on Windows (the platform seams, the
# text helpers, the firmware container reader, the miner's digest, records,
# HTTP exchanges, queries and uploads against the in-process fake miners,
# the page's embedded files, the handlers' pure parts) with mingw-w64 and
# runs them under wine, headless, in a wine prefix of the build folder's
# own. With --prepare it only installs and builds what it fetches from
# outside (packages, libcurl's source), and ends.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
source scripts/windows-deps.sh

# Everything fetched from outside comes first, so that the rest can run in a
# network namespace of its own: --prepare does only that and ends.
windows_install "${windows_packages[@]}" wine wine64 googletest jq unzip xvfb
command -v npm >/dev/null || windows_install nodejs npm
cmake -DWEB_DIR="$PWD/web" -P cmake/npm_ci.cmake
windows_build_curl
windows_build_googletest
[[ ${1:-} == --prepare ]] && exit 0

build="$here/build/windows-tests"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DNORVYN_BUILD_TESTS=ON -DNORVYN_WINDOWS_DEPS="$NORVYN_WINDOWS_DEPS" \
  >/dev/null
# The wine prefix's first start takes about half a minute; do it once here,
# before the build lists each test program's tests by running it.
WINEDEBUG=-all WINEPREFIX="$build/wineprefix" wineboot -i >/dev/null 2>&1 || true

targets=(platform_tests diagnostics_tests text_tests firmware_tests miner_tests scan_tests app_tests pages_tests
         host_tests cli_tests)
nice -n 10 cmake --build "$build" -j2 $(printf -- '--target %s ' "${targets[@]}")
# One wine server for the whole CTest run: it starts wine a few hundred
# times, two at once, and a start that meets a server just shutting down
# fails at once without a word.
# Its own services start here too, on no test's output (a test's CTest
# would wait for the pipes they hold).
WINEPREFIX="$build/wineprefix" wineserver -p </dev/null >/dev/null 2>&1
WINEDEBUG=-all WINEPREFIX="$build/wineprefix" wineboot </dev/null >/dev/null 2>&1 || true
ctest_status=0
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300 || ctest_status=$?
WINEPREFIX="$build/wineprefix" wineserver -k || true
((ctest_status == 0)) || exit "$ctest_status"
# The console's own tests (wide output, diagnostics on the console, QuickEdit
# off and back) skip without a console, as under CTest; wine gives a program
# on a terminal one, so they run again on script(1)'s pseudo-terminal, and
# none may skip there.
for tests in "platform/platform_tests TerminalWindowsTest.*" "diagnostics/diagnostics_tests DiagnosticsWindowsTest.*"; do
  read -r program filter <<<"$tests"
  report="$build/console-tests.xml"
  rm -f "$report"
  WINEDEBUG=-all WINEPREFIX="$build/wineprefix" timeout 120 script -qec \
    "wine '$build/src/$program.exe' --gtest_filter='$filter' --gtest_output='xml:Z:${report//\//\\}'" \
    /dev/null >/dev/null 2>&1 && [[ -s $report ]] && ! grep -q 'result="skipped"' "$report" ||
    { echo "windows: $program $filter on a console:"; cat "$report" 2>/dev/null; exit 1; }
done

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
# Starts the fake miners of $work/miners.json and waits for their "ready":
# a scan before it would find nothing, and tell nothing of the program.
start_miners() {
  build/debug/tests/fake_miner/fake_miner --config "$work/miners.json" --record-dir "$work/records" \
    --ignore-stdin >"$work/miners.out" 2>&1 &
  miner_pid=$!
  for _ in $(seq 1 300); do
    grep -q '^ready' "$work/miners.out" && return 0
    kill -0 "$miner_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "windows: the fake miner did not say ready: $(tr '\n' ' ' <"$work/miners.out")"
  exit 1
}
start_miners
cli() { (cd "$work/firmware" && WINEDEBUG=-all WINEPREFIX="$build/wineprefix" \
  timeout 120 wine "$build/norvyn-cli.exe" "$@"); }

rows=$(cli scan --json 127.126.0.1~127.126.0.4 2>/dev/null)
[[ $(grep -o '"ip":"127.126.0.[0-9]"' <<<"$rows" | tr '\n' ' ') == '"ip":"127.126.0.1" "ip":"127.126.0.2" ' ]] ||
  { echo "windows: norvyn-cli scan listed: $rows"; exit 1; }
# CSV lines end in exactly CR LF, not in the C runtime's text-mode CR CR LF;
# --output writes the same rows to a file, behind UTF-8's byte-order mark
# for Excel.
cli scan --csv 127.126.0.1~127.126.0.4 2>/dev/null >"$work/rows.csv"
cli scan --csv --output rows-out.csv 127.126.0.1~127.126.0.4 >/dev/null 2>&1
[[ $(grep -c $'\r$' "$work/rows.csv") == 3 && $(grep -c $'\r\r$' "$work/rows.csv") == 0 ]] &&
  cmp -s <(printf '\xef\xbb\xbf'; cat "$work/rows.csv") "$work/firmware/rows-out.csv" ||
  { echo "windows: norvyn-cli scan --csv lines do not end in CR LF alone:"; od -c "$work/rows.csv" | head; exit 1; }
printf '\xab%4095s' '' >"$work/firmware/固件 1.qzv"
# Given as a Windows path, the file still goes under its own name alone.
cli upgrade --firmware '.\固件 1.qzv' 127.126.0.1 >"$work/upgrade.out" 2>&1 ||
  { echo "windows: norvyn-cli upgrade failed:"; cat "$work/upgrade.out"; exit 1; }
grep -q '"filename":"固件 1.qzv"' "$work/records/127.126.0.1.jsonl" ||
  { echo "windows: the miner did not get the Chinese-named file"; cat "$work/upgrade.out"; exit 1; }
echo "windows: norvyn-cli.exe under wine found both miners and uploaded '固件 1.qzv'"

# The Windows HTTP client against a miner that reads a body whole before it
# judges it, as some servers do: a 5 MiB image, so that the body spans many
# reads, sent whole once, already answering the model query's challenge.
kill "$miner_pid" && wait "$miner_pid" 2>/dev/null || true
echo '{"miners":[{"first":"127.126.0.3","last":"127.126.0.3","readBodyFirst":true}]}' >"$work/miners.json"
start_miners
{ printf '\xab'; head -c $((5 * 1024 * 1024 - 1)) /dev/urandom; } >"$work/firmware/big.qzv"
cli upgrade --firmware big.qzv 127.126.0.3 >"$work/upgrade.out" 2>&1 ||
  { echo "windows: norvyn-cli upgrade of a miner that reads first failed:"; cat "$work/upgrade.out"; exit 1; }
sends=$(grep '"target":"/cgi-bin/upgrade.cgi"' "$work/records/127.126.0.3.jsonl" |
  jq -c --argjson size "$(stat -c %s "$work/firmware/big.qzv")" \
  '[.authorized, .form.size == $size and .form.filename == "big.qzv"]' | tr '\n' ' ')
[[ $sends == "[true,true] " ]] ||
  { echo "windows: the uploads (authorized, whole) were: $sends"; cat "$work/upgrade.out"; exit 1; }
echo "windows: norvyn-cli.exe sent the 5 MiB body whole, once, authorized"

# The portable download, made from this build: unpacked, its sums checked,
# and the norvyn-cli.exe inside run under wine, which must name the
# project's version.
nice -n 10 cmake --build "$build" --target norvyn -j2
scripts/package-windows.sh "$build" "$work/dist" >/dev/null
archive=$(echo "$work"/dist/norvyn-*-windows-x64.zip)
project_version=$(sed -n 's/^project(norvyn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $(basename "$archive") == "norvyn-$project_version-windows-x64.zip" ]] ||
  { echo "windows: the download is named $(basename "$archive")"; exit 1; }
unzip -q "$archive" -d "$work/unpacked"
package="$work/unpacked/norvyn-$project_version-windows-x64"
[[ $(cd "$package" && LC_ALL=C ls | tr '\n' ' ') == "README.txt SHA256SUMS norvyn-cli.exe norvyn.exe " ]] ||
  { echo "windows: the download holds:"; ls -la "$work/unpacked" "$package"; exit 1; }
(cd "$package" && sha256sum --check --quiet --strict SHA256SUMS) ||
  { echo "windows: the download's sums do not match"; exit 1; }
[[ $(wc -l <"$package/SHA256SUMS") == 3 ]] || { echo "windows: SHA256SUMS:"; cat "$package/SHA256SUMS"; exit 1; }
version=$(WINEDEBUG=-all WINEPREFIX="$build/wineprefix" timeout 120 wine "$package/norvyn-cli.exe" --version | tr -d '\r')
[[ $version =~ ^norvyn-cli\ $project_version\ \(build\ [^\)]+\)$ ]] ||
  { echo "windows: the download's norvyn-cli.exe --version said: $version"; exit 1; }
echo "windows: $(basename "$archive") unpacked, sums checked; $version"

# norvyn.exe itself under wine, driven through its window as the browser
# tests drive the Linux build: Debian's Chromium behind the test-only
# browser stand-in, fake miners on loopback, a scan, a batch upgrade, the
# window closed, and nothing of the browser left; the log of a run, and the
# message box of a start without a browser.
nice -n 10 cmake --build "$build" --target norvyn browser_stand_in message_box_reader -j2
# Both programs carry the application manifest (the loader reads it from
# the resources, where it lies as written).
for program in norvyn norvyn-cli; do
  for setting in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
    '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
    '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>' \
    '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>' \
    'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'; do
    grep -qaF "$setting" "$build/$program.exe" ||
      { echo "windows: $program.exe has no manifest with $setting"; exit 1; }
  done
done
NORVYN_WINDOWS_BUILD_DIR="$build" WINEPREFIX="$build/wineprefix" \
  timeout 900 xvfb-run -a -s "-screen 0 1280x720x24" node --test --test-concurrency=1 tests/windows/
