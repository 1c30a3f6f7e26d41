#!/usr/bin/env python3
"""A Modbus RTU slave on pseudo-terminals that spoils a share of its answers.

Independent of mbsim and of the driver: plain os/pty/termios/select calls and
its own framing and CRC. One process serves several lines, each a station 1
of its own on a new pseudo-terminal; the path of each is printed on standard
output, one a line, then a blank line once all are ready.

Data, so that every value a master reports can be checked:
  registers    0-999   live: register a holds (a & 0xFF) << 8 | (n & 0xFF),
                       n the count of requests the line has taken, so a value
                       names its own address and every request changes it;
  registers 1000-1999  stored as written; every write stored is recorded;
  registers 2000-2099  stored, preset to a pattern of their own: a master
                       writes only bit r % 16 of register r, and a write that
                       changes any other bit of it is recorded as a violation.

Faults (--rate, default 0.2, of the requests; one kind drawn per fault):
  stray      1 to 5 noise bytes before the answer
  drop       the request is lost: not executed, no answer
  truncate   the answer loses 1 to 3 bytes at its end
  crc        one CRC byte is wrong
  station    the answer carries station 2 (CRC made for it)
  function   the answer carries another function code of the same length
  exception  exception 06 (busy), the request not executed
  trailing   1 to 5 noise bytes after the answer
  split      the answer in 2 or 3 pieces, 1 to 3 ms apart
  late       the answer 60 to 96 ms after the request (--late-min/--late-max)
The slave takes one request at a time: one that arrives while an answer is
pending waits for it, as a real station's does.

The record (--record FILE), a line each:
  W line start v0 v1 ...   a write stored in registers 1000-1999
  V line reg old new       a write into 2000-2099 that changed another bit
                           than the register's own
  S line requests faults kind=count ...   at exit, per line
Stops on SIGTERM or SIGINT.
"""

import argparse
import os
import random
import select
import signal
import sys
import termios
import time
import tty

LIVE_END = 1000
STORED_END = 2000
PATTERN_START = 2000
PATTERN_END = 2100
KINDS = ("stray", "drop", "truncate", "crc", "station", "function", "exception", "trailing", "split", "late")


def make_crc_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC_TABLE = make_crc_table()


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ b) & 0xFF]
    return crc


def with_crc(body):
    crc = crc16(body)
    return bytes(body) + bytes((crc & 0xFF, crc >> 8))


def pattern(reg):
    """The preset of a pattern register: distinct per register, its own bit clear."""
    return ((reg * 0x9E37 + 0x5A5A) & 0xFFFF) & ~(1 << (reg % 16)) & 0xFFFF


def request_length(buf):
    """Length of the request at the start of buf, 0 if incomplete, -1 if not a request."""
    if len(buf) < 2:
        return 0
    fc = buf[1]
    if fc in (1, 2, 3, 4, 5, 6):
        return 8
    if fc in (15, 16):
        if len(buf) < 7:
            return 0
        return 9 + buf[6]
    return -1


