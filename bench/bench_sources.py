"""Reading every data set of a source through TeskDataSetReader (listing,
then loading each data set in name order) against reading the same raw images
without decoding them: from one HDF5 file with h5py, opened once, and from a
directory of ".out" files with plain file reads. Ours decodes each image into a
data set on top; the rows show what the reader's road costs beyond the bytes.

The HDF5 series rows (1000 entries of 100 x 100 points and 200 of 500 x 500,
each with 10 variables) do the same work on both sides: the peer opens the
file with h5py once, reads each entry whole into an array and decodes the
array's bytes with TeskDataSet.load_from_data. Each side lets a data set go when it takes the
next. Files go to /dev/shm where it exists, so the rows measure the roads,
not the disk."""

import os
import tempfile

import h5py
import numpy as np

from timing import interleaved_medians, is_tiny, median_seconds, print_row
from outfile import grid, image


def h5py_images(path):
    with h5py.File(path, "r") as f:
        group = f["out"]
        return [group[key][()].tobytes() for key in sorted(group.keys())]


def h5py_decoded(path):
    """Each entry of `path`, read by h5py and decoded, one after the other."""
    from raruded.rorivo.rorivo import TeskDataSet

    with h5py.File(path, "r") as f:
        group = f["out"]
        for key in sorted(group.keys()):
            TeskDataSet().load_from_data(group[key][()].tobytes(), f"{path}:out:{key}")


def file_images(directory):
    images = []
    for name in sorted(n for n in os.listdir(directory) if n.endswith(".out")):
        with open(os.path.join(directory, name), "rb") as f:
            images.append(f.read())
    return images


def series_row(folder, steps, side, repeats):
    """The reader over a series of `steps` entries of `side` x `side` points
    against h5py reading and decoding the same entries."""
    from raruded.rorivo.rorivo import TeskDataSetReader

    names = [f"v{k}" for k in range(10)]
    entry = np.frombuffer(image([grid(side, side, names, correlation=False)]), np.uint8)
    path = os.path.join(folder, f"series-{side}.h5")
    with h5py.File(path, "w") as f:
        group = f.create_group("out")
        for k in range(steps):
            group.create_dataset(str(k), data=entry)

    def ours():
        for _ in TeskDataSetReader(path):
            pass

    assert TeskDataSetReader(path)[0].export_raw() == entry.tobytes()
    print_row(f"reader_hdf5_{steps}x{side}x{side}x{len(names)}",
              *interleaved_medians([ours, lambda: h5py_decoded(path)], repeats),
              "h5py opens the file once and reads each entry whole; load_from_data decodes its bytes")


def main():
    from raruded.rorivo.rorivo import TeskDataSetReader

    count, repeats = (20, 3) if is_tiny() else (1000, 7)
    raw = image([grid(10, 10, ["u", "v", "w"])])
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as folder:
        h5 = os.path.join(folder, "run.h5")
        with h5py.File(h5, "w") as f:
            group = f.create_group("out")
            for k in range(count):
                group.create_dataset(str(k), data=np.frombuffer(raw, np.uint8))
        series = os.path.join(folder, "series")
        os.mkdir(series)
        for k in range(count):
            with open(os.path.join(series, f"spec-{k:04d}_0.out"), "wb") as f:
                f.write(raw)

        def ours(source):
            return [ds for ds in TeskDataSetReader(source)]

        assert [ds.export_raw() for ds in ours(h5)] == h5py_images(h5)
        peer_h5py = median_seconds(lambda: h5py_images(h5), repeats)
        label = f"{count}_sets_of_{len(raw)}B"
        print_row(f"reader_hdf5_{label}", median_seconds(lambda: ours(h5), repeats), peer_h5py)
        print_row(f"reader_dir_vs_h5py_{label}", median_seconds(lambda: ours(series), repeats), peer_h5py)
        print_row(f"reader_dir_vs_reads_{label}", median_seconds(lambda: ours(series), repeats),
                  median_seconds(lambda: file_images(series), repeats))

        # Entries of 0.4 MB, which the reader reads ahead, and of 10 MB, which
        # it reads at one open each.
        for steps, side in [(10, 20), (4, 20)] if is_tiny() else [(1000, 100), (200, 500)]:
            series_row(folder, steps, side, repeats=min(repeats, 5))


if __name__ == "__main__":
    main()
