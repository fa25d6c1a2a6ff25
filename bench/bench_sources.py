"""Reading every data set of a source through TeskDataSetReader (listing,
then loading each data set in name order) against reading the same raw images
without decoding them: from one HDF5 file with h5py, opened once, and from a
directory of ".out" files with plain file reads. Ours decodes each image into a
data set on top; the rows show what the reader's road costs beyond the bytes."""

import os
import tempfile

import h5py
import numpy as np

from timing import is_tiny, median_seconds, print_row
from outfile import grid, image


def h5py_images(path):
    with h5py.File(path, "r") as f:
        group = f["out"]
        return [group[key][()].tobytes() for key in sorted(group.keys())]


def file_images(directory):
    images = []
    for name in sorted(n for n in os.listdir(directory) if n.endswith(".out")):
        with open(os.path.join(directory, name), "rb") as f:
            images.append(f.read())
    return images


def main():
    from raruded.rorivo.rorivo import TeskDataSetReader

    count, repeats = (20, 3) if is_tiny() else (1000, 7)
    raw = image([grid(10, 10, ["u", "v", "w"])])
    with tempfile.TemporaryDirectory() as folder:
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


if __name__ == "__main__":
    main()
