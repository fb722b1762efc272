#!/usr/bin/env bash
# The image once on the wire, on a loaded machine; bench/run.sh runs this
# after the upload section, and it also runs alone:
#
#   bench/wire.sh BUILD_DIR [RUNS]      BUILD_DIR with integration_lighttpd
#                                       built (release preset); RUNS default 10
#
# RUNS uploads of an 8 MiB image through a relay that counts what the client
# sends, to Debian's lighttpd, which answers an unauthorized upload from its
# header and closes while the body still comes: the upload must answer the
# model query's challenge from its first byte. The relay, the server and the
# upload are tests/integration/lighttpd_test.cpp's
# Lighttpd.AnUploadCrossesTheWireOnce, run RUNS times; meanwhile a busy loop
# per core loads the machine. Figure: every run's bytes sent / image bytes
# (target each <= 1.05; the model query's two small exchanges and the form
# around the image count too). The test's second case, a nonce the server no
# longer takes, is shown for information.
#
# Loopback only: the test's 127.10.200.5 and 127.10.200.6. Needs root (port
# 80) and /usr/sbin/lighttpd.
set -euo pipefail

BUILD=$(cd "$1" && pwd)
RUNS=${2:-10}
TEST=$BUILD/tests/integration/integration_lighttpd
source "$(dirname "${BASH_SOURCE[0]}")/figures.sh"

[[ -x /usr/sbin/lighttpd ]] || { echo "wire: /usr/sbin/lighttpd is not installed"; exit 1; }
LOAD=()
unload() {
  for pid in "${LOAD[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${LOAD[@]}"; do wait "$pid" 2>/dev/null || true; done
  LOAD=()
}
trap unload EXIT
trap 'exit 143' TERM INT

echo "== an 8 MiB upload through a counting relay to lighttpd, $RUNS runs, $(nproc) busy loops"
for _ in $(seq 1 "$(nproc)"); do
  (while :; do :; done) &
  LOAD+=($!)
done
sleep 1
echo "  load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
out=$(timeout 300 "$TEST" --gtest_filter=Lighttpd.AnUploadCrossesTheWireOnce \
  --gtest_repeat="$RUNS" 2>&1) || status=$?
echo "  load after them: $(cut -d' ' -f1-3 /proc/loadavg)"
unload
grep -q 'lighttpd is not installed' <<<"$out" && { echo "wire: the test skipped itself"; exit 1; }
ratios=$(sed -n "s/^the model query's challenge: sent .*: \([0-9.e+-]*\) times$/\1/p" <<<"$out")
stale=$(sed -n "s/^a stale nonce: sent .*: \([0-9.e+-]*\) times$/\1/p" <<<"$out")
n=$(wc -l <<<"$ratios")
[[ -n $ratios && $n == "$RUNS" ]] ||
  { echo "wire: $n of $RUNS runs measured (test status $status):"; echo "$out" | tail -20; exit 1; }
run=0
while read -r r; do
  run=$((run + 1))
  echo "  run $run: bytes sent / image = $(awk -v r="$r" 'BEGIN {printf "%.4f", r}')"
done <<<"$ratios"
worst=$(sort -g <<<"$ratios" | tail -1)
worst=$(awk -v r="$worst" 'BEGIN {printf "%.4f", r}')
echo "  a stale nonce (for information): $(tr '\n' ' ' <<<"$stale")"
echo "FIGURE upload on the wire: $RUNS runs of an 8 MiB image to lighttpd on a loaded machine," \
  "bytes sent / image, worst $worst (target each <= 1.05: $(verdict "$worst" 1.05))"
