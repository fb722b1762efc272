#!/usr/bin/env bash
# Runs a command on an Ethernet segment of its own, as on a farm where the
# operator's machine sits on the miners' subnet: an empty address answers
# nothing there, not even the resolution of its hardware address.
#
#   tests/support/segment.sh MINERS_FILE -- COMMAND [ARG...]
#
# MINERS_FILE lists the miners' addresses, one a line, all inside
# 127.77.0.0/16. The command runs in a network namespace of its own (the
# scanner's side: loopback with 127.0.0.1 alone, 127.77.255.254/16 on one end
# of a veth pair); a second namespace at the pair's other end holds the
# miners' addresses as /32s and one standalone fake miner serving them all
# (tests/fake_miner, from $NORVYN_BUILD_DIR, build/debug by default). Every
# other address of 127.77.0.0/16 is an empty host on the link. Exits with the
# command's status; both namespaces end with it. Needs root.
#
# NORVYN_NEIGHBOUR_THRESH="T1 T2 T3" sets the machine's neighbour table
# thresholds (gc_thresh1..3, one table for the whole machine) for the
# command, under the lock below, and puts the old ones back afterwards. The
# old ones are saved in a file first: should a run die before it could put
# them back, the next segment (here or tests/support/segment.hpp) does.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${NORVYN_BUILD_DIR:-$here/build/debug}
[[ $# -ge 3 && $2 == -- ]] || { echo "usage: $0 MINERS_FILE -- COMMAND [ARG...]" >&2; exit 2; }
miners_file=$(realpath "$1"); shift 2

if [[ -z ${NORVYN_SEGMENT_SIDE:-} ]]; then
  # This process stays in the namespace it was started in: the thresholds
  # are written there (a new namespace has no files for them).
  # (Run inside a namespace of its own, the nearest ancestor's that has them.)
  home=$$
  while [[ $home -gt 1 ]] && ! nsenter --net=/proc/$home/ns/net test -w /proc/sys/net/ipv4/neigh/default/gc_thresh3 2>/dev/null; do
    home=$(awk '/^PPid:/ {print $2}' /proc/$home/status)
  done
  NORVYN_SEGMENT_SIDE=scanner NORVYN_SEGMENT_HOME=/proc/$home/ns/net unshare -n "$0" "$miners_file" -- "$@" &
  scanner=$!
  trap 'kill "$scanner" 2>/dev/null' TERM INT
  status=0
  wait "$scanner" || status=$?
  # A signal cut the first wait short: the scanner's side is ending.
  kill -0 "$scanner" 2>/dev/null && { wait "$scanner" || status=$?; }
  exit "$status"
fi

# The neighbour table is one for the whole machine: one segment at a time
# (tests/support/segment.hpp takes the same lock).
exec 9>/tmp/norvyn-neighbour-table.lock
flock 9

work=$(mktemp -d "${TMPDIR:-/tmp}/norvyn-segment-$$.XXXXXX")
holder="" miner="" thresholds_changed=""
finish() {
  for pid in $miner $holder; do kill "$pid" 2>/dev/null || true; done
  for pid in $miner $holder; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  if [[ -n $thresholds_changed ]]; then
    read -ra old <"$saved"
    put_thresholds "${old[@]}"
    rm -f "$saved"
  fi
}
trap finish EXIT
trap 'exit 143' TERM INT

saved=/tmp/norvyn-neighbour-table.saved
thresh_files=(/proc/sys/net/ipv4/neigh/default/gc_thresh{1,2,3})
at_home() { nsenter --net="$NORVYN_SEGMENT_HOME" "$@"; }
put_thresholds() { # T1 T2 T3, written so that thresh1 <= thresh2 <= thresh3 holds throughout
  # Raising goes from the top, lowering from the bottom.
  local values=("$@") order=(2 1 0) i
  (( values[2] < $(at_home cat "${thresh_files[2]}") )) && order=(0 1 2)
  for i in "${order[@]}"; do at_home sh -c "echo ${values[i]} >${thresh_files[i]}"; done
}
# A run that died with the table changed left its old thresholds here.
if [[ -s $saved ]]; then
  read -ra old <"$saved"
  put_thresholds "${old[@]}"
  rm -f "$saved"
fi
if [[ -n ${NORVYN_NEIGHBOUR_THRESH:-} ]]; then
  read -ra wanted <<<"$NORVYN_NEIGHBOUR_THRESH"
  [[ ${#wanted[@]} == 3 ]] || { echo "segment: NORVYN_NEIGHBOUR_THRESH wants three numbers" >&2; exit 2; }
  at_home cat "${thresh_files[@]}" | paste -sd' ' >"$saved.new"
  mv "$saved.new" "$saved"
  thresholds_changed=1
  put_thresholds "${wanted[@]}"
fi


# Loopback keeps 127.0.0.1 alone, so that the rest of 127/8 can take a link.
side_set_up() { # DEVICE
  sysctl -qw net.ipv4.conf.all.route_localnet=1
  ip link set lo up
  ip addr del 127.0.0.1/8 dev lo
  ip addr add 127.0.0.1/32 dev lo
  sysctl -qw "net.ipv4.conf.$1.route_localnet=1"
  ip link set "$1" up
}

# The miners' side: a namespace held by a sleeping process of its own.
unshare -n sleep infinity 9>&- &
holder=$!
for _ in $(seq 1 100); do
  [[ $(readlink "/proc/$holder/ns/net") != $(readlink /proc/self/ns/net) ]] && break
  sleep 0.05
done
on_miners() { nsenter --net="/proc/$holder/ns/net" "$@"; }
on_miners ip link add vm type veth peer name vs netns $$
export -f side_set_up
on_miners bash -c 'set -e; side_set_up vm; sysctl -qw net.ipv4.ip_nonlocal_bind=1
                   ip route add 127.77.0.0/16 dev vm'
side_set_up vs
ip addr add 127.77.255.254/16 dev vs

sed '/^$/d; s|.*|address add &/32 dev vm|' "$miners_file" >"$work/addresses"
on_miners ip -batch "$work/addresses"
{
  echo '{ "miners": ['
  sed '/^$/d; s|.*|{ "address": "&" }|' "$miners_file" | paste -sd, -
  echo '] }'
} >"$work/miners.json"
# Not through on_miners: $! must be the fake miner itself (nsenter execs it).
nsenter --net="/proc/$holder/ns/net" "$build/tests/fake_miner/fake_miner" \
  --config "$work/miners.json" --ignore-stdin >"$work/miner.out" 2>&1 9>&- &
miner=$!
for _ in $(seq 1 600); do
  grep -q '^ready' "$work/miner.out" && break
  kill -0 "$miner" 2>/dev/null || { echo "segment: the fake miners did not start:" >&2; cat "$work/miner.out" >&2; exit 1; }
  sleep 0.1
done
grep -q '^ready' "$work/miner.out" || { echo "segment: the fake miners never said ready" >&2; exit 1; }

unset NORVYN_SEGMENT_SIDE NORVYN_NEIGHBOUR_THRESH
status=0
env -u NORVYN_SEGMENT_HOME "$@" 9>&- || status=$?
exit "$status"
