"""Saving and loading a data set as a ".out" file and as an HDF5 entry against
h5py writing and reading the same bytes as a uint8 data set. Each HDF5 save
writes a new entry of the file on both sides, as saving the steps of a series
does."""

import itertools
import tempfile

import h5py
import numpy as np

from timing import is_tiny, median_seconds, print_row
from outfile import data_set, grid

NAMES = [f"v{k}" for k in range(10)]


def main():
    side, repeats = (20, 3) if is_tiny() else (1000, 5)
    ds = data_set([grid(side, side, NAMES, first=k) for k in range(4)])
    raw = np.frombuffer(ds.export_raw(), dtype=np.uint8)
    label = f"4x{side}x{side}x{len(NAMES)}"
    entries = itertools.count()
    with tempfile.TemporaryDirectory() as folder:
        out, ours, peer = f"{folder}/a.out", f"{folder}/ours.h5", f"{folder}/peer.h5"

        def ours_save():
            name = f"{ours}:out:{next(entries)}"
            ds.save(name)
            return name

        def peer_save():
            name = str(next(entries))
            with h5py.File(peer, "a") as f:
                f.require_group("out").create_dataset(name, data=raw)
            return name

        def peer_load(name):
            with h5py.File(peer, "r") as f:
                return f["out"][name][()].tobytes()

        saved_ours, saved_peer = ours_save(), peer_save()
        write = median_seconds(peer_save, repeats)
        read = median_seconds(lambda: peer_load(saved_peer), repeats)
        print_row(f"save_out_{label}", median_seconds(lambda: ds.save(out), repeats), write)
        print_row(f"load_out_{label}", median_seconds(lambda: ds.load(out), repeats), read)
        print_row(f"save_hdf5_{label}", median_seconds(ours_save, repeats), write)
        print_row(f"load_hdf5_{label}", median_seconds(lambda: ds.load(saved_ours), repeats), read)
        print_row(f"hdf5_round_trip_{label}", median_seconds(lambda: ds.load(ours_save()), repeats),
                  median_seconds(lambda: peer_load(peer_save()), repeats))


if __name__ == "__main__":
    main()
