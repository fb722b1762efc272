# Starting and stopping the standalone fake miner, for the benchmark
# scripts. Sourced, not run: the script sets BUILD (a build folder with
# tests/fake_miner/fake_miner) and WORK (its scratch folder) first, and calls
# stop_all_miners when it ends. MINER_PIDS holds the running fake miners'
# process ids, the newest last.

MINER_PIDS=()

# Starts the standalone fake miner on a config; returns once it listens.
start_miners() { # CONFIG NAME
  "$BUILD/tests/fake_miner/fake_miner" --config "$1" --ignore-stdin >"$WORK/$2.out" 2>&1 &
  MINER_PIDS+=($!)
  for _ in $(seq 1 600); do
    grep -q '^ready' "$WORK/$2.out" && return 0
    sleep 0.1
  done
  echo "fake miners $2 did not start:"; cat "$WORK/$2.out"; exit 1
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
