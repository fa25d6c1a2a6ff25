"""Saving and loading a data set as a ".out" file and as an HDF5 entry, each
against the peer doing the same work on the same bytes in the same run:

- ".out" save: np.save of the image's bytes with the same durability, a
  temporary file beside the target, fsync, then a rename over the target;
- ".out" load: np.load of a float32 array of the same size (warm page cache);
  into a fresh set, and into a set that already holds data;
- peak memory of a ".out" load (resident peak over the baseline, as a
  fraction of the file size) against that of np.load;
- HDF5 save: h5py writing the image held as a uint8 array into a new entry
  per save (as saving the steps of a series does); neither side syncs, ours
  also moves its entry from a temporary name into place;
- HDF5 load: h5py reading the same entry whole into a uint8 array;
- peak memory of an HDF5 load (as a fraction of the entry size): h5py reading
  the entry into an array;
- peak memory of an HDF5 save, the data held included (as a fraction of the
  entry size): h5py writing the image held as an array read with np.load;
- HDF5 load of an entry that another writer stored with gzip in chunks of
  1, 8 and 32 MiB (one AOI of the set): h5py reading it whole, and for 32 MiB
  chunks the peak memory of both.

Save and load times are medians of runs interleaved with the peer's. Files
go to /dev/shm where it exists, so the rows measure the roads, not the disk.
"""

import itertools
import os
import subprocess
import sys
import tempfile

import h5py
import numpy as np

from timing import interleaved_medians, is_tiny, median_seconds, print_row
from outfile import data_set, grid
from raruded.rorivo.rorivo import TeskDataSet

NAMES = [f"v{k}" for k in range(20)]


# Prints how far one load or save raises the resident peak of a fresh
# interpreter over what it holds once imported, so no earlier run's freed
# memory hides growth. A save counts the data it holds.
PEAK_OF_A_ROAD = """
import sys
import h5py
import numpy as np
from raruded.rorivo.rorivo import TeskDataSet

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key + ":"))

def restart_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the resident peak starts again from the current size

road, source, target = sys.argv[1:]
baseline = status("VmRSS")
restart_peak()
if road == "load":
    loaded = TeskDataSet()
    loaded.load(source)
elif road == "np.load":
    loaded = np.load(source)
elif road == "h5py read":
    path, key = source.split(":out:")
    with h5py.File(path, "r") as f:
        loaded = f["out"][key][()]
elif road == "save":
    held = TeskDataSet()
    held.load(source)
    restart_peak()
    held.save(target)
elif road == "h5py write":
    held = np.load(source)
    restart_peak()
    path, key = target.split(":out:")
    with h5py.File(path, "a") as f:
        f.require_group("out").create_dataset(key, data=held)
print(status("VmHWM") - baseline)
"""


def peak_fraction(road, source, size, target=""):
    """The resident peak that `road` adds, as a fraction of `size`."""
    done = subprocess.run([sys.executable, "-c", PEAK_OF_A_ROAD, road, source, target],
                          check=True, capture_output=True, text=True)
    return int(done.stdout) / size


def np_save_replacing(path, array):
    """np.save with the durability of our save: temporary file, fsync, rename."""
    folder, name = os.path.split(path)
    with tempfile.NamedTemporaryFile(dir=folder, prefix=name + ".", delete=False) as f:
        np.save(f, array)
        f.flush()
        os.fsync(f.fileno())
    os.replace(f.name, path)


def main():
    side, repeats = (20, 3) if is_tiny() else (1000, 5)
    ds = data_set([grid(side, side, NAMES, first=k, correlation=False) for k in range(4)])
    raw = np.frombuffer(ds.export_raw(), dtype=np.uint8)
    values = np.arange(raw.size // 4, dtype=np.float32)
    label = f"4x{side}x{side}x{len(NAMES)}"
    entries = itertools.count()
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as folder:
        out, npy = f"{folder}/a.out", f"{folder}/a.npy"
        ours_h5, peer_h5 = f"{folder}/ours.h5", f"{folder}/peer.h5"

        def ours_save_hdf5():
            name = f"{ours_h5}:out:{next(entries)}"
            ds.save(name)
            return name

        def peer_save_hdf5():
            name = str(next(entries))
            with h5py.File(peer_h5, "a") as f:
                f.require_group("out").create_dataset(name, data=raw)
            return name

        def peer_load_hdf5(name):
            with h5py.File(peer_h5, "r") as f:
                return f["out"][name][()]

        def fresh_load():
            fresh = TeskDataSet()
            fresh.load(out)
            return fresh

        print_row(f"save_out_{label}", median_seconds(lambda: ds.save(out), repeats),
                  median_seconds(lambda: np_save_replacing(npy, values), repeats))
        peer_load = median_seconds(lambda: np.load(npy), repeats)
        print_row(f"load_out_{label}", median_seconds(fresh_load, repeats), peer_load)
        print_row(f"load_out_into_filled_{label}", median_seconds(lambda: ds.load(out), repeats), peer_load)
        print_row(f"load_out_peak_memory_{label}", peak_fraction("load", out, os.path.getsize(out)),
                  peak_fraction("np.load", npy, os.path.getsize(npy)))

        saved_ours, saved_peer = ours_save_hdf5(), peer_save_hdf5()
        print_row(f"save_hdf5_{label}", *interleaved_medians([ours_save_hdf5, peer_save_hdf5], repeats))
        print_row(f"load_hdf5_{label}", *interleaved_medians(
            [lambda: TeskDataSet().load(saved_ours), lambda: peer_load_hdf5(saved_peer)], repeats))
        print_row(f"load_hdf5_peak_memory_{label}", peak_fraction("load", saved_ours, raw.size),
                  peak_fraction("h5py read", f"{peer_h5}:out:{saved_peer}", raw.size))
        np.save(npy, raw)
        print_row(f"save_hdf5_peak_memory_{label}", peak_fraction("save", out, raw.size, f"{ours_h5}:out:peak"),
                  peak_fraction("h5py write", npy, raw.size, f"{peer_h5}:out:peak"))

        one = np.frombuffer(data_set([grid(side, side, NAMES, correlation=False)]).export_raw(), dtype=np.uint8)
        one_label = f"1x{side}x{side}x{len(NAMES)}"
        for mib in (1, 8, 32):
            name = f"gzip{mib}"
            with h5py.File(peer_h5, "a") as f:
                f["out"].create_dataset(name, data=one, chunks=(min(mib << 20, one.size),), compression="gzip")
            print_row(f"load_hdf5_gzip_{mib}M_{one_label}", *interleaved_medians(
                [lambda name=name: TeskDataSet().load(f"{peer_h5}:out:{name}"), lambda name=name: peer_load_hdf5(name)],
                repeats))
        print_row(f"load_hdf5_gzip_32M_peak_memory_{one_label}",
                  peak_fraction("load", f"{peer_h5}:out:gzip32", one.size),
                  peak_fraction("h5py read", f"{peer_h5}:out:gzip32", one.size))

if __name__ == "__main__":
    main()
