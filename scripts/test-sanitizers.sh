#!/usr/bin/env bash
# Builds the test programs of the asan (AddressSanitizer +
# UndefinedBehaviorSanitizer) and tsan (ThreadSanitizer) presets, and
# nothing else, and runs the unit and integration tests under each, two at a
# time. With NORVYN_STEP_TIMES=FILE, the time of each build and each run is
# appended to FILE. With NORVYN_PAGE_FROM=DIR, the page another tree of this
# checkout built in DIR (build/debug/web-dist) is embedded instead of
# building it twice more.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
[[ -n ${NORVYN_SETUP_DONE:-} ]] || scripts/setup.sh

ticks=$(getconf CLK_TCK)
children_cpu() {  # the processor seconds of this shell's finished children
  local stat
  stat=$(</proc/$$/stat)
  read -r -a fields <<<"${stat##*) }"
  echo $(((fields[13] + fields[14]) / ticks))
}
note_time() {  # note_time NAME SECONDS CPU-SECONDS
  [[ -z ${NORVYN_STEP_TIMES:-} ]] ||
    printf '%-32s %6ds %7ds cpu\n' "$1" "$2" "$3" >>"$NORVYN_STEP_TIMES"
}

# Sanitizer builds: any report fails its test (-fno-sanitize-recover; TSan
# exits non-zero after a report). The browser stays uninstrumented; only
# norvyn's side of the window tests runs under the sanitizers.
tsan_exclude=''  # a ctest -E pattern of tests too slow or flaky under TSan
for preset in asan tsan; do
  started=$SECONDS
  cpu=$(children_cpu)
  cmake --preset "$preset" -DNORVYN_PAGE_FROM="${NORVYN_PAGE_FROM:-}" >/dev/null
  # The programs CTest runs and what they start; not the benchmarks nor the
  # window program, which no test here runs.
  cmake --build "build/$preset" --target test_programs
  note_time "$preset: build" $((SECONDS - started)) $(($(children_cpu) - cpu))
  exclude=()
  if [[ $preset == tsan && -n $tsan_exclude ]]; then exclude=(-E "$tsan_exclude"); fi
  started=$SECONDS
  cpu=$(children_cpu)
  xvfb-run -a -s "-screen 0 1280x720x24" \
    ctest --test-dir "build/$preset" --output-on-failure -j2 --timeout 900 "${exclude[@]}"
  note_time "$preset: ctest" $((SECONDS - started)) $(($(children_cpu) - cpu))
done
