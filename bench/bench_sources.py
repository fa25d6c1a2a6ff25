"""Reading every data set of a source through TeskDataSetReader (listing,
then loading each data set in name order) against the peer a user of numpy
or h5py writes (bench/data_set_reads.py): each step's bytes read whole and a
float32 view of each variable on them, from an HDF5 file that h5py opens
once, or from a directory of ".out" files with np.fromfile. Each side lets a
step go when it takes the next. Sides are timed in turn in this process;
bench_fresh_process.py times each alone in a fresh one.

Rows: 1000 small steps of 3 variables from an HDF5 file and from a directory,
and HDF5 series of 1000 entries of 100 x 100 points and 200 of 500 x 500, each
with 10 variables. Files go to /dev/shm where it exists, so the rows measure
the roads, not the disk."""

import os
import tempfile

from data_set_reads import (FROM_FILES, FROM_HDF5, check_steps, hdf5_series, hdf5_steps, out_series, out_steps,
                            reader_series, write_hdf5_series, write_out_series)
from outfile import grid, image
from timing import interleaved_medians, is_tiny, print_row


def series_row(folder, steps, side, repeats):
    """The reader over an HDF5 series of `steps` entries of `side` x `side`
    points and 10 variables."""
    names = [f"v{k}" for k in range(10)]
    path = os.path.join(folder, f"series-{side}.h5")
    write_hdf5_series(path, image([grid(side, side, names, correlation=False)]), steps)
    check_steps(path, hdf5_steps(path))
    print_row(f"reader_hdf5_{steps}x{side}x{side}x{len(names)}",
              *interleaved_medians([lambda: reader_series(path), lambda: hdf5_series(path)], repeats),
              FROM_HDF5)


def main():
    count, repeats = (20, 3) if is_tiny() else (1000, 7)
    raw = image([grid(10, 10, ["u", "v", "w"])])
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as folder:
        h5 = os.path.join(folder, "run.h5")
        write_hdf5_series(h5, raw, count)
        series = os.path.join(folder, "series")
        write_out_series(series, raw, count)
        check_steps(h5, hdf5_steps(h5))
        check_steps(series, out_steps(series))

        label = f"{count}_sets_of_{len(raw)}B"
        print_row(f"reader_hdf5_{label}",
                  *interleaved_medians([lambda: reader_series(h5), lambda: hdf5_series(h5)], repeats),
                  FROM_HDF5)
        print_row(f"reader_dir_{label}",
                  *interleaved_medians([lambda: reader_series(series), lambda: out_series(series)], repeats),
                  FROM_FILES)

        # Entries of 0.4 MB, which the reader reads ahead, and of 10 MB, which
        # it reads at one open each.
        for steps, side in [(10, 20), (4, 20)] if is_tiny() else [(1000, 100), (200, 500)]:
            series_row(folder, steps, side, repeats=min(repeats, 5))


if __name__ == "__main__":
    main()
