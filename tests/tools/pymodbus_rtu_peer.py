#!/usr/bin/python3
"""pymodbus's Modbus RTU server, a peer we did not write, on a pseudo-terminal.

socat makes a pair of linked pseudo-terminals; pymodbus's serial server (the
distribution's python3-pymodbus) serves station 1 on one end and the path of
the other end, for the master, is printed on standard output once the server
is up. Holding registers hold their address plus one (pymodbus 3.0 reads
block cell a + 1 for address a); the identification
objects are VendorName PeerVendor, ProductCode PC42, MajorMinorRevision 3.1,
ProductName PeerProduct. SIGTERM ends it and socat with it. --log is taken
and ignored, for the tests' process helper that passes it to mbsim.
"""
import argparse
import asyncio
import ctypes
import logging
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer

PR_SET_PDEATHSIG = 1


def die_with_parent():
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.parse_args()
    die_with_parent()
    logging.disable(logging.CRITICAL)  # its exception answers are no errors here
    where = tempfile.mkdtemp()
    server_end, master_end = where + "/server", where + "/master"
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + server_end, "pty,raw,echo=0,link=" + master_end],
                             stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)

    def stop(*_):
        socat.terminate()
        shutil.rmtree(where, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    for _ in range(200):
        if os.path.exists(server_end) and os.path.exists(master_end):
            break
        time.sleep(0.01)
    identity = ModbusDeviceIdentification(info_name={
        "VendorName": "PeerVendor", "ProductCode": "PC42", "MajorMinorRevision": "3.1",
        "ProductName": "PeerProduct"})
    store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, list(range(101))))
    context = ModbusServerContext(slaves={1: store}, single=False)

    async def serve():
        server = await StartAsyncSerialServer(context=context, identity=identity, framer=ModbusRtuFramer,
                                              port=server_end, baudrate=9600, parity="N", timeout=0.005,
                                              defer_start=True)
        await server.start()
        print(master_end, flush=True)
        await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    sys.exit(main())
