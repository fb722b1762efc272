#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and integration tests (CTest)
# and the end-to-end tests that drive the real window (node's test runner);
# the unit and integration tests again under the sanitizers
# (scripts/test-sanitizers.sh); and beside those, the Windows build's unit
# tests and programs under wine (scripts/test-windows.sh), then each fuzz
# target for a short while (fuzz/run.sh). Ends with the time each step took.
#
# The fake miners listen on port 80 of loopback addresses: run it where
# nothing else does (in a network namespace of your own when others test on
# the same machine: unshare -n bash -c 'ip link set lo up; scripts/test.sh').
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

# Tests that need a network namespace of their own fail here instead of
# skipping themselves: this run is the one that must show they pass.
export NORVYN_REQUIRE_NAMESPACES=1

# Each step's time on the clock, and the processor time its processes used
# (user + system, in seconds): on a machine others load too, the second
# tells what the step costs, the first only what it took there. Both lanes
# below write their lines to one file.
mkdir -p build
times_file="$here/build/test-times.txt"
: >"$times_file"
# step NAME COMMAND...: runs COMMAND, and notes how long it took. GNU time
# (Debian's "time", which the set-up installs) counts the processor time of
# the step's own processes alone, whatever the other lane does meanwhile.
step() {
  local name=$1 started=$SECONDS status=0 cpu="-" usage
  shift
  usage=$(mktemp)
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -q -o "$usage" -f '%U %S' "$@" || status=$?
    cpu=$(awk 'NF == 2 {printf "%d", $1 + $2}' "$usage")
  else
    "$@" || status=$?
  fi
  rm -f "$usage"
  printf '%-34s %6ds %7ss cpu%s\n' "$name" $((SECONDS - started)) "${cpu:--}" \
    "$( ((status == 0)) || echo "  (failed)")" >>"$times_file"
  return "$status"
}

side_pid=""
report() {
  local status=$?
  if [[ -n $side_pid ]] && kill -0 "$side_pid" 2>/dev/null; then
    # The main lane failed: the other lane's work no longer counts.
    kill -- -"$side_pid" 2>/dev/null || true
    wait "$side_pid" 2>/dev/null || true
    echo "(windows and fuzz: stopped)" >>"$times_file"
  fi
  echo "== test.sh: time of each step (clock, processor)"
  cat "$times_file"
  printf '%-34s %6ds\n' "all" "$SECONDS"
  exit "$status"
}
trap report EXIT

step "setup (packages, npm ci)" scripts/setup.sh

# Every fake miner needs port 80 of its loopback address; anything else
# listening there would turn into a hundred unrelated failures.
taken=$(ss -Hltn 'sport = :80' | awk '$4 ~ /^(127\.|0\.0\.0\.0:|\*:|\[::\]:|\[::ffff:127\.)/ {print $4}' | tr '\n' ' ')
if [[ -n $taken ]]; then
  echo "test.sh: port 80 on loopback is taken (${taken% }) and every fake miner needs it: stop that server, or run the tests in a network namespace of your own (unshare -n)" >&2
  exit 1
fi

cmake --preset debug >/dev/null
step "debug: build" cmake --build build/debug

# From here on two lanes share the machine: the tests wait on sockets,
# time limits and the browser for most of their time, and the other lane's
# builds use it. The Windows lane (cross-build, wine, then the fuzz targets)
# writes to build/test-windows-fuzz.log, shown when it fails. Its fake
# miners hold loopback blocks of their own (tests/loopback_blocks.cmake).
side_log="$here/build/test-windows-fuzz.log"
set -m  # the lane gets a process group of its own, to be ended whole
(
  trap - EXIT
  # The Windows program's unit tests, cross-built and run under wine. They
  # are the same test files as the native ones, with the same loopback
  # addresses, run while the native and sanitizer tests run: in a network
  # namespace of their own, after what needs the outside is fetched.
  step "windows: prepare" scripts/test-windows.sh --prepare
  isolated=()
  if [[ $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
    isolated=(unshare -n bash -c 'ip link set lo up && exec "$@"' isolated)
  else
    echo "test.sh: no network namespace here; the wine tests share loopback with the others" >&2
  fi
  step "windows (wine)" "${isolated[@]}" scripts/test-windows.sh
  step "fuzz (20 s each)" fuzz/run.sh 20
) >"$side_log" 2>&1 &
side_pid=$!
set +m

# Tests that start a browser need a display; one virtual display serves them all.
step "debug: ctest" xvfb-run -a -s "-screen 0 1280x720x24" \
  ctest --test-dir build/debug --output-on-failure -j2 --timeout 600

step "browser tests" env NORVYN_BUILD_DIR="$here/build/debug" \
  xvfb-run -a -s "-screen 0 1280x720x24" node --test --test-concurrency=1 tests/browser/

# The sanitizer trees embed the page the debug tree built just now.
step "sanitizers" env NORVYN_SETUP_DONE=1 NORVYN_STEP_TIMES="$times_file" \
  NORVYN_PAGE_FROM="$here/build/debug/web-dist" scripts/test-sanitizers.sh

side_status=0
wait "$side_pid" || side_status=$?
side_pid=""
if ((side_status != 0)); then
  echo "== test.sh: the Windows and fuzz lane failed; the end of build/test-windows-fuzz.log:" >&2
  tail -n 150 "$side_log" >&2
  exit "$side_status"
fi
grep -E '^windows: |^== ' "$side_log" || true
