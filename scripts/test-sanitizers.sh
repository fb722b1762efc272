#!/usr/bin/env bash
# Builds the asan (AddressSanitizer + UndefinedBehaviorSanitizer) and tsan
# (ThreadSanitizer) presets and runs the unit and integration tests under
# each. Takes about 25 minutes on two cores.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
[[ -n ${NORVYN_SETUP_DONE:-} ]] || scripts/setup.sh

# Sanitizer builds: any report fails its test (-fno-sanitize-recover; TSan
# exits non-zero after a report). The browser stays uninstrumented; only
# norvyn's side of the window tests runs under the sanitizers.
tsan_exclude=''  # a ctest -E pattern of tests too slow or flaky under TSan
for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset"
  exclude=()
  if [[ $preset == tsan && -n $tsan_exclude ]]; then exclude=(-E "$tsan_exclude"); fi
  xvfb-run -a -s "-screen 0 1280x720x24" \
    ctest --test-dir "build/$preset" --output-on-failure -j2 --timeout 900 "${exclude[@]}"
done
