#!/usr/bin/env python3
"""Times `mbhost --dry-run poll` on tag files of 1,000 to 70,000 tags.

Usage: bench/poll_plan/dry_run_bench.py [MBHOST] (default build/release/host/mbhost)

The sample map's GenericModbus with its registers D and coils M widened to
0..65535 (a temporary copy), and three kinds of files: `dense` (D0, D1, ...
in order, repeating after D65535), `spread` (D at random over the line, so
the tags in reach grow with the file) and `coils` (M at random). Prints the
best of three runs, the time a tag and the ratio of 70,000 tags to 1,000.
"""
import os
import random
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIZES = (1000, 10000, 30000, 70000)


def tags(kind, n):
    rng = random.Random(n)
    if kind == "dense":
        return [f"W:D{k % 65536}" for k in range(n)]
    reg = "D" if kind == "spread" else "M"
    prefix = "W" if kind == "spread" else "X"
    return [f"{prefix}:{reg}{rng.randrange(65536)}" for _ in range(n)]


def main():
    mbhost = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/host/mbhost")
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(ROOT, "maps/ModbusRegMap.xml")) as f:
            text = f.read().replace('Range="0 9999"', 'Range="0 65535"')
        mapfile = os.path.join(tmp, "map.xml")
        with open(mapfile, "w") as f:
            f.write(text)
        for kind in ("dense", "spread", "coils"):
            row = []
            for n in SIZES:
                path = os.path.join(tmp, f"{kind}{n}.txt")
                with open(path, "w") as f:
                    f.write("\n".join(tags(kind, n)) + "\n")
                best = float("inf")
                for _ in range(3):
                    start = time.perf_counter()
                    subprocess.run([mbhost, "--map", mapfile, "--plc", "GenericModbus", "--dry-run", "poll", path],
                                   stdout=subprocess.DEVNULL, check=True)
                    best = min(best, time.perf_counter() - start)
                row.append(best)
            cells = " ".join(f"{n}: {s * 1e3:.1f} ms ({s / n * 1e6:.2f} us a tag)" for n, s in zip(SIZES, row))
            print(f"{kind:6} {cells}  70000/1000 a tag: {row[-1] / SIZES[-1] / (row[0] / SIZES[0]):.2f}")


if __name__ == "__main__":
    main()
