#!/usr/bin/env bash
# What one short mbhost run costs beside mbpoll, on the same mbsim
# pseudo-terminal: the CPU time (user + system, start-up and exit included)
# and minor page faults of one `read` against `mbpoll -1`, the median of
# RUNS runs of each taken in turn (default 200; ORDER=abba, the default, swaps
# the two every other round, ORDER=alternate never); the user-space instructions of
# one run of each, counted by callgrind from the first instruction of the
# dynamic loader (when valgrind is installed); and the resident memory
# (VmRSS) of a poll of one register after SETTLE seconds (default 2), mbhost
# poll beside mbpoll's own continuous poll, both at their 1 s rate.
#   bench/startup/measure.sh [BUILD_DIR]    (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
runs=${RUNS:-200}
order=${ORDER:-abba}
case "$order" in abba | alternate) ;; *) echo "measure.sh: ORDER is abba or alternate, not $order" >&2; exit 2 ;; esac
settle=${SETTLE:-2}
mbhost=${MBHOST:-$build/host/mbhost}
mbsim=$build/sim/mbsim
module=$build/libModbusRTU_All.so
for tool in "$mbhost" "$mbsim" "$module"; do
  [ -e "$tool" ] || { echo "measure.sh: $tool is not built" >&2; exit 2; }
done
command -v mbpoll >/dev/null || { echo "measure.sh: mbpoll is not installed (apt-get install mbpoll)" >&2; exit 2; }
work=$(mktemp -d)
sim=
cleanup() {
  [ -z "$sim" ] || kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$mbsim" --baud 9600 --parity E >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do [ -s "$work/sim.log" ] && break; sleep 0.02; done
pty=$(head -n1 "$work/sim.log")
[ -n "$pty" ] || { echo "measure.sh: mbsim did not start" >&2; exit 1; }

ours=("$mbhost" --module "$module" --port "$pty" read hr:0 1)
theirs=(mbpoll -m rtu -a 1 -r 1 -c 1 -1 -b 9600 -P even "$pty")
"${ours[@]}" >/dev/null && "${theirs[@]}" >/dev/null ||
  { echo "measure.sh: a read failed on $pty" >&2; exit 1; }

# CPU (user + system) and minor faults of each run from its own rusage
# (wait4), the two commands in turn, the order swapped every other round
# (ABBA): a run costs more right after one of mbpoll's, whose 20 ms pause
# leaves the processor idle, and in a strict alternation mbhost would always
# be the one to follow it. The median of each.
cpu=$(python3 - "$runs" "$order" "${#ours[@]}" "${ours[@]}" "${theirs[@]}" <<'PY'
import os, statistics, subprocess, sys
runs, order, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
commands = [sys.argv[4:4 + n], sys.argv[4 + n:]]
cpu, faults = [[], []], [[], []]
null = os.open(os.devnull, os.O_WRONLY)
for r in range(runs):
    for i in ((1, 0) if order == "abba" and r % 2 == 1 else (0, 1)):
        command = commands[i]
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, status, usage = os.wait4(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("measure.sh: %s failed" % " ".join(command))
        cpu[i].append((usage.ru_utime + usage.ru_stime) * 1000)
        faults[i].append(usage.ru_minflt)
print(" ".join("%.3f %d" % (statistics.median(cpu[i]), statistics.median(faults[i])) for i in range(2)))
PY
)
read -r our_ms our_faults their_ms their_faults <<<"$cpu"

# User-space instructions of one run, loader included.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.log"
  awk '/^(summary|totals):/ { v = $2 } END { print v }' "$work/cg.out"
}

# VmRSS in kB of a continuous poll after SETTLE seconds.
resident() {
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$settle"
  local kb
  kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "${kb:-0}"
}
echo "hr:0 1" >"$work/tags.txt"
our_rss=$(resident "$mbhost" --module "$module" --port "$pty" poll "$work/tags.txt")
their_rss=$(resident mbpoll -m rtu -a 1 -r 1 -c 1 -b 9600 -P even "$pty")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf '%-34s %12s %12s %7s\n' "one read, median of $runs ($order)" mbhost mbpoll ratio
printf '%-34s %12s %12s %7s\n' "CPU ms (user + system)" "$our_ms" "$their_ms" "$(ratio "$our_ms" "$their_ms")"
printf '%-34s %12s %12s %7s\n' "minor page faults" "$our_faults" "$their_faults" "$(ratio "$our_faults" "$their_faults")"
if command -v valgrind >/dev/null; then
  our_ir=$(instructions "${ours[@]}")
  their_ir=$(instructions "${theirs[@]}")
  printf '%-34s %12s %12s %7s\n' "instructions (user, callgrind)" "$our_ir" "$their_ir" "$(ratio "$our_ir" "$their_ir")"
fi
printf '%-34s %12s %12s %7s\n' "VmRSS kB, polling one register" "$our_rss" "$their_rss" "$(ratio "$our_rss" "$their_rss")"
