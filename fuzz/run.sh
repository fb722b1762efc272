#!/usr/bin/env bash
# Builds the fuzz targets and runs each, one after another, for SECONDS
# (default 30) over its seed corpus, after replaying the inputs kept in
# fuzz/findings/<target>/ once each. Fails as soon as a target finds a crash,
# a leak, a time-out or undefined behaviour; the input that did it is left in
# build/fuzz/artifacts/<target>/.
#
# Usage: fuzz/run.sh [SECONDS] [TARGET...]      targets: the names below
# NORVYN_FUZZ_RUNS=N stops a target after N executions if that comes first.
# NORVYN_FUZZ_TIMEOUT=S (default 10) is the wall-clock time one input may take
# before it counts as a hang; raise it when other work shares the machine.
# Needs clang 16 or later (CXX overrides the compiler; default clang++-16).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(container records digest build_stamp address_range page_call)
fi

build=$root/build/fuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=${CC:-clang-16} CXX=${CXX:-clang++-16} cmake -S "$root" -B "$build" -G Ninja \
    -DNORVYN_FUZZ=ON -DNORVYN_BUILD_TESTS=OFF
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

for target in "${targets[@]}"; do
  # Every input that once showed a fault must now pass, before fuzzing
  # looks for new ones.
  findings=("$root/fuzz/findings/$target"/*)
  if [ -e "${findings[0]}" ]; then
    echo "== $target: replaying ${#findings[@]} finding(s)"
    if ! "$build/fuzz/fuzz_$target" -timeout="${NORVYN_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
      "${findings[@]}" >"$build/fuzz-$target-findings.log" 2>&1; then
      tail -n 25 "$build/fuzz-$target-findings.log"
      echo "== $target FAILED on a finding kept in fuzz/findings/$target/" >&2
      exit 1
    fi
  fi
  # New inputs go to a corpus of the build, so the seeds in the tree stay as
  # they were.
  work=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$work" "$artifacts"
  echo "== $target: ${seconds} s"
  log=$build/fuzz-$target.log
  status=0
  "$build/fuzz/fuzz_$target" "$work" "$root/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout="${NORVYN_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
    ${NORVYN_FUZZ_RUNS:+-runs="$NORVYN_FUZZ_RUNS"} \
    -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?
  tail -n 25 "$log"
  if [ "$status" -ne 0 ]; then
    echo "== $target FAILED (exit $status); input in $artifacts/" >&2
    exit 1
  fi
done
echo "== all ${#targets[@]} targets ran ${seconds} s without a finding"
