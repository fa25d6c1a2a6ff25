"""Saving and loading a data set as a ".out" file and as an HDF5 entry against
h5py writing and reading the same bytes as a uint8 data set."""

import pathlib
import sys
import tempfile

import h5py
import numpy as np

from timing import is_tiny, median_seconds, print_row

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from outfile import data_set, grid  # noqa: E402

NAMES = [f"v{k}" for k in range(10)]


def h5py_write(path, raw):
    with h5py.File(path, "a") as f:
        group = f.require_group("out")
        if "0" in group:
            del group["0"]
        group.create_dataset("0", data=np.frombuffer(raw, dtype=np.uint8))


def h5py_read(path):
    with h5py.File(path, "r") as f:
        return f["out"]["0"][()].tobytes()


def main():
    side, repeats = (20, 3) if is_tiny() else (1000, 5)
    ds = data_set([grid(side, side, NAMES, first=k) for k in range(4)])
    raw = ds.export_raw()
    label = f"4x{side}x{side}x{len(NAMES)}"
    with tempfile.TemporaryDirectory() as folder:
        out, ours_h5, peer_h5 = f"{folder}/a.out", f"{folder}/ours.h5", f"{folder}/peer.h5"
        hdf5_name = ours_h5 + ":out:0"
        write = median_seconds(lambda: h5py_write(peer_h5, raw), repeats)
        read = median_seconds(lambda: h5py_read(peer_h5), repeats)
        print_row(f"save_out_{label}", median_seconds(lambda: ds.save(out), repeats), write)
        print_row(f"load_out_{label}", median_seconds(lambda: ds.load(out), repeats), read)
        print_row(f"save_hdf5_{label}", median_seconds(lambda: ds.save(hdf5_name), repeats), write)
        print_row(f"load_hdf5_{label}", median_seconds(lambda: ds.load(hdf5_name), repeats), read)

        def ours_round_trip():
            ds.save(hdf5_name)
            ds.load(hdf5_name)

        def peer_round_trip():
            h5py_write(peer_h5, raw)
            h5py_read(peer_h5)

        print_row(f"hdf5_round_trip_{label}", median_seconds(ours_round_trip, repeats),
                  median_seconds(peer_round_trip, repeats))


if __name__ == "__main__":
    main()