class Line:
    def __init__(self, index, args, rng, record):
        self.index = index
        self.args = args
        self.rng = rng
        self.record = record
        self.master, slave = os.openpty()
        tty.setraw(slave)
        attrs = termios.tcgetattr(slave)
        attrs[0] &= ~(termios.INPCK | termios.ISTRIP)
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.path = os.ttyname(slave)
        self.slave_fd = slave  # kept open so the line stays up between masters
        os.set_blocking(self.master, False)
        self.rx = bytearray()
        self.last_rx = 0.0
        self.inbox = []
        self.out = []  # (due time, bytes), in order
        self.requests = 0
        self.faults = {k: 0 for k in KINDS}
        self.regs = [0] * 65536
        for r in range(PATTERN_START, PATTERN_END):
            self.regs[r] = pattern(r)
        self.coils = [0] * 65536

    # --- receiving ---------------------------------------------------------
    def take_input(self, now):
        try:
            chunk = os.read(self.master, 4096)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            return
        if not chunk:
            return
        if self.rx and now - self.last_rx > 0.02:
            self.rx.clear()  # the rest of a frame cut short: a new one begins
        self.rx += chunk
        self.last_rx = now
        while True:
            n = request_length(self.rx)
            if n == 0:
                break
            if n < 0 or self.rx[0] != 1:
                del self.rx[0]
                continue
            if len(self.rx) < n:
                break
            frame = bytes(self.rx[:n])
            if crc16(frame[:-2]) != frame[-2] | frame[-1] << 8:
                del self.rx[0]
                continue
            del self.rx[:n]
            self.inbox.append(frame)

    # --- serving -------------------------------------------------------------
    def live(self, addr):
        return ((addr & 0xFF) << 8) | (self.requests & 0xFF)

    def read_reg(self, addr):
        return self.live(addr) if addr < LIVE_END else self.regs[addr]

    def store_regs(self, start, values):
        if self.args.ignore_writes:
            return
        for i, v in enumerate(values):
            r = start + i
            if PATTERN_START <= r < PATTERN_END:
                changed = (v ^ self.regs[r]) & ~(1 << (r % 16)) & 0xFFFF
                if changed:
                    self.record.write("V %d %d %d %d\n" % (self.index, r, self.regs[r], v))
            self.regs[r] = v
        if any(LIVE_END <= start + i < STORED_END for i in range(len(values))):
            self.record.write("W %d %d %s\n" % (self.index, start, " ".join(str(v) for v in values)))
        self.record.flush()

    def execute(self, req):
        """The answer to req, executing a write; None for a function we do not serve."""
        fc = req[1]
        if fc in (3, 4):
            start, count = req[2] << 8 | req[3], req[4] << 8 | req[5]
            if count < 1 or count > 125 or start + count > 65536:
                return with_crc(bytes((1, fc | 0x80, 3)))
            body = bytearray((1, fc, 2 * count))
            for a in range(start, start + count):
                v = self.read_reg(a)
                body += bytes((v >> 8, v & 0xFF))
            return with_crc(body)
        if fc in (1, 2):
            start, count = req[2] << 8 | req[3], req[4] << 8 | req[5]
            if count < 1 or count > 2000 or start + count > 65536:
                return with_crc(bytes((1, fc | 0x80, 3)))
            data = bytearray((count + 7) // 8)
            for i in range(count):
                if self.coils[start + i]:
                    data[i // 8] |= 1 << (i % 8)
            return with_crc(bytes((1, fc, len(data))) + data)
        if fc == 6:
            self.store_regs(req[2] << 8 | req[3], [req[4] << 8 | req[5]])
            return with_crc(req[:6])
        if fc == 16:
            start, count = req[2] << 8 | req[3], req[4] << 8 | req[5]
            values = [req[7 + 2 * i] << 8 | req[8 + 2 * i] for i in range(count)]
            self.store_regs(start, values)
            return with_crc(req[:6])
        if fc == 5:
            if not self.args.ignore_writes:
                self.coils[req[2] << 8 | req[3]] = 1 if req[4] == 0xFF else 0
            return with_crc(req[:6])
        if fc == 15:
            start, count = req[2] << 8 | req[3], req[4] << 8 | req[5]
            if not self.args.ignore_writes:
                for i in range(count):
                    self.coils[start + i] = (req[7 + i // 8] >> (i % 8)) & 1
            return with_crc(req[:6])
        return None

    def noise(self, lo, hi):
        return bytes(self.rng.randrange(256) for _ in range(self.rng.randint(lo, hi)))

    def serve(self, req, now):
        self.requests += 1
        kind = None
        if self.rng.random() < self.args.rate:
            kind = self.rng.choice(self.kinds)
            self.faults[kind] += 1
        if kind == "drop":
            return
        if kind == "exception":
            self.out.append((now + self.args.delay, with_crc(bytes((1, req[1] | 0x80, 6)))))
            return
        answer = self.execute(req)
        if answer is None:
            return
        due = now + self.args.delay
        if kind == "stray":
            answer = self.noise(1, 5) + answer
        elif kind == "truncate":
            answer = answer[: -self.rng.randint(1, min(3, len(answer) - 1))]
        elif kind == "crc":
            answer = answer[:-1] + bytes((answer[-1] ^ 0x5A,))
        elif kind == "station":
            answer = with_crc(bytes((2,)) + answer[1:-2])
        elif kind == "function":
            other = {1: 2, 2: 1, 3: 4, 4: 3, 5: 6, 6: 5, 15: 16, 16: 15}[answer[1]]
            answer = with_crc(bytes((answer[0], other)) + answer[2:-2])
        elif kind == "trailing":
            answer = answer + self.noise(1, 5)
        elif kind == "late":
            due = now + self.rng.uniform(self.args.late_min, self.args.late_max) / 1000.0
        if kind == "split":
            cuts = sorted(self.rng.sample(range(1, len(answer)), min(self.rng.randint(1, 2), len(answer) - 1)))
            pieces = [answer[a:b] for a, b in zip([0] + cuts, cuts + [len(answer)])]
            for piece in pieces:
                self.out.append((due, piece))
                due += self.rng.uniform(0.001, 0.003)
            return
        self.out.append((due, answer))

    def step(self, now):
        """Sends what is due; takes the next request once nothing is pending."""
        while self.out and self.out[0][0] <= now:
            _, data = self.out.pop(0)
            try:
                os.write(self.master, data)
            except OSError:
                pass
        if not self.out and self.inbox:
            self.serve(self.inbox.pop(0), now)
            return True
        return False

    def next_due(self):
        return self.out[0][0] if self.out else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lines", type=int, default=1)
    parser.add_argument("--rate", type=float, default=0.2)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--late-min", type=float, default=60.0)
    parser.add_argument("--late-max", type=float, default=96.0)
    parser.add_argument("--delay", type=float, default=0.0, help="turnaround of every answer in ms")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--record", default=os.devnull)
    parser.add_argument("--ignore-writes", action="store_true", help="acknowledge writes without storing them")
    parser.add_argument("--log", default=None, help="accepted for the test harness; nothing is logged")
    args = parser.parse_args()
    args.delay /= 1000.0
    kinds = [k for k in args.kinds.split(",") if k]
    for k in kinds:
        if k not in KINDS:
            parser.error("unknown fault kind %r (kinds: %s)" % (k, ", ".join(KINDS)))

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    record = open(args.record, "w")
    lines = []
    for i in range(args.lines):
        line = Line(i, args, random.Random(args.seed * 1000 + i), record)
        line.kinds = kinds
        lines.append(line)
    # One write, so that a reader that takes only the first line and closes
    # the pipe cannot break a later one.
    sys.stdout.write("".join(line.path + "\n" for line in lines) + "\n")
    sys.stdout.flush()
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())

    by_fd = {line.master: line for line in lines}
    while not stop:
        now = time.monotonic()
        dues = [d for d in (line.next_due() for line in lines) if d is not None]
        timeout = max(0.0, min(dues) - now) if dues else 0.5
        try:
            ready, _, _ = select.select(list(by_fd), [], [], timeout)
        except InterruptedError:
            continue
        now = time.monotonic()
        for fd in ready:
            by_fd[fd].take_input(now)
        for line in lines:
            while line.step(now):
                pass

    for line in lines:
        counts = " ".join("%s=%d" % (k, v) for k, v in line.faults.items())
        record.write("S %d %d %d %s\n" % (line.index, line.requests, sum(line.faults.values()), counts))
    record.close()


if __name__ == "__main__":
    sys.exit(main())
