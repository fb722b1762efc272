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
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${NORVYN_BUILD_DIR:-$here/build/debug}
[[ $# -ge 3 && $2 == -- ]] || { echo "usage: $0 MINERS_FILE -- COMMAND [ARG...]" >&2; exit 2; }
miners_file=$(realpath "$1"); shift 2

if [[ -z ${NORVYN_SEGMENT_SIDE:-} ]]; then
  NORVYN_SEGMENT_SIDE=scanner exec unshare -n "$0" "$miners_file" -- "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/norvyn-segment-$$.XXXXXX")
holder="" miner=""
finish() {
  for pid in $miner $holder; do kill "$pid" 2>/dev/null || true; done
  for pid in $miner $holder; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT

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
unshare -n sleep infinity &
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
  --config "$work/miners.json" --ignore-stdin >"$work/miner.out" 2>&1 &
miner=$!
for _ in $(seq 1 600); do
  grep -q '^ready' "$work/miner.out" && break
  kill -0 "$miner" 2>/dev/null || { echo "segment: the fake miners did not start:" >&2; cat "$work/miner.out" >&2; exit 1; }
  sleep 0.1
done
grep -q '^ready' "$work/miner.out" || { echo "segment: the fake miners never said ready" >&2; exit 1; }

unset NORVYN_SEGMENT_SIDE
status=0
"$@" || status=$?
exit "$status"
