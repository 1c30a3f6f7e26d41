#!/usr/bin/env bash
# The line-shape table: mbhost with its defaults beside libmodbus's master
# with its defaults (tests/tools/libmodbus_reads.cpp), both reading holding
# registers from libmodbus's RTU server through tests/tools/line_relay.py,
# which shapes the line as a USB-serial adapter, a slow slave, a device
# server's TCP segments or a noisy line does. One row per case: reads that
# returned the right values, and the time per read (failed reads included).
#
#   scripts/line-shapes.sh [--build DIR] [--count N] [--cases REGEX] [--mbhost-args "..."]
#
# --count: reads per case and master (default 500); --cases: only the cases
# whose name matches; --mbhost-args: options added to mbhost's line (e.g.
# "--char-timeout 5" to see the old default). A TCP case gives libmodbus the
# relay through a socat bridge (pty to TCP), as a user of an RTU-only
# master does.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
count=500
cases=.
extra=""
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --mbhost-args) extra=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--count N] [--cases REGEX] [--mbhost-args \"...\"]" >&2; exit 2 ;;
    esac
done
mbhost=$build/host/mbhost
server=$build/tests/tools/modbus_rtu_server
reads=$build/tests/tools/libmodbus_reads
relay=tests/tools/line_relay.py
for f in "$mbhost" "$server" "$reads"; do
    [ -x "$f" ] || { echo "line-shapes: $f is missing: build first" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "line-shapes: socat is missing (apt-get install socat)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits for the first line of a file, and prints it.
first_line() {
    for _ in $(seq 100); do
        if [ -s "$1" ]; then head -1 "$1"; return; fi
        sleep 0.05
    done
    echo "line-shapes: nothing in $1" >&2
    exit 1
}

# A fresh slave and relay for one master: sets $port (what the master opens)
# and $tcp_port (the relay's TCP port, or empty).
start_line() {
    "$server" >"$work/server.out" 2>"$work/server.err" &
    pids+=($!)
    local slave line
    slave=$(first_line "$work/server.out")
    # shellcheck disable=SC2086
    python3 "$relay" --slave "$slave" --baud "$1" $2 >"$work/relay.out" 2>"$work/relay.err" &
    pids+=($!)
    line=$(first_line "$work/relay.out")
    tcp_port=""
    port=$line
    if [[ "$2" == *--tcp* ]]; then
        tcp_port=$line
        port="tcp://127.0.0.1:$line"
    fi
}

stop_line() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
    rm -f "$work/bridge" "$work/server.out" "$work/relay.out"
}

# name | baud | registers | relay options
table="
usb-16ms-9600-10      |9600  |10 |--usb-latency 16
usb-16ms-9600-100     |9600  |100|--usb-latency 16
usb-16ms-19200-100    |19200 |100|--usb-latency 16
usb-16ms-115200-100   |115200|100|--usb-latency 16
usb-8ms-9600-100      |9600  |100|--usb-latency 8
usb-8ms-19200-100     |19200 |100|--usb-latency 8
usb-1ms-115200-100    |115200|100|--usb-latency 1
usb-4ms-9600-100      |9600  |100|--usb-latency 4
gap-5ch-9600-100      |9600  |100|--gap-chars 5
gap-10ch-9600-100     |9600  |100|--gap-chars 10
gap-10ch-19200-100    |19200 |100|--gap-chars 10
gap-6ms-9600-100      |9600  |100|--gap-ms 6
gap-6ms-115200-100    |115200|100|--gap-ms 6
gap-2ch-9600-100      |9600  |100|--gap-chars 2
tcp-2seg-10ms-9600    |9600  |100|--tcp --segments 2 --segment-gap 10
tcp-2seg-50ms-9600    |9600  |100|--tcp --segments 2 --segment-gap 50
tcp-2seg-50ms-115200  |115200|100|--tcp --segments 2 --segment-gap 50
tcp-3seg-10ms-19200   |19200 |100|--tcp --segments 3 --segment-gap 10
tcp-nagle-3seg-9600   |9600  |100|--tcp --nagle --segments 3 --segment-gap 10
tcp-nagle-2seg-19200  |19200 |100|--tcp --nagle --segments 2 --segment-gap 10
stray-before-9600     |9600  |10 |--stray-before 1
stray-after-9600      |9600  |10 |--stray-after 1
flip-every5-9600      |9600  |10 |--flip --every 5
late-400ms-9600-10    |9600  |10 |--late 400
late-20ms-usb4-19200  |19200 |100|--late 20 --usb-latency 4
direct-9600-100       |9600  |100|
direct-115200-100     |115200|100|
"

printf '%-22s %-24s %-24s %s\n' case "mbhost ok / ms per read" "libmodbus ok / ms per read" ratio
while IFS='|' read -r name baud regs opts; do
    name=$(echo "$name" | tr -d ' ')
    [ -n "$name" ] || continue
    echo "$name" | grep -Eq -- "$cases" || continue
    baud=$(echo "$baud" | tr -d ' ')
    regs=$(echo "$regs" | tr -d ' ')
    echo "hr:0 $regs" >"$work/tags.txt"
    # Each master on a line of its own: the answers a failing master leaves
    # on the wire must not reach the next one.
    start_line "$baud" "$opts"
    t0=$(date +%s%N)
    # shellcheck disable=SC2086
    mb=$("$mbhost" --port "$port" --baud "$baud" $extra poll "$work/tags.txt" --interval 0 --count "$count" --json \
        2>/dev/null | grep '"blocks"' | tail -1 |
        sed -E 's/.*"requests":([0-9]+),"failures":([0-9]+),"lastMs":[0-9.]+,"avgMs":([0-9.]+).*/\1 \2 \3/' || true)
    t1=$(date +%s%N)
    stop_line
    start_line "$baud" "$opts"
    if [ -n "$tcp_port" ]; then
        socat "pty,raw,echo=0,link=$work/bridge" "tcp:127.0.0.1:$tcp_port" 2>/dev/null &
        pids+=($!)
        for _ in $(seq 100); do [ -e "$work/bridge" ] && break; sleep 0.05; done
        port=$work/bridge
    fi
    lm=$("$reads" "$port" "$baud" "$count" "$regs" 2>/dev/null || echo "reads 0 ok 0 ms-per-read 0")
    stop_line
    # The time per read is the whole run's (the module's load included, a
    # few ms), as libmodbus_reads counts it.
    read -r _ failures _ <<<"${mb:-0 $count 0}"
    mb_ms=$(awk -v a="$t0" -v b="$t1" -v n="$count" 'BEGIN { printf "%.2f", (b - a) / 1e6 / n }')
    mb_ok=$((count - failures))
    read -r _ _ _ lm_ok _ lm_ms <<<"$lm"
    ratio=$(awk -v a="$mb_ms" -v b="$lm_ms" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-22s %3d%% %8.2f ms          %3d%% %8.2f ms          %s\n' "$name" $((100 * mb_ok / count)) "$mb_ms" \
        $((100 * lm_ok / count)) "$lm_ms" "$ratio"
done <<<"$table"
