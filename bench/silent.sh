#!/usr/bin/env bash
# Scans where most addresses are silent, as on a farm's network: nobody
# answers there, the connection attempt waits. The section makes its own
# network namespace (loopback up, nothing else), where an iptables rule drops
# the SYNs to every address of the block that holds no fake miner; norvyn,
# its browser and the fake miners all run inside it. bench/run.sh runs this
# as its "silent addresses" section; it also runs alone, as root:
#
#   bench/silent.sh BUILD_DIR [ROUNDS] [--farm]
#
# 1. A /20 (127.98.0.0/20): 254 instant miners in 127.98.0.1-254, every
#    other address silent. Through the window (entries N.0~N.254: the page
#    cannot name .255) and through norvyn-cli (the block 127.98.0.0/20):
#    time / ideal, ideal = ceil(silent / connections in flight) x 10 s (the
#    status query's limit, which each check keeps) + the time the same scan
#    takes over the 254 miners alone. Target <= 1.2.
# 2. With --farm, a /16 (127.97.0.0/16): 5,080 miners (127.97.0-19.1-254)
#    among silent addresses, through the window: time / ideal as above,
#    peak threads above idle (target <= 64) and RSS at 10/50/90 % of the run.
#    About four minutes: outside bench/run.sh's default run.
set -euo pipefail

BUILD=$(cd "$1" && pwd)
ROUNDS=${2:-3}
FARM=${3:-}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLI=$BUILD/norvyn-cli
CONNECTIONS=4096 # miner::kDefaultConnections

if [[ -z ${NORVYN_SILENT_NETWORK:-} ]]; then
  NORVYN_SILENT_NETWORK=1 exec unshare -n "$0" "$@"
fi
ip link set lo up
# Every address of both blocks is silent but the fake miners'.
iptables -A INPUT -p tcp --syn -m iprange --dst-range 127.98.0.1-127.98.0.254 -j ACCEPT
iptables -A INPUT -p tcp --syn -d 127.98.0.0/20 -j DROP
for n in $(seq 0 19); do
  iptables -A INPUT -p tcp --syn -m iprange --dst-range "127.97.$n.1-127.97.$n.254" -j ACCEPT
done
iptables -A INPUT -p tcp --syn -d 127.97.0.0/16 -j DROP

WORK=$(mktemp -d "${TMPDIR:-/tmp}/norvyn-silent-bench.XXXXXX")
source "$(dirname "${BASH_SOURCE[0]}")/fake_miners.sh"
trap 'stop_all_miners; rm -rf "$WORK"' EXIT
trap 'exit 143' TERM INT

source "$(dirname "${BASH_SOURCE[0]}")/figures.sh"
# The figure of one way to scan the /20 from its rounds' times, kept in
# $WORK/KIND-alone and $WORK/KIND-silent.
figure() { # KIND SILENT
  local ta ts i r
  ta=$(median <"$WORK/$1-alone"); ts=$(median <"$WORK/$1-silent")
  i=$(ideal "$2" "$ta")
  r=$(ratio "$ts" "$i")
  echo "FIGURE silent addresses, $1: 254 miners + $2 silent, median $ts s / ideal" \
    "ceil($2/$CONNECTIONS)x10 s + $ta s (the miners alone) = $i s = $r" \
    "(target <= 1.2: $(verdict "$r" 1.2))"
}
ideal() { # SILENT MINERS_ALONE_S
  awk -v s="$1" -v c="$CONNECTIONS" -v m="$2" \
    'BEGIN {r = int((s + c - 1) / c); printf "%.3f", r * 10 + m}'
}

echo "== silent addresses: a /20, 254 miners (SYNs to every other address dropped)"
echo '{ "miners": [ { "first": "127.98.0.1", "last": "127.98.0.254" } ] }' >"$WORK/miners.json"
start_miners "$WORK/miners.json" subnet
entries=()
for n in $(seq 0 15); do entries+=("127.98.$n.0~127.98.$n.254"); done
window_silent=$((16 * 255 - 254))
NORVYN_BUILD_DIR=$BUILD NORVYN_SCAN_FULL="127.98.0.1~127.98.0.254" NORVYN_SCAN_DEAD="${entries[*]}" \
  NORVYN_SCAN_SCRIPT=true timeout 600 xvfb-run -a -s "-screen 0 1280x720x24" \
  node "$ROOT/bench/scan.mjs" "$ROUNDS" >"$WORK/window.txt"
