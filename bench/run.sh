#!/usr/bin/env bash
# Builds the Release preset and prints every benchmark figure as a ratio
# measured side by side in this one run, with the inputs that produced it.
# The scan figures come from the real program and its window, driven by
# bench/scan.mjs; the start-up figure from bench/startup.mjs; the miner
# table's figures from bench/table.mjs (times in ms, not ratios).
# Ratios, not absolute times: the machines are shared and noisy, so each
# figure is a median over a few alternating rounds. Everything runs on
# loopback (127.60.0.0/16 to 127.64.0.0/16, 127.150.0.0/16 for the miner
# table, 127.10.200.5-6 for lighttpd, 127.100.0.0/16 and
# 127.101.0.0/16 for norvyn-cli, 127.98.0.0/20 in a network namespace of its
# own for the silent addresses, 127.77.0.0/20 on a segment of network
# namespaces of its own, and the page servers on 127.0.0.1); the
# run ends by itself within 25 minutes. Needs root (fake
# miners listen on port 80; the silent addresses need unshare and iptables)
# and, for the start-up figure, Chromium and xvfb-run; lighttpd for the
# figure on the wire.
#
#   bench/run.sh [ROUNDS]        ROUNDS per figure, default 3
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/release
ROUNDS=${1:-3}
MiB=$((1024 * 1024))

# The whole run is bounded: past 25 minutes the script stops itself.
if [[ -z ${NORVYN_BENCH_BOUNDED:-} ]]; then
  NORVYN_BENCH_BOUNDED=1 exec timeout --kill-after=10 1500 "$0" "$@"
fi

echo "== building (release preset)"
cmake --preset release >/dev/null
cmake --build "$BUILD" --target norvyn norvyn-cli fake_miner make_container container_bench \
  upload_bench scan_bench integration_lighttpd | tail -1
[[ -d $ROOT/tests/browser/node_modules/playwright-core ]] ||
  (cd "$ROOT/tests/browser" && npm ci --no-audit --no-fund >/dev/null)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/norvyn-bench.XXXXXX")
