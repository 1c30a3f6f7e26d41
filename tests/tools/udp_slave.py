#!/usr/bin/env python3
"""A Modbus RTU slave over UDP: one RTU frame a datagram, as a serial device
server in UDP mode forwards them (no Modbus/TCP header, the CRC kept).

Listens on 127.0.0.1 (--port, default a port the system picks) and prints
the port on standard output: the line is udp://127.0.0.1:PORT. Holding
register i holds i and input register i holds i ^ 0xFFFF (as mbsim's
--init index) until written; functions 3, 4, 6 and 16 of --station (default
1), exception 1 for any other function, 2 past the 10000 registers. A
request with a bad CRC or for another station gets no answer.

  --drop N    no answer to every N-th request (a datagram lost)
  --split     each answer in two datagrams: the station byte, then the rest

--log FILE gets one "rx" line a request. Stops on SIGTERM or SIGINT.
"""

import argparse
import signal
import socket
import struct
import sys

REGISTERS = 10000


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack("<H", crc)


def exception(station, function, code):
    return bytes([station, function | 0x80, code])


def answer(frame, holding):
    station, function = frame[0], frame[1]
    if function in (3, 4):
        start, count = struct.unpack(">HH", frame[2:6])
        if count < 1 or count > 125 or start + count > REGISTERS:
            return exception(station, function, 2)
        if function == 3:
            values = holding[start:start + count]
        else:
            values = [i ^ 0xFFFF for i in range(start, start + count)]
        return bytes([station, function, 2 * count]) + struct.pack(">%dH" % count, *values)
    if function == 6:
        address, value = struct.unpack(">HH", frame[2:6])
        if address >= REGISTERS:
            return exception(station, function, 2)
        holding[address] = value
        return frame[:6]
    if function == 16:
        start, count = struct.unpack(">HH", frame[2:6])
        if count < 1 or start + count > REGISTERS or len(frame) < 7 + 2 * count:
            return exception(station, function, 2)
        holding[start:start + count] = struct.unpack(">%dH" % count, frame[7:7 + 2 * count])
        return frame[:6]
    return exception(station, function, 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--station", type=int, default=1)
    parser.add_argument("--drop", type=int, default=0)
    parser.add_argument("--split", action="store_true")
    parser.add_argument("--log")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    log = open(args.log, "a", buffering=1) if args.log else None
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    print(sock.getsockname()[1], flush=True)
    holding = list(range(REGISTERS))
    requests = 0
    while True:
        frame, peer = sock.recvfrom(512)
        if len(frame) < 4 or crc16(frame[:-2]) != frame[-2:] or frame[0] != args.station:
            continue
        requests += 1
        if log:
            log.write("udp rx " + frame.hex(" ") + "\n")
        if args.drop and requests % args.drop == 0:
            continue
        body = answer(frame[:-2], holding)
        reply = body + crc16(body)
        if args.split:
            sock.sendto(reply[:1], peer)
            sock.sendto(reply[1:], peer)
        else:
            sock.sendto(reply, peer)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
