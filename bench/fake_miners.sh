# Starting and stopping the standalone fake miner, for the benchmark
# scripts. Sourced, not run: the script sets BUILD (a build folder with
# tests/fake_miner/fake_miner) and WORK (its scratch folder) first, and calls
# stop_all_miners when it ends. MINER_PIDS holds the running fake miners'
# process ids, the newest last.

MINER_PIDS=()

# Starts the standalone fake miner on a config, with any further fake-miner
# options; returns once it listens.
start_miners() { # CONFIG NAME [FAKE_MINER_OPTION...]
  local config=$1 name=$2; shift 2
  "$BUILD/tests/fake_miner/fake_miner" --config "$config" --ignore-stdin "$@" >"$WORK/$name.out" 2>&1 &
  MINER_PIDS+=($!)
  for _ in $(seq 1 600); do
    grep -q '^ready' "$WORK/$name.out" && return 0
    sleep 0.1
  done
  echo "fake miners $name did not start:"; cat "$WORK/$name.out"; exit 1
}

stop_last_miners() {
  local pid=${MINER_PIDS[-1]}
  kill "$pid"; wait "$pid" 2>/dev/null || true
  unset 'MINER_PIDS[-1]'
}

stop_all_miners() {
  for pid in "${MINER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${MINER_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  MINER_PIDS=()
}
