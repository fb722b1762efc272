#!/usr/bin/env bash
# Scans on an Ethernet segment, as on a farm where the operator's machine
# sits on the miners' subnet: an empty address answers nothing there, not
# even its resolution, and every address being resolved holds an entry of
# the machine's neighbour table (1,024 by default, one for the whole
# machine). Each scan runs in a segment of its own (tests/support/segment.sh:
# two network namespaces joined by a veth pair, 127.77.0.0/16 on the link).
# bench/run.sh runs this as its "segment" section; it also runs alone, as
# root:
#
#   bench/segment.sh BUILD_DIR [ROUNDS] [--farm]
#
# 1. A /20 (127.77.0-15.1-254, 4,064 addresses) with 256 miners spread over
#    it (hosts 1, 16, 31, ... 226 of each /24), through norvyn-cli with no
#    option: every miner found, in <= 25 s.
# 2. The same /20 on a machine whose table was raised (gc_thresh3 16,384, a
#    common setting on large segments): every miner found, in <= 12 s.
# 3. With --farm, a /16 (65,024 addresses) with 3,328 miners spread over it
#    (13 a /24): every miner found, in <= 5 minutes. Outside bench/run.sh's
#    default run.
# The table's thresholds are the machine's: each section sets its own (Linux's
# defaults 128/512/1024 for 1 and 3) for each scan, under the segment's lock
# (tests/support/segment.sh), which puts the old ones back. Each figure comes
# with the number of attempts on the link the pacing kept resolving at once,
# from norvyn-cli's own line, and, on the default table, with the reachable
# time the kernel drew for the link and the shortest scan the table allows
# any scanner at that draw (table_bound below).
set -euo pipefail

BUILD=$(cd "$1" && pwd)
ROUNDS=${2:-3}
FARM=${3:-}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SEGMENT=$ROOT/tests/support/segment.sh
LINUX_DEFAULTS="128 512 1024"
RAISED="4096 8192 16384"
source "$(dirname "${BASH_SOURCE[0]}")/figures.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/norvyn-segment-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'exit 143' TERM INT

miners() { # NETWORKS PER_NETWORK STEP > list: hosts 1, 1 + STEP, ... of each /24
  local n k
  for n in $(seq 0 $(($1 - 1))); do
    for k in $(seq 0 $(($2 - 1))); do echo "127.77.$n.$((1 + k * $3))"; done
  done
}

# Scans NETWORKS /24s of the link ROUNDS times with the table's thresholds
# THRESHOLDS; one line per round.
scan_rounds() { # NAME NETWORKS PER_NETWORK ROUNDS THRESHOLDS
  local name=$1 networks=$2 per=$3 rounds=$4 thresholds=$5 ranges=() n round
  miners "$networks" "$per" $((225 / (per - 1))) >"$WORK/$name.miners"
  local expected; expected=$(wc -l <"$WORK/$name.miners")
  for n in $(seq 0 $((networks - 1))); do ranges+=("127.77.$n.1-254"); done
  : >"$WORK/$name.times"
  for round in $(seq 1 "$rounds"); do
    # Each round starts from a table at rest: a pause under the segment's
    # lock, while the last round's entries age out of the kernel's view.
    NORVYN_BUILD_DIR=$BUILD NORVYN_NEIGHBOUR_THRESH=$thresholds timeout 900 \
      "$SEGMENT" "$WORK/$name.miners" -- bash -c '
      sleep 10
      refused() { ip -s ntable show name arp_cache | awk "/table_fulls/ {print \$2; exit}"; }
      before=$(refused)
      # The reachable time the kernel drew for the link (15-45 s at the
      # default 30 s base, drawn again for the whole table every 300 s),
      # read through the scan.
      ip ntable show dev vs name arp_cache | grep -o "retrans [0-9]*\|mcast_probes [0-9]*" >"$1.ntable"
      : >"$1.reachable"
      while sleep 1; do ip ntable show dev vs name arp_cache | awk "/ reachable / {print \$4; exit}"; done >>"$1.reachable" &
      sampler=$!
      start=$(date +%s.%N)
      "$0" scan --json "${@:2}" >"$1.json" 2>"$1.err"
      awk -v a="$start" -v b="$(date +%s.%N)" "BEGIN {printf \"%.3f\n\", b-a}" >"$1.time"
      kill $sampler
      echo $(($(refused) - before)) >"$1.refused"' \
      "$BUILD/norvyn-cli" "$WORK/$name" "${ranges[@]}"
    local found t pacing
    found=$(grep -o '"ip":' "$WORK/$name.json" | wc -l)
    t=$(cat "$WORK/$name.time")
    pacing=$(grep -o 'at most [0-9]* resolving at once[^)]*)' "$WORK/$name.err" || echo "no pacing line")
    echo "  $name, round $round: $((networks * 254)) addresses, found $found of $expected in $t s" \
      "($pacing; entries the table refused: $(cat "$WORK/$name.refused"); $(tail -1 "$WORK/$name.err"))"
    # A raised table is not what bounds the scan (the check's limit is).
    [[ $thresholds != "$LINUX_DEFAULTS" ]] ||
      table_bound "$name" $((networks * 254)) "$expected" "${thresholds##* }" "$t"
    grep 'not sure' "$WORK/$name.err" || true
    [[ $found == "$expected" ]] || { echo "  $name: miners lost"; return 1; }
    echo "$t" >>"$WORK/$name.times"
  done
}

