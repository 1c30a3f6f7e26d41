#!/usr/bin/env python3
"""A bus of pseudo-terminals for the passive monitor's tests.

Joins two pseudo-terminals as one line, what the master writes on the first
reaching the slave on the second and back, and copies both directions, as
they come, to a third, where a monitor listens as it would on a real RS-485
bus. Prints the three paths (master, slave, monitor), one a line, then runs
until SIGTERM or SIGINT; at exit it prints how many bytes came from the
monitor's end (a passive monitor sends none) and how many the monitor's end
could not take.
"""
import os
import select
import signal
import sys
import tty


def open_end():
    main, sub = os.openpty()
    tty.setraw(sub)
    return main, sub, os.ttyname(sub)


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def main():
    master, slave, monitor = open_end(), open_end(), open_end()
    os.set_blocking(monitor[0], False)
    print(master[2], slave[2], monitor[2], sep="\n", flush=True)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    sent_by_monitor = 0
    dropped = 0
    peer = {master[0]: slave[0], slave[0]: master[0]}
    while not stop:
        try:
            ready, _, _ = select.select([master[0], slave[0], monitor[0]], [], [], 0.2)
        except InterruptedError:
            continue
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except (BlockingIOError, InterruptedError):
                continue
            if fd == monitor[0]:
                sent_by_monitor += len(data)
                continue
            write_all(peer[fd], data)
            try:
                taken = os.write(monitor[0], data)
            except BlockingIOError:
                taken = 0
            dropped += len(data) - taken
    print(f"monitor sent {sent_by_monitor} bytes, {dropped} bytes not taken", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
