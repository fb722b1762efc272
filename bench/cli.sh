#!/usr/bin/env bash
# The norvyn-cli figures, measured side by side in one run; bench/run.sh runs
# this as its last section, and it also runs alone:
#
#   bench/cli.sh BUILD_DIR [ROUNDS]     BUILD_DIR with norvyn-cli, fake_miner
#                                       and scan_bench built (release preset)
#
# 1. 40 fake miners whose upgrade reply comes 2 s after the upload, a 64 MiB
#    image: wall time with --parallel 8 / sequential (target <= 0.15), and the
#    peak RSS of the parallel run against the image held once plus 64 MiB
#    (target <= 1). One round: the sequential run alone takes 80 s. The fake
#    miners challenge an upload as lighttpd does, from its header, closing
#    before its body is read.
# 2. 5,080 miners answering at once: `scan --json` (the whole process) / the
#    window's scan handler alone on the same farm (bench/scan_bench), median
#    of ROUNDS alternating rounds (target <= 1.1).
# 3. A rollout to 1,016 miners that restart with a new build after their
#    upgrade (`--parallel 16 --pilot 4 --journal`), ended by SIGTERM part-way
#    and run again with the same journal: how many miners took the firmware
#    once, twice and never (target: all once, none twice, none never).
# Loopback only: 127.100.0.0/16, 127.101.0.0/16 and 127.102.0.0/16. Needs
# root (port 80).
set -euo pipefail

BUILD=$(cd "$1" && pwd)
ROUNDS=${2:-3}
MiB=$((1024 * 1024))
CLI=$BUILD/norvyn-cli