: >"$WORK/window-alone"; : >"$WORK/window-silent"
for round in $(seq 1 "$ROUNDS"); do
  alone=$(grep "^full round=$round " "$WORK/window.txt")
  silent=$(grep "^dead round=$round " "$WORK/window.txt")
  [[ $(field found <<<"$alone") == 254 && $(field found <<<"$silent") == 254 ]] ||
    { echo "window scan found the wrong count: $alone / $silent"; exit 1; }
  field elapsed_s <<<"$alone" >>"$WORK/window-alone"
  field elapsed_s <<<"$silent" >>"$WORK/window-silent"
  echo "  window, round $round: $(field addresses <<<"$silent") addresses" \
    "$(field elapsed_s <<<"$silent") s (threads $(field threads_before <<<"$silent") idle," \
    "$(field peak_threads <<<"$silent") peak); the 254 miners alone $(field elapsed_s <<<"$alone") s"
done
figure window "$window_silent"

cli_silent=$((4094 - 254))
: >"$WORK/norvyn-cli-alone"; : >"$WORK/norvyn-cli-silent"
for round in $(seq 1 "$ROUNDS"); do
  start=$(now)
  timeout 300 "$CLI" scan --json 127.98.0.1-254 >"$WORK/alone.json" 2>/dev/null
  a=$(elapsed "$start")
  start=$(now)
  timeout 300 "$CLI" scan --json 127.98.0.0/20 >"$WORK/rows.json" 2>"$WORK/cli.err"
  s=$(elapsed "$start")
  for f in alone rows; do
    found=$(grep -o '"ip":' "$WORK/$f.json" | wc -l)
    [[ $found == 254 ]] || { echo "cli scan ($f) found $found miners"; exit 1; }
  done
  echo "$a" >>"$WORK/norvyn-cli-alone"; echo "$s" >>"$WORK/norvyn-cli-silent"
  echo "  norvyn-cli, round $round: 127.98.0.0/20 $s s ($(tail -1 "$WORK/cli.err"));" \
    "the 254 miners alone $a s"
done
figure norvyn-cli "$cli_silent"
stop_last_miners

[[ $FARM == --farm ]] || exit 0
echo
echo "== silent addresses: a /16, 5080 miners (SYNs to every other address dropped)"
echo '{ "miners": [ { "first": "127.97.0.1", "last": "127.97.19.254" } ] }' >"$WORK/farm.json"
start_miners "$WORK/farm.json" farm
farm=(); all=()
for n in $(seq 0 19); do farm+=("127.97.$n.1~127.97.$n.254"); done
for n in $(seq 0 255); do all+=("127.97.$n.0~127.97.$n.254"); done
farm_silent=$((256 * 255 - 5080))
NORVYN_BUILD_DIR=$BUILD NORVYN_SCAN_FULL="${farm[*]}" NORVYN_SCAN_DEAD="127.97.0.1~127.97.0.2" \
  NORVYN_SCAN_SCALE="${all[*]}" NORVYN_SCAN_SCRIPT=true timeout 900 \
  xvfb-run -a -s "-screen 0 1280x720x24" node "$ROOT/bench/scan.mjs" 1 >"$WORK/farm.txt"
alone=$(grep "^full round=1 " "$WORK/farm.txt")
line=$(grep "^scale " "$WORK/farm.txt")
[[ $(field found <<<"$alone") == 5080 && $(field found <<<"$line") == 5080 ]] ||
  { echo "farm scan found the wrong count: $alone / $line"; exit 1; }
i=$(ideal "$farm_silent" "$(field elapsed_s <<<"$alone")")
r=$(ratio "$(field elapsed_s <<<"$line")" "$i")
th=$(field peak_threads <<<"$line"); idle=$(field threads_before <<<"$line")
echo "FIGURE silent addresses, a /16 through the window: 5080 miners + $farm_silent silent in" \
  "$(field elapsed_s <<<"$line") s / ideal ceil($farm_silent/$CONNECTIONS)x10 s +" \
  "$(field elapsed_s <<<"$alone") s (the miners alone) = $i s = $r (target <= 1.2:" \
  "$(verdict "$r" 1.2)); peak threads $th, $idle idle (target <= 64 above idle:" \
  "$(verdict "$((th - idle))" 64)); RSS at 10/50/90 % $(field rss_kib_at_10_50_90 <<<"$line") KiB," \
  "peak $(field peak_rss_kib <<<"$line") KiB"
stop_last_miners
