#!/usr/bin/env python3
"""A relay that puts a Modbus RTU master on a line shaped like real hardware.

The slave side is a serial device or pseudo-terminal (--slave PATH, e.g. the
path libmodbus's RTU server or mbsim prints). The master side is a new
pseudo-terminal, whose path is printed on standard output (the line a master
opens), or with --tcp a listening socket on 127.0.0.1, whose port is printed
(a serial device server, tcp://127.0.0.1:PORT). Then a blank line: ready.

Every byte crosses the relay's own wire at --baud (--bits bits a character,
11 for 8E1): a request reaches the slave once it would have crossed the
wire, and an answer's bytes leave the slave's side one character time apart.
The shapes then act on the answer, as the parts of a real line do:

  --usb-latency MS   a USB-serial adapter: what has crossed the wire goes to
                     the master when the adapter's latency timer fires (every
                     MS ms) or as soon as 62 bytes are gathered, as FTDI's
                     chips do (16 ms is their driver's default)
  --late MS          the slave begins its answer MS ms late
  --gap-chars N      the slave leaves N character times between the bytes of
  --gap-ms MS        its answer (or MS ms), on top of each byte's own time
  --segments K       a device server (--tcp) sends each answer in K TCP
  --segment-gap MS   segments, MS ms apart (each once its bytes have arrived)
  --nagle            the device server leaves Nagle's algorithm on (its later
                     segments wait for the master's acknowledgement)
  --stray-before N   N noise bytes before an answer, --stray-after N after it
  --flip             one byte inside the answer is inverted
  --every N          noise (stray bytes, flip) on every N-th answer (default 1)
  --echo             the master hears its own request first (a half-duplex
                     adapter that echoes)

--log FILE takes the closing count instead of standard error.

Plain os, pty, termios, select and socket calls, no Modbus knowledge beyond
"a burst of bytes from the slave is an answer". Stops on SIGTERM or SIGINT
and prints the answers relayed and the noise made on standard error.
"""

import argparse
import os
import pty
import select
import signal
import socket
import sys
import termios
import time
import tty

FTDI_PACKET = 62  # data bytes of one 64-byte USB packet (2 are modem status)
NOISE = 0xA5  # a byte that is no station of the tests


class Stopped(Exception):
    """SIGTERM or SIGINT came."""


def raw_fd(fd):
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def open_master_pty():
    """The pty a master opens: our end, and a held slave end so the line
    stays up while masters come and go."""
    ours, theirs = pty.openpty()
    raw_fd(ours)
    raw_fd(theirs)
    os.set_blocking(ours, False)
    return ours, theirs, os.ttyname(theirs)


