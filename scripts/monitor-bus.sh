#!/usr/bin/env bash
# mbhost monitor on a bus that another master drives: libmodbus's master
# (tests/tools/modbus_poller) polls mbsim's stations 1, 2 and 3 through the
# tee of tests/tools/line_tee.py, with faults injected by mbsim, while
# mbhost monitor listens on the tee's third end. Compares every exchange the
# monitor shows with the master's own log, and the monitor's per-station
# statistics with the counts of that log.
#
#   bash scripts/monitor-bus.sh [SECONDS] [BAUD...]     (default 60 s, 9600 and 115200)
#
# Exit status 0 when every run matched. Needs a build in build/release
# (cmake --build build/release --target mbhost mbsim modbus_poller).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bauds=("$@")
[ ${#bauds[@]} -gt 0 ] || bauds=(9600 115200)
build=build/release
dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$dir"' EXIT
status=0

for baud in "${bauds[@]}"; do
  python3 tests/tools/line_tee.py >"$dir/tee.txt" &
  tee_pid=$!
  for _ in $(seq 50); do [ "$(wc -l <"$dir/tee.txt")" -ge 3 ] && break; sleep 0.1; done
  mapfile -t ends <"$dir/tee.txt"
  "$build/sim/mbsim" --device "${ends[1]}" --station 1,2,3 --init index --pace --baud "$baud" \
    --fault crc:every=7 --fault exception:every=11:2 --fault silence:every=13 --log "$dir/sim.log" >/dev/null &
  sim_pid=$!
  "$build/host/mbhost" monitor --port "${ends[2]}" --baud "$baud" --parity N >"$dir/monitor.txt" 2>"$dir/monitor.err" &
  monitor_pid=$!
  sleep 0.5
  "$build/tests/tools/modbus_poller" "${ends[0]}" "$baud" 1,2,3 0 200 >"$dir/master.txt" &
  master_pid=$!
  sleep "$seconds"
  kill -TERM "$master_pid"; wait "$master_pid"
  sleep 0.5
  kill -INT "$monitor_pid"; wait "$monitor_pid"
  kill -TERM "$sim_pid"; wait "$sim_pid" || true
  kill -TERM "$tee_pid"; wait "$tee_pid"
  echo "== $baud bit/s, $seconds s: $(tail -1 "$dir/tee.txt")"
  python3 - "$dir/master.txt" "$dir/monitor.txt" <<'PY' || status=1
import re, sys
from collections import Counter, defaultdict
master = [l.strip() for l in open(sys.argv[1]) if l.startswith("@")]
lines = open(sys.argv[2]).read().splitlines()
shown = []
for l in lines:
    m = re.match(r"^\S+ (@\d+ [0-9A-F]{2}) .*? -> (.*)$", l)
    if not m:
        continue
    r = re.sub(r" \([0-9.]+ ms\)$", "", m.group(2))
    r = re.sub(r"^(exception [0-9A-F]{2}) \(.*\)$", r"\1", r)
    r = re.sub(r"^crc-error:.*$", "crc-error", r)
    shown.append(m.group(1) + " -> " + r)
stray = sum(1 for l in lines if l.split(" ", 1)[-1].startswith("stray"))
differ = sum(1 for a, b in zip(master, shown) if a != b) + abs(len(master) - len(shown))
kinds = Counter(re.sub(r"^@\d+ \S+ -> ([a-z-]+).*", r"\1", l) for l in master)
print(f"master {len(master)} exchanges ({dict(kinds)}), monitor {len(shown)}, differing {differ}, stray frames {stray}")
want = defaultdict(Counter)
for l in master:
    st = int(l[1:l.index(" ")]); res = l.split("-> ")[1].split(":")[0].split(" ")[0]
    c = want[st]; c["requests"] += 1
    c["answers"] += res in ("answer", "exception"); c["exceptions"] += res == "exception"
    c["crc-errors"] += res == "crc-error"; c["no-answer"] += res == "no-answer"
got = {}
head = None
for l in lines:
    if l.startswith("station "):
        head = l.split()[1:6]
    elif head and re.match(r"^\d+\s+\d", l):
        f = l.split(); got[int(f[0])] = dict(zip(head, map(int, f[1:6]))); got[int(f[0])]["avg"] = f[6]; got[int(f[0])]["max"] = f[7]
for st in sorted(want):
    w = {k: want[st][k] for k in head}; g = {k: got.get(st, {}).get(k) for k in head}
    print(f"  station {st}: master {w}  monitor {g} avg {got.get(st,{}).get('avg')} ms max {got.get(st,{}).get('max')} ms  {'same' if w == g else 'DIFFER'}")
    differ += w != g
sys.exit(1 if differ or stray else 0)
PY
done
exit $status