source "$ROOT/bench/fake_miners.sh"
cleanup() {
  stop_all_miners
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# User + sys CPU seconds a process has used so far.
cpu_seconds() { # PID
  awk -v hz="$(getconf CLK_TCK)" '{sub(/^.*\) /, ""); print ($12 + $13) / hz}' "/proc/$1/stat"
}

source "$(dirname "${BASH_SOURCE[0]}")/figures.sh"

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $ROUNDS rounds per figure"

# ---------------------------------------------------------------- container
echo
echo "== container"
IMAGE=$((128 * MiB - 4096)) # four images + 16 KiB header area = 512 MiB exactly
items=()
for i in 1 2 3 4; do
  head -c "$IMAGE" /dev/urandom >"$WORK/image$i"
  items+=("board$i:miner$i:$WORK/image$i")
done
"$BUILD/tests/container_writer/make_container" "$WORK/container.bin" "${items[@]}"
rm -f "$WORK"/image?
timeout 300 "$BUILD/bench/container_bench" "$WORK/container.bin" board4 miner4 $((ROUNDS + 2)) \
  | tee "$WORK/container.txt"
rm -f "$WORK/container.bin"
r=$(sed -n 's/.* = \([0-9.]*\) (target.*/\1/p' "$WORK/container.txt")
echo "FIGURE container verify+extract / crc32+read = $r (target <= 1.2: $(verdict "$r" 1.2))"

# ---------------------------------------------------------------- upload
echo
echo "== upload (256 MiB)"
cat >"$WORK/upload.json" <<'EOF'
{ "miners": [
  { "address": "127.62.0.1" },
  { "address": "127.62.0.2", "auth": "none" } ] }
EOF
start_miners "$WORK/upload.json" upload
FW=$WORK/firmware.bin
{ printf '\xab'; head -c $((256 * MiB - 1)) /dev/urandom; } >"$FW"
"$BUILD/tests/container_writer/make_container" "$WORK/firmware-pack.bin" "CB1:Fake S1:$FW"
boundary=$("$BUILD/bench/upload_bench" form "$FW" "$WORK/form.bin" | field boundary)
echo "firmware $(stat -c %s "$FW") bytes, form $(stat -c %s "$WORK/form.bin") bytes," \
  "container $(stat -c %s "$WORK/firmware-pack.bin") bytes"
curl_upload() {
  curl -sS -o /dev/null --max-time 180 -H 'Expect:' \
    -H "Content-Type: multipart/form-data; boundary=$boundary" \
    --data-binary @"$WORK/form.bin" http://127.62.0.2/cgi-bin/upgrade.cgi
}
: >"$WORK/up-norvyn"; : >"$WORK/up-curl"
for round in $(seq 1 "$ROUNDS"); do
  line=$(timeout 400 "$BUILD/bench/upload_bench" upload 127.62.0.1 "$FW")
  t=$(field elapsed_s <<<"$line")
  [[ $(field ok <<<"$line") == 1 ]] || { echo "upload failed: $line"; exit 1; }
  echo "$t" >>"$WORK/up-norvyn"
  start=$(now); curl_upload; curl_upload; c=$(elapsed "$start")
  echo "$c" >>"$WORK/up-curl"
  echo "  round $round: norvyn (challenged, form sent twice) $t s, two curl uploads $c s"
done
tn=$(median <"$WORK/up-norvyn"); tc=$(median <"$WORK/up-curl")
r=$(ratio "$tn" "$tc")
echo "FIGURE upload time: norvyn median $tn s / 2x curl --data-binary median $tc s = $r" \
  "(target <= 1.15: $(verdict "$r" 1.15))"
for kind in plain container; do
  f=$FW; [[ $kind == container ]] && f=$WORK/firmware-pack.bin
  line=$(timeout 400 "$BUILD/bench/upload_bench" upload 127.62.0.1 "$f")
  [[ $(field ok <<<"$line") == 1 ]] || { echo "upload failed: $line"; exit 1; }
  peak=$(field peak_kib <<<"$line")
  r=$(awk -v p="$peak" -v s=$((256 * MiB)) 'BEGIN {printf "%.3f", (p * 1024 - 64 * 1048576) / s}')
  echo "FIGURE upload memory ($kind): (peak RSS $peak KiB - 64 MiB) / image $((256 * MiB)) bytes" \
    "= $r (target <= 1.25: $(verdict "$r" 1.25))"
done
stop_last_miners
rm -f "$FW" "$WORK/firmware-pack.bin" "$WORK/form.bin"

# ---------------------------------------------------------------- on the wire
# The image once on the wire to Debian's lighttpd, ten runs on a machine the
# section loads itself (under half a minute).
echo
timeout 120 "$ROOT/bench/wire.sh" "$BUILD" 10

# ---------------------------------------------------------------- scan
echo
echo "== scan"
cat >"$WORK/scan.json" <<'EOF'
{ "miners": [
  { "first": "127.60.1.1", "last": "127.60.1.254", "delayMs": 50 },
  { "first": "127.60.2.1", "last": "127.60.2.54", "delayMs": 50 },
  { "address": "127.60.3.1", "auth": "none", "delayMs": 50 } ] }
EOF
start_miners "$WORK/scan.json" scan
# What one 50 ms exchange really takes with these fake miners on this
# machine right now (curl's own transfer time, sequential): the floor under
# the ideal schedules below.
for _ in $(seq 1 15); do
  curl -s -o /dev/null --max-time 10 -w '%{time_total}\n' http://127.60.3.1/cgi-bin/miner_type.cgi
done >"$WORK/exchange"
ex=$(median <"$WORK/exchange")
echo "one exchange with a 50 ms fake miner (curl, median of 15): $ex s;" \
  "floor schedules: 254 miners $(awk -v e="$ex" 'BEGIN {printf "%.3f", 6 * 6 * e}') s," \
  "54 miners $(awk -v e="$ex" 'BEGIN {printf "%.3f", 2 * 6 * e}') s"
ideal254=$(awk 'BEGIN {printf "%.3f", (int((254 + 49) / 50)) * 6 * 0.05}')
ideal54=$(awk 'BEGIN {printf "%.3f", (int((54 + 49) / 50)) * 6 * 0.05}')
: >"$WORK/scan-full"; : >"$WORK/scan-script"; : >"$WORK/scan-dead"; : >"$WORK/scan-cpu"
# The shell baseline: 50 curl processes at a time, the same three queries
# per address. It is CPU-bound here (every curl start costs tens of ms of
# CPU), so it is cut off at 90 s; then its time is a lower bound.
script="timeout 90 bash -c 'seq 1 254 | xargs -P 50 -I{} sh -c \"for q in get_system_info get_miner_conf pool_protect; do curl -s -o /dev/null --max-time 10 --digest -u root:wuzo http://127.60.1.{}/cgi-bin/\\\$q.cgi; done\"'"
scale=()
for n in $(seq 0 255); do scale+=("127.61.$n.1~127.61.$n.254"); done
NORVYN_BUILD_DIR=$BUILD NORVYN_SCAN_FULL="127.60.1.1~127.60.1.254" \
  NORVYN_SCAN_DEAD="127.60.2.1~127.60.2.254" NORVYN_SCAN_SCALE="${scale[*]}" \
  NORVYN_SCAN_SCRIPT="$script" \
  timeout 420 xvfb-run -a -s "-screen 0 1280x720x24" node "$ROOT/bench/scan.mjs" "$ROUNDS" \
  >"$WORK/scan.txt"
for round in $(seq 1 "$ROUNDS"); do
  full=$(grep "^full round=$round " "$WORK/scan.txt")
  dead=$(grep "^dead round=$round " "$WORK/scan.txt")
  s=$(grep "^script round=$round " "$WORK/scan.txt")
  [[ $(field found <<<"$full") == 254 ]] || { echo "scan found the wrong count: $full"; exit 1; }
  [[ $(field found <<<"$dead") == 54 ]] || { echo "scan found the wrong count: $dead"; exit 1; }
  field elapsed_s <<<"$full" >>"$WORK/scan-full"
  field cpu_ms_per_address <<<"$full" >>"$WORK/scan-cpu"
  field elapsed_s <<<"$s" >>"$WORK/scan-script"
  field elapsed_s <<<"$dead" >>"$WORK/scan-dead"
  cut=''; [[ $(field cut_off <<<"$s") == 1 ]] && cut=' (cut off at 90 s)'
  echo "  round $round: 254 miners $(field elapsed_s <<<"$full") s" \
    "(norvyn cpu user $(field user_s <<<"$full") s + sys $(field sys_s <<<"$full") s," \
    "threads $(field threads_before <<<"$full") idle, $(field peak_threads <<<"$full") peak;" \
    "browser cpu $(field browser_cpu_s <<<"$full") s);" \
    "script $(field elapsed_s <<<"$s") s$cut; 200 dead + 54 miners $(field elapsed_s <<<"$dead") s"
done
tf=$(median <"$WORK/scan-full"); ts=$(median <"$WORK/scan-script"); td=$(median <"$WORK/scan-dead")
r=$(ratio "$tf" "$ideal254")
echo "FIGURE scan overhead (real program and window, Scan click to final count):" \
  "median $tf s / ideal ceil(254/50)x6x50ms = $ideal254 s = $r (target <= 1.10: $(verdict "$r" 1.10))"
r=$(ratio "$tf" "$ts")
echo "FIGURE scan vs script: median $tf s / xargs -P 50 curl --digest (3 queries) median $ts s" \
  "= $r (target < 1.0: $(verdict "$r" 0.9999))"
r=$(ratio "$td" "$ideal54")
echo "FIGURE scan with dead addresses: median $td s / ideal ceil(54/50)x6x50ms = $ideal54 s = $r" \
  "(target <= 1.10: $(verdict "$r" 1.10))"
# What of that is norvyn's own: the same scan handler driven without a
# browser, by a page stand-in that answers every push at once.
: >"$WORK/handler-full"
for _ in $(seq 1 "$ROUNDS"); do
  line=$(timeout 120 "$BUILD/bench/scan_bench" "127.60.1.1~127.60.1.254")
  [[ $(field found <<<"$line") == 254 ]] || { echo "scan found the wrong count: $line"; exit 1; }
  field elapsed_s <<<"$line" >>"$WORK/handler-full"
done
th=$(median <"$WORK/handler-full")
echo "  the scan handler alone (no browser; pushes answered at once): median $th s / ideal" \
  "$ideal254 s = $(ratio "$th" "$ideal254")"
c=$(median <"$WORK/scan-cpu")
echo "FIGURE scan CPU (254 answering miners): median $c ms of norvyn's user + sys per probed address" \
  "(target <= 1 ms: $(verdict "$c" 1))"
stop_last_miners

scale=$(grep '^scale ' "$WORK/scan.txt")
echo "  $scale"
th=$(field peak_threads <<<"$scale"); idle=$(field threads_before <<<"$scale")
echo "FIGURE scan at scale: $(field addresses <<<"$scale") refusing addresses (256 entries, found" \
  "$(field found <<<"$scale")) in $(field elapsed_s <<<"$scale") s; peak threads $th, $idle before" \
  "the scan (target <= 50 probes + a fixed few: $(verdict "$((th - idle))" 51)); peak RSS" \
  "$(field peak_rss_kib <<<"$scale") KiB, RSS at 10/50/90 % of the run" \
  "$(field rss_kib_at_10_50_90 <<<"$scale") KiB; CPU $(field cpu_ms_per_address <<<"$scale") ms" \
  "per probed address"

# ---------------------------------------------------------------- farm scan
echo
echo "== scan of a farm (5080 miners answering at once, 20 blocks)"
echo '{ "miners": [ { "first": "127.63.0.1", "last": "127.63.19.254" } ] }' >"$WORK/farm.json"
start_miners "$WORK/farm.json" farm
farm=()
for n in $(seq 0 19); do farm+=("127.63.$n.1~127.63.$n.254"); done
NORVYN_BUILD_DIR=$BUILD NORVYN_SCAN_FULL="${farm[*]}" NORVYN_SCAN_DEAD="127.63.30.1~127.63.30.2" \
  NORVYN_SCAN_SCRIPT=true NORVYN_SCAN_PEERS="${MINER_PIDS[-1]}" timeout 300 \
  xvfb-run -a -s "-screen 0 1280x720x24" node "$ROOT/bench/scan.mjs" "$ROUNDS" >"$WORK/farm.txt"
: >"$WORK/farm-window"; : >"$WORK/farm-handler"
for round in $(seq 1 "$ROUNDS"); do
  line=$(grep "^full round=$round " "$WORK/farm.txt")
  [[ $(field found <<<"$line") == 5080 ]] || { echo "farm scan found the wrong count: $line"; exit 1; }
  field elapsed_s <<<"$line" >>"$WORK/farm-window"
  echo "  through the window, round $round: $(field elapsed_s <<<"$line") s; CPU s: norvyn" \
    "$(awk -v u="$(field user_s <<<"$line")" -v s="$(field sys_s <<<"$line")" 'BEGIN {print u+s}')," \
    "browser $(field browser_cpu_s <<<"$line") ($(field browser_cpu_by_kind <<<"$line"))," \
    "fake miners $(field peers_cpu_s <<<"$line")"
  before=$(cpu_seconds "${MINER_PIDS[-1]}")
  line=$(timeout 120 "$BUILD/bench/scan_bench" "${farm[@]}")
  [[ $(field found <<<"$line") == 5080 ]] || { echo "farm scan found the wrong count: $line"; exit 1; }
  field elapsed_s <<<"$line" >>"$WORK/farm-handler"
  echo "  the handler alone, round $round: $(field elapsed_s <<<"$line") s; CPU s: norvyn" \
    "$(field cpu_s <<<"$line"), fake miners" \
    "$(awk -v a="$before" -v b="$(cpu_seconds "${MINER_PIDS[-1]}")" 'BEGIN {print b-a}')"
done
echo "  ($(nproc) cores: a scan that keeps them all busy uses $(nproc) CPU seconds per second)"
tw=$(median <"$WORK/farm-window"); th=$(median <"$WORK/farm-handler")
r=$(ratio "$tw" "$th")
echo "FIGURE farm scan: Scan click to final count through the window, median $tw s / the scan" \
  "handler alone on the same farm, median $th s = $r (target <= 1.5: $(verdict "$r" 1.5))"
stop_last_miners

# 65,024 miners (256 blocks) answering at once, one scan through the window.
# A process may hold 20,000 sockets here, so four fake miners share them.
echo
echo "== scan of a farm of 65024 miners (256 blocks, four fake miner processes)"
for k in 0 1 2 3; do
  echo "{ \"miners\": [ { \"first\": \"127.64.$((k * 64)).1\"," \
    "\"last\": \"127.64.$((k * 64 + 63)).254\" } ] }" >"$WORK/farm65-$k.json"
  start_miners "$WORK/farm65-$k.json" "farm65-$k"
done
big=()
for n in $(seq 0 255); do big+=("127.64.$n.1~127.64.$n.254"); done
NORVYN_BUILD_DIR=$BUILD NORVYN_SCAN_FULL="127.64.0.1~127.64.0.2" NORVYN_SCAN_DEAD="127.61.0.1~127.61.0.2" \
  NORVYN_SCAN_SCALE="${big[*]}" NORVYN_SCAN_SCRIPT=true timeout 400 \
  xvfb-run -a -s "-screen 0 1280x720x24" node "$ROOT/bench/scan.mjs" 1 >"$WORK/farm65.txt"
line=$(grep "^scale " "$WORK/farm65.txt")
echo "FIGURE farm of 65024 miners: scan completes, found $(field found <<<"$line") in" \
  "$(field elapsed_s <<<"$line") s (Scan click to final count); norvyn peak RSS" \
  "$(field peak_rss_kib <<<"$line") KiB; page heap with the rows in $(field page_heap_mib <<<"$line")" \
  "MiB (target <= 400: $(verdict "$(field page_heap_mib <<<"$line")" 400)); sort, tick all and" \
  "reaching the last row: the miner table section's 65024 rows"
for _ in 0 1 2 3; do stop_last_miners; done

# ---------------------------------------------------------------- start-up
echo
echo "== start-up"
NORVYN_BUILD_DIR=$BUILD timeout 240 xvfb-run -a node "$ROOT/bench/startup.mjs" "$ROUNDS" \
  | tee "$WORK/startup.txt"
line=$(grep '^startup:' "$WORK/startup.txt")
r=$(field ratio <<<"$line")
echo "FIGURE start-up: exec to upgrade view mounted, median $(field norvyn_s <<<"$line") s /" \
  "bare Chromium, same flags, same page from a static server, median $(field bare_s <<<"$line") s" \
  "= $r (target <= 1.3: $(verdict "$r" 1.3))"

# ---------------------------------------------------------------- miner table
echo
echo "== miner table (5080 and 65024 miners found by a scan through the window, clicked with real input)"
NORVYN_BUILD_DIR=$BUILD timeout 900 xvfb-run -a -s "-screen 0 1280x720x24" \
  node "$ROOT/bench/table.mjs" "$ROUNDS" 5080 65024 | tee "$WORK/table.txt"
t5=$(grep '^table rows=5080 ' "$WORK/table.txt"); t65=$(grep '^table rows=65024 ' "$WORK/table.txt")
echo "  a frame with nothing to do takes $(field idle_frame_ms <<<"$t5") ms here: every" \
  "'until the next frame' time includes that wait"
echo "  range cards in the side panel: $(field range_cards <<<"$t5") with 5080 rows," \
  "$(field range_cards <<<"$t65") with 65024"
for rows in 5080 65024; do
  t=$(grep "^table rows=$rows " "$WORK/table.txt")
  for k in sort_frame_ms tick_all_frame_ms; do
    v=$(field $k <<<"$t")
    echo "FIGURE table $rows rows, $k (click to the next painted frame, median) = $v" \
      "(target <= 100: $(verdict "$v" 100))"
  done
  v=$(field type_work_ms <<<"$t")
  echo "FIGURE table $rows rows, one character typed into the start address: work $v ms, next" \
    "frame $(field type_frame_ms <<<"$t") ms (target <= 16: $(verdict "$v" 16))"
  v=$(field heap_mib <<<"$t")
  echo "FIGURE table $rows rows, page heap after GC = $v MiB (target <= 100: $(verdict "$v" 100))"
done
v=$(field scroll_1000_frame_ms <<<"$t5")
echo "FIGURE table 5080 rows, scroll_1000_frame_ms (scroll to the next painted frame, median) = $v" \
  "(target <= 50: $(verdict "$v" 50))"
v=$(field dom_nodes <<<"$t5")
echo "FIGURE table 5080 rows, DOM nodes = $v (target <= 5000: $(verdict "$v" 5000))"
for k in sort_frame_max_ms tick_all_frame_max_ms; do
  v=$(field $k <<<"$t65")
  echo "FIGURE table 65024 rows, $k (slowest click) = $v (target <= 300: $(verdict "$v" 300))"
done
echo "  last row of 65024 reached by scrolling: $(field last_row_reached <<<"$t65")"
v=$(field outcome_work_ms <<<"$t65")
echo "FIGURE table 65024 rows, a batch of 1000 miners' outcomes ($(field outcome_pushes <<<"$t65")" \
  "pushes): page work per push median $v ms, p99 $(field outcome_work_p99_ms <<<"$t65") ms, max" \
  "$(field outcome_work_max_ms <<<"$t65") ms (target <= 2: $(verdict "$v" 2))"

# ---------------------------------------------------------------- silent addresses
# A /20 where all but the miners' addresses drop SYNs, in a network namespace
# of the section's own; the /16 runs alone: bench/silent.sh BUILD 1 --farm.
echo
timeout 400 "$ROOT/bench/silent.sh" "$BUILD" "$ROUNDS"

# ---------------------------------------------------------------- segment
# A /20 on an Ethernet segment of its own, where empty addresses answer not
# even ARP; the /16 runs alone: bench/segment.sh BUILD 1 --farm.
echo
timeout 400 "$ROOT/bench/segment.sh" "$BUILD" "$ROUNDS"

# ---------------------------------------------------------------- norvyn-cli
echo
timeout 540 "$ROOT/bench/cli.sh" "$BUILD" "$ROUNDS"

echo
echo "done; figures are medians of $ROUNDS rounds on a shared machine (noisy)"