class Relay:
    def __init__(self, args):
        self.a = args
        self.char_s = args.bits / args.baud if args.baud > 0 else 0.0
        self.gap_s = args.gap_ms / 1000.0 + args.gap_chars * self.char_s
        self.slave = os.open(args.slave, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        raw_fd(self.slave)
        self.listener = None
        self.conn = None
        self.master = None
        self.hold = None
        if args.tcp:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind(("127.0.0.1", args.port))
            self.listener.listen(4)
            self.where = str(self.listener.getsockname()[1])
        else:
            self.master, self.hold, self.where = open_master_pty()
        self.to_slave = []  # (time, bytes)
        self.to_master = []  # (time, bytes, whole segment)
        self.wire_free = 0.0  # when the wire from the slave is free again
        self.answers = 0
        self.noisy = 0
        self.usb_buffer = bytearray()
        self.usb_phase = time.monotonic()
        self.usb_pending = []  # (time on the wire, byte) not yet in the adapter's buffer

    # -- the master's side -------------------------------------------------

    def master_fd(self):
        if self.conn is not None:
            return self.conn.fileno()
        return self.master

    def send_master(self, data):
        fd = self.master_fd()
        if fd is None:
            return
        try:
            if self.conn is not None:
                self.conn.sendall(data)
            else:
                os.write(fd, data)
        except (BlockingIOError, BrokenPipeError, ConnectionError, OSError):
            pass

    def accept(self):
        conn, _ = self.listener.accept()
        if self.conn is not None:
            self.conn.close()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 0 if self.a.nagle else 1)
        self.conn = conn

    def from_master(self):
        try:
            data = self.conn.recv(4096) if self.conn is not None else os.read(self.master, 4096)
        except (BlockingIOError, OSError):
            return
        if not data:
            if self.conn is not None:
                self.conn.close()
                self.conn = None
            return
        arrives = time.monotonic() + len(data) * self.char_s
        self.to_slave.append((arrives, data))
        if self.a.echo:
            self.to_master.append((arrives, data, True))

    # -- the slave's side --------------------------------------------------

    def shape_noise(self, data):
        self.answers += 1
        if self.answers % self.a.every != 0:
            return data
        if not (self.a.stray_before or self.a.stray_after or self.a.flip):
            return data
        self.noisy += 1
        data = bytearray(data)
        if self.a.flip and len(data) > 3:
            data[len(data) // 2] ^= 0xFF
        return bytes([NOISE] * self.a.stray_before) + bytes(data) + bytes([NOISE] * self.a.stray_after)

    def from_slave(self):
        try:
            data = os.read(self.slave, 4096)
        except (BlockingIOError, OSError):
            return
        if not data:
            return
        data = self.shape_noise(data)
        now = time.monotonic()
        t = max(now + self.a.late / 1000.0, self.wire_free)
        times = []
        for i in range(len(data)):
            t += self.char_s + (self.gap_s if i > 0 else 0.0)
            times.append(t)
        self.wire_free = t
        if self.a.usb_latency > 0:
            self.usb_pending.extend(zip(times, data))
        elif self.a.segments > 1:
            self.segment(data, times)
        else:
            self.to_master.extend((at, bytes([b]), False) for at, b in zip(times, data))

    def segment(self, data, times):
        k = min(self.a.segments, len(data))
        size = (len(data) + k - 1) // k
        sent = 0.0
        for start in range(0, len(data), size):
            end = min(start + size, len(data))
            sent = max(times[end - 1], sent + self.a.segment_gap / 1000.0 if start > 0 else 0.0)
            self.to_master.append((sent, data[start:end], True))

    # -- the USB adapter ---------------------------------------------------

    def usb_step(self, now):
        """Moves what has crossed the wire into the adapter's buffer; sends a
        packet when it is full or the latency timer fires."""
        latency = self.a.usb_latency / 1000.0
        while self.usb_pending and self.usb_pending[0][0] <= now:
            self.usb_buffer.append(self.usb_pending.pop(0)[1])
            if len(self.usb_buffer) >= FTDI_PACKET:
                self.send_master(bytes(self.usb_buffer))
                self.usb_buffer.clear()
                self.usb_phase = now
        if now - self.usb_phase >= latency:
            if self.usb_buffer:
                self.send_master(bytes(self.usb_buffer))
                self.usb_buffer.clear()
            self.usb_phase += latency * int((now - self.usb_phase) / latency)

    def next_usb_event(self):
        latency = self.a.usb_latency / 1000.0
        t = self.usb_phase + latency
        if self.usb_pending:
            t = min(t, self.usb_pending[0][0])
        return t

    # -- the loop ----------------------------------------------------------

    def deliver(self, now):
        while self.to_slave and self.to_slave[0][0] <= now:
            try:
                os.write(self.slave, self.to_slave.pop(0)[1])
            except OSError:
                pass
        out = bytearray()
        while self.to_master and self.to_master[0][0] <= now:
            _, data, whole = self.to_master.pop(0)
            if whole:  # a segment (or an echo) goes as it is
                if out:
                    self.send_master(bytes(out))
                    out.clear()
                self.send_master(data)
            else:
                out.extend(data)
        if out:
            self.send_master(bytes(out))
        if self.a.usb_latency > 0:
            self.usb_step(now)

    def wait_s(self, now):
        due = [q[0][0] for q in (self.to_slave, self.to_master) if q]
        if self.a.usb_latency > 0 and (self.usb_pending or self.usb_buffer):
            due.append(self.next_usb_event())
        if not due:
            return None
        return max(0.0, min(due) - now)

    def run(self):
        while True:
            now = time.monotonic()
            self.deliver(now)
            fds = [self.slave]
            fd = self.master_fd()
            if fd is not None:
                fds.append(fd)
            if self.listener is not None:
                fds.append(self.listener.fileno())
            wait = self.wait_s(time.monotonic())
            ready, _, _ = select.select(fds, [], [], 0.5 if wait is None else wait)
            if self.listener is not None and self.listener.fileno() in ready:
                self.accept()
            if fd is not None and fd in ready:
                self.from_master()
            if self.slave in ready:
                self.from_slave()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--slave", required=True, help="the slave's serial device or pseudo-terminal")
    p.add_argument("--tcp", action="store_true", help="a device server on 127.0.0.1 instead of a pty")
    p.add_argument("--port", type=int, default=0, help="--tcp: the port to listen on (default: any free)")
    p.add_argument("--baud", type=int, default=9600)
    p.add_argument("--bits", type=int, default=11, help="bits a character on the wire (default 11, 8E1)")
    p.add_argument("--usb-latency", type=float, default=0.0, metavar="MS")
    p.add_argument("--late", type=float, default=0.0, metavar="MS")
    p.add_argument("--gap-chars", type=float, default=0.0, metavar="N")
    p.add_argument("--gap-ms", type=float, default=0.0, metavar="MS")
    p.add_argument("--segments", type=int, default=1, metavar="K")
    p.add_argument("--segment-gap", type=float, default=0.0, metavar="MS")
    p.add_argument("--nagle", action="store_true")
    p.add_argument("--stray-before", type=int, default=0, metavar="N")
    p.add_argument("--stray-after", type=int, default=0, metavar="N")
    p.add_argument("--flip", action="store_true")
    p.add_argument("--every", type=int, default=1, metavar="N")
    p.add_argument("--echo", action="store_true")
    p.add_argument("--log", help="where the closing count goes (default: standard error)")
    args = p.parse_args()
    if args.every < 1 or args.segments < 1:
        p.error("--every and --segments take 1 or more")
    if args.segments > 1 and not args.tcp:
        p.error("--segments needs --tcp")

    relay = Relay(args)

    def on_signal(_signum, _frame):
        raise Stopped()  # out of the wait at once

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    # One write: the reader may close the pipe as soon as it has the line.
    try:
        sys.stdout.write(relay.where + "\n\n")
        sys.stdout.flush()
    except BrokenPipeError:
        pass
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())  # nothing later may die of the closed pipe
    try:
        relay.run()
    except Stopped:
        pass
    summary = "line_relay: %d answers relayed, %d with noise\n" % (relay.answers, relay.noisy)
    if args.log:
        with open(args.log, "a") as log:
            log.write(summary)
    else:
        sys.stderr.write(summary)


if __name__ == "__main__":
    main()
