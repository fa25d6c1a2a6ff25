"""HDF5 entries in chunks as other writers store them, each loaded alone in a
fresh process (the sides in turn, medians): TeskDataSet.load against h5py
reading the entry whole and numpy views of each variable
(bench/data_set_reads.py). A row per entry size and chunk layout gives the
seconds and, after the ratio, each side's resident peak over the process's
size before the call, in MB.

Layouts: chunks of 512 B (the fewest bytes a chunk may hold), 1 KiB (what
h5py picks for an entry grown from empty), 64 KiB, 1 MiB, one chunk of the
entry's size, and the 8 MiB and 32 MiB chunks of a logger's grown entry
(`maxshape=(None,)`), each plain and with gzip, shuffle and fletcher32; the
compressed entries in chunks of more than 4 MiB beyond their size are
refused by ours, so have no row.

Files go to /dev/shm where it exists, so the rows measure the roads, not the
disk."""

import os
import statistics
import subprocess
import sys
import tempfile

import h5py
import numpy as np

from data_set_reads import FROM_HDF5
from outfile import grid, image
from timing import BENCH, is_tiny, print_row

# Loads or reads one entry and prints the seconds and the resident peak
# growth of that call, its result freed only after both are taken.
PEAK_CHILD = """
import sys, time
from data_set_reads import hdf5_entry, load

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key + ":"))

work = {"ours": load, "peer": hdf5_entry}[sys.argv[1]]
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the resident peak starts again from the current size
start = time.perf_counter()
held = work(sys.argv[2])
print(time.perf_counter() - start, status("VmHWM") - before)
"""

KiB, MiB = 1 << 10, 1 << 20
LAYOUTS = {"512B": 512, "1KiB": KiB, "64KiB": 64 * KiB, "1MiB": MiB, "whole": None,
           "8MiB-grown": 8 * MiB, "32MiB-grown": 32 * MiB}
COMPRESSED = dict(compression="gzip", shuffle=True, fletcher32=True)


def entry_image(megabytes):
    """An image of some `megabytes` MB: one AOI of 10 float32 variables."""
    side = int((megabytes * 1e6 / 40) ** 0.5)
    return np.frombuffer(image([grid(side, side, [f"v{k}" for k in range(10)], correlation=False)]), np.uint8)


def write_entries(path, data):
    """`data` in each layout, plain and compressed; the keys written."""
    keys = []
    with h5py.File(path, "w") as f:
        out = f.create_group("out")
        for layout, chunk in LAYOUTS.items():
            for kind, options in (("plain", {}), ("gzip-shuf-fl32", COMPRESSED)):
                chunk_bytes = chunk or data.size
                if options and chunk_bytes > max(data.size, 4 * MiB):
                    continue
                grown = layout.endswith("grown") or chunk_bytes > data.size
                entry = out.create_dataset(f"{layout}-{kind}", shape=(0 if grown else data.size,), dtype=np.uint8,
                                           chunks=(chunk_bytes,), maxshape=(None,) if grown else None, **options)
                if grown:
                    entry.resize(data.shape)
                entry[:] = data
                keys.append(entry.name.rsplit("/", 1)[1])
    return keys


def fresh_medians(name, repeats):
    """The median seconds and peak growth of ours and the peer reading `name`,
    each alone in a new process, in turn."""
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(BENCH), str(BENCH.parent / "tests"), os.environ.get("PYTHONPATH", "")]))
    runs = {"ours": [], "peer": []}
    for _ in range(repeats):
        for side, results in runs.items():
            done = subprocess.run([sys.executable, "-c", PEAK_CHILD, side, name], check=True, capture_output=True,
                                  text=True, env=environment)
            seconds, peak = done.stdout.split()
            results.append((float(seconds), int(peak)))
    return [(statistics.median(s for s, _ in results), statistics.median(p for _, p in results))
            for results in runs.values()]


def main():
    tiny = is_tiny()
    sizes, repeats = ([0.2], 1) if tiny else ([1, 10, 50, 100], 5)
    print(f"load average {os.getloadavg()[0]:.1f}")
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    for megabytes in sizes:
        with tempfile.TemporaryDirectory(dir=scratch) as folder:
            path = os.path.join(folder, "chunks.h5")
            data = entry_image(megabytes)
            for key in write_entries(path, data):
                (ours, ours_peak), (peer, peer_peak) = fresh_medians(f"{path}:out:{key}", repeats)
                print_row(f"chunks_{data.size / 1e6:.0f}MB_{key}", ours, peer)
                print(f"    peak MB {ours_peak / 1e6:.1f} / {peer_peak / 1e6:.1f}")
    print(f"    peer: {FROM_HDF5}")


if __name__ == "__main__":
    main()