WORK=$(mktemp -d "${TMPDIR:-/tmp}/norvyn-cli-bench.XXXXXX")
MINER_PID=
CLI_PID=
cleanup() {
  if [[ -n $CLI_PID ]]; then kill "$CLI_PID" 2>/dev/null || true; fi
  if [[ -n $MINER_PID ]]; then kill "$MINER_PID" 2>/dev/null || true; wait "$MINER_PID" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

start_miners() { # CONFIG [FAKE_MINER_OPTION...]
  local config=$1; shift
  "$BUILD/tests/fake_miner/fake_miner" --config "$config" --ignore-stdin "$@" >"$WORK/miners.out" 2>&1 &
  MINER_PID=$!
  for _ in $(seq 1 600); do
    grep -q '^ready' "$WORK/miners.out" && return 0
    sleep 0.1
  done
  echo "fake miners did not start:"; cat "$WORK/miners.out"; exit 1
}
stop_miners() { kill "$MINER_PID"; wait "$MINER_PID" || true; MINER_PID=; }

source "$(dirname "${BASH_SOURCE[0]}")/figures.sh"

# ---------------------------------------------------------------- upgrade
echo "== norvyn-cli upgrade (40 miners, reply 2 s after the upload, 64 MiB image)"
cat >"$WORK/upgrade.json" <<'JSON'
{ "miners": [ { "first": "127.100.0.1", "last": "127.100.0.40",
  "replies": { "/cgi-bin/upgrade.cgi": {
    "json": {"stats": "success", "code": "U000", "msg": "ok"}, "delayMs": 2000 } } } ] }
JSON
start_miners "$WORK/upgrade.json"
IMAGE=$((64 * MiB))
{ printf '\xab'; head -c $((IMAGE - 1)) /dev/urandom; } >"$WORK/fw.qzv"
upgrade() { # OUTPUT [OPTION...]; prints "seconds peak_kib"
  local out=$1; shift
  local start; start=$(now)
  /usr/bin/time -f '%M' -o "$out.rss" "$CLI" upgrade --firmware "$WORK/fw.qzv" "$@" \
    127.100.0.1-40 >"$out"
  grep -q '^miners 40: 40 succeeded, 0 failed$' "$out" || { echo "upgrade failed:"; cat "$out"; exit 1; }
  echo "$(elapsed "$start") $(tail -1 "$out.rss")"
}
read -r tp rss <<<"$(upgrade "$WORK/parallel" --parallel 8)"
read -r ts _ <<<"$(upgrade "$WORK/sequential")"
echo "  sequential $ts s; --parallel 8 $tp s, peak RSS $rss KiB"
r=$(ratio "$tp" "$ts")
echo "FIGURE cli upgrade time: --parallel 8 $tp s / sequential $ts s = $r" \
  "(target <= 0.15: $(verdict "$r" 0.15))"
r=$(awk -v p="$rss" -v i="$IMAGE" 'BEGIN {printf "%.3f", p * 1024 / (i + 64 * 1048576)}')
echo "FIGURE cli upgrade memory: peak RSS of --parallel 8 $rss KiB / (image $IMAGE bytes + 64 MiB)" \
  "= $r (target <= 1: $(verdict "$r" 1))"
stop_miners
rm -f "$WORK/fw.qzv"

# ---------------------------------------------------------------- scan
echo
echo "== norvyn-cli scan (5,080 miners answering at once)"
cat >"$WORK/scan.json" <<'JSON'
{ "miners": [ { "first": "127.101.0.1", "last": "127.101.19.255" } ] }
JSON
start_miners "$WORK/scan.json"
short=(); page=()
for n in $(seq 0 19); do
  short+=("127.101.$n.1-254")
  page+=("127.101.$n.1~127.101.$n.254")
done
: >"$WORK/scan-cli"; : >"$WORK/scan-handler"
for round in $(seq 1 "$ROUNDS"); do
  start=$(now)
  timeout 300 "$CLI" scan --json "${short[@]}" >"$WORK/rows.json" 2>/dev/null
  c=$(elapsed "$start")
  found=$(grep -o '"ip":' "$WORK/rows.json" | wc -l)
  [[ $found == 5080 ]] || { echo "cli scan found $found miners"; exit 1; }
  line=$(timeout 300 "$BUILD/bench/scan_bench" "${page[@]}")
  [[ $(field found <<<"$line") == 5080 ]] || { echo "scan handler found the wrong count: $line"; exit 1; }
  h=$(field elapsed_s <<<"$line")
  echo "$c" >>"$WORK/scan-cli"; echo "$h" >>"$WORK/scan-handler"
  echo "  round $round: norvyn-cli scan --json $c s; scan handler alone $h s"
done
tc=$(median <"$WORK/scan-cli"); th=$(median <"$WORK/scan-handler")
r=$(ratio "$tc" "$th")
echo "FIGURE cli scan: norvyn-cli scan --json median $tc s / the window's scan handler alone" \
  "median $th s = $r (target <= 1.1: $(verdict "$r" 1.1))"
stop_miners

# ---------------------------------------------------------------- rollout
echo
echo "== norvyn-cli rollout (1,016 miners, --parallel 16 --pilot 4 --journal, SIGTERM, resumed)"
# Each miner with a MAC and serial of its own (the fake miner's default ones
# repeat in every /24), as a resumed run recognises miners by them.
{
  echo '{ "miners": ['
  for n in 0 1 2 3; do
    [[ $n == 0 ]] || echo ','
    cat <<JSON
  { "first": "127.102.$n.1", "last": "127.102.$n.254",
    "reboot": { "silenceMs": 100, "newBuild": "Sat Dec 12 10:00:00 UTC 2026" },
    "replies": { "/cgi-bin/get_system_info.cgi": { "json": { "minertype": "Fake S1",
      "macaddr": "02:00:00:00:0$n:{last}", "serinum": "FAKE-{ip}",
      "system_filesystem_version": "Fri Nov 17 17:37:49 CST 2023" } } } }
JSON
  done
  echo '] }'
} >"$WORK/rollout.json"
mkdir -p "$WORK/record"
start_miners "$WORK/rollout.json" --record-dir "$WORK/record"
{ printf '\xab'; head -c 4095 /dev/urandom; } >"$WORK/fw.qzv"
targets=(127.102.0.1-254 127.102.1.1-254 127.102.2.1-254 127.102.3.1-254)
rollout=("$CLI" upgrade --firmware "$WORK/fw.qzv" --parallel 16 --pilot 4 --verify=0.1
         --journal "$WORK/rollout.jsonl" "${targets[@]}")
start=$(now)
"${rollout[@]}" >"$WORK/rollout-1" 2>"$WORK/rollout-1.err" &
CLI_PID=$!
# Interrupted once about a third of the miners took the firmware.
for _ in $(seq 1 1200); do
  [[ $(grep -c '"event":"uploaded"' "$WORK/rollout.jsonl" 2>/dev/null || true) -ge 340 ]] && break
  sleep 0.1
done
kill -TERM "$CLI_PID"
status=0; wait "$CLI_PID" || status=$?
CLI_PID=
t1=$(elapsed "$start")
[[ $status == 1 ]] || { echo "the interrupted run ended with $status:"; tail -3 "$WORK/rollout-1.err"; exit 1; }
first=$(grep -c '"event":"uploaded"' "$WORK/rollout.jsonl")
start=$(now)
status=0; "${rollout[@]}" >"$WORK/rollout-2" 2>"$WORK/rollout-2.err" || status=$?
t2=$(elapsed "$start")
echo "  interrupted run $t1 s: $(tail -1 "$WORK/rollout-1")"
echo "  resumed run $t2 s (exit $status): $(tail -1 "$WORK/rollout-2")"
once=0; twice=0; never=0
for n in 0 1 2 3; do
  for last in $(seq 1 254); do
    f="$WORK/record/127.102.$n.$last.jsonl"
    c=$( { grep '"target":"/cgi-bin/upgrade.cgi"' "$f" 2>/dev/null || true; } | grep -c '"authorized":true' || true)
    case $c in 0) never=$((never + 1)) ;; 1) once=$((once + 1)) ;; *) twice=$((twice + 1)) ;; esac
  done
done
met=$([[ $once == 1016 && $twice == 0 && $never == 0 && $status == 0 ]] && echo met || echo MISSED)
echo "FIGURE cli rollout: 1016 miners, SIGTERM after $first uploads, resumed: flashed once $once," \
  "more than once $twice, never $never (target: 1016 once, none twice, none never: $met)"
stop_miners
