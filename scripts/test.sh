#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and integration tests (CTest)
# and the end-to-end tests that drive the real window (node's test runner);
# then the unit and integration tests again under the sanitizers
# (scripts/test-sanitizers.sh) and each fuzz target for a short while
# (fuzz/run.sh); before those, the Windows build's unit tests under wine
# (scripts/test-windows.sh). About 40 minutes on two cores with the packages
# installed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
scripts/setup.sh
# The tests of scans on a segment of their own skip themselves where network
# namespaces cannot be had; here they must run.
export NORVYN_REQUIRE_NAMESPACES=1

cmake --preset debug >/dev/null
cmake --build build/debug
# Tests that start a browser need a display; one virtual display serves them all.
xvfb-run -a -s "-screen 0 1280x720x24" \
  ctest --test-dir build/debug --output-on-failure -j2 --timeout 600

NORVYN_BUILD_DIR="$here/build/debug" xvfb-run -a -s "-screen 0 1280x720x24" \
  node --test --test-concurrency=1 tests/browser/

# The Windows program's unit tests, cross-built and run under wine.
scripts/test-windows.sh

NORVYN_SETUP_DONE=1 scripts/test-sanitizers.sh
fuzz/run.sh 20