# What the table allows any scanner at best, from what it holds: an empty
# address keeps its entry while it resolves (mcast_probes x retrans), and a
# miner keeps its entry while reachable and then 5 s more, the kernel's fixed
# age below which forced collection leaves an entry alone, or until the scan
# ends if that comes first (miners spread evenly over the scan). The
# shortest scan T fills the table's limit for all of T but the last
# resolution: T = resolve + (empty entry-seconds + miner entry-seconds(T)) /
# limit. Probing time is left out.
table_bound() { # NAME ADDRESSES MINERS LIMIT SECONDS
  local probes retrans
  probes=$(awk '/mcast_probes/ {print $2}' "$WORK/$1.ntable")
  retrans=$(awk '/retrans/ {print $2}' "$WORK/$1.ntable")
  awk -v e=$(($2 - $3)) -v m="$3" -v limit="$4" -v t="$5" -v resolve="$((probes * retrans))" '
    { sum += $1; n++; if (n == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
    END {
      if (!n) { print "  (the reachable time was not read)"; exit }
      r = sum / n / 1000; hold = r + 5; res = resolve / 1000
      bound = res + e * res / limit
      for (i = 0; i < 100; i++) {
        held = bound > hold ? hold - hold * hold / (2 * bound) : bound / 2
        bound = res + (e * res + m * held) / limit
      }
      printf "  reachable time %.1f s (%.1f-%.1f); the table of %d allows any scan at best %.1f s at it: this one took %.2f x that\n",
        r, lo / 1000, hi / 1000, limit, bound, t / bound
    }' "$WORK/$1.reachable"
}

figure() { # NAME WHAT TARGET_S
  local t; t=$(median <"$WORK/$1.times")
  echo "FIGURE segment, $2: every miner found, median $t s (target <= $3 s: $(verdict "$t" "$3"))"
}

echo "== segment: a /20 on the link, 256 miners spread over it"
scan_rounds slash20 16 16 "$ROUNDS" "$LINUX_DEFAULTS"
figure slash20 "a /20 with 256 miners, norvyn-cli with no option" 25

echo "== segment: the same /20, the neighbour table raised to 16384 entries"
scan_rounds raised 16 16 "$ROUNDS" "$RAISED"
figure raised "a /20 with 256 miners, gc_thresh3 16384" 12

[[ $FARM == --farm ]] || exit 0
echo "== segment: a /16 on the link, 3328 miners spread over it"
scan_rounds slash16 256 13 1 "$LINUX_DEFAULTS"
figure slash16 "a /16 with 3328 miners, norvyn-cli with no option" 300
