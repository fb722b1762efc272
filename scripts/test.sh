#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and integration tests (CTest)
# and the end-to-end tests that drive the real window (node's test runner);
# the Windows build's unit tests and programs under wine
# (scripts/test-windows.sh); the unit and integration tests again under the
# sanitizers (scripts/test-sanitizers.sh); and each fuzz target for a short
# while (fuzz/run.sh). Ends with the time each step took. About 35 minutes
# on two cores with the packages installed.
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
# tells what the step costs, the first only what it took there.
timings=()
step_started=0
step_cpu=0
step_name=""
ticks=$(getconf CLK_TCK)
children_cpu() {  # the processor seconds of this shell's finished children
  local stat
  stat=$(</proc/$$/stat)
  read -r -a fields <<<"${stat##*) }"
  echo $(((fields[13] + fields[14]) / ticks))
}
step_line() {  # step_line NAME [NOTE]
  printf '%-34s %6ds %7ds cpu%s' "$1" $((SECONDS - step_started)) \
    $(($(children_cpu) - step_cpu)) "${2:+  $2}"
}
report_timings() {
  local status=$?
  [[ -z $step_name ]] || timings+=("$(step_line "$step_name" "(failed)")")
  if ((${#timings[@]})); then
    echo "== test.sh: time of each step (clock, processor)"
    printf '%s\n' "${timings[@]}"
    printf '%-34s %6ds %7ds cpu\n' "all" "$SECONDS" "$(children_cpu)"
  fi
  exit "$status"
}
trap report_timings EXIT
# step NAME COMMAND...: runs COMMAND, and notes how long it took.
step() {
  step_name=$1
  shift
  step_started=$SECONDS
  step_cpu=$(children_cpu)
  "$@"
  timings+=("$(step_line "$step_name")")
  step_name=""
}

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
# Tests that start a browser need a display; one virtual display serves them all.
step "debug: ctest" xvfb-run -a -s "-screen 0 1280x720x24" \
  ctest --test-dir build/debug --output-on-failure -j2 --timeout 600

step "browser tests" env NORVYN_BUILD_DIR="$here/build/debug" \
  xvfb-run -a -s "-screen 0 1280x720x24" node --test --test-concurrency=1 tests/browser/

# The Windows program's unit tests, cross-built and run under wine.
step "windows (wine)" scripts/test-windows.sh

rm -f build/sanitizer-times.txt
# The sanitizer trees embed the page the debug tree built just now.
step "sanitizers" env NORVYN_SETUP_DONE=1 NORVYN_STEP_TIMES="$here/build/sanitizer-times.txt" \
  NORVYN_PAGE_FROM="$here/build/debug/web-dist" scripts/test-sanitizers.sh
if [[ -f build/sanitizer-times.txt ]]; then
  while IFS= read -r line; do timings+=("  $line"); done <build/sanitizer-times.txt
fi
step "fuzz (20 s each)" fuzz/run.sh 20
