# A work folder and one standalone fake miner process at a time, both gone
# when the script ends, for the benchmark scripts that run alone (cli.sh,
# silent.sh). Sourced, not run; BUILD names the build folder first.

WORK=$(mktemp -d "${TMPDIR:-/tmp}/norvyn-bench.XXXXXX")
MINER_PID=
cleanup() {
  if [[ -n $MINER_PID ]]; then kill "$MINER_PID" 2>/dev/null || true; wait "$MINER_PID" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

start_miners() { # CONFIG
  "$BUILD/tests/fake_miner/fake_miner" --config "$1" --ignore-stdin >"$WORK/miners.out" 2>&1 &
  MINER_PID=$!
  for _ in $(seq 1 600); do
    grep -q '^ready' "$WORK/miners.out" && return 0
    sleep 0.1
  done
  echo "fake miners did not start:"; cat "$WORK/miners.out"; exit 1
}
stop_miners() { kill "$MINER_PID"; wait "$MINER_PID" || true; MINER_PID=; }
