"""Directories of ".out" files and HDF5 files of small data sets for the
source tests. Each data set carries its own number in variable "u", so a test
can tell which one was loaded."""
import h5py
import numpy as np

from outfile import grid, image


def data_image(number):
    return image([grid(2, 3, ["u"], first=float(number))])


def number_of(data_set):
    """The number the data set was made with."""
    return int(data_set.get_values(["u"])["u"][0])


def write_out_files(directory, names, first=0):
    """Writes data set first + k as directory/names[k]; returns the paths as str."""
    paths = []
    for k, name in enumerate(names):
        path = directory / name
        path.write_bytes(data_image(first + k))
        paths.append(str(path))
    return paths


def write_hdf5(path, keys, first=0):
    """An HDF5 file whose group "out" holds data set first + k under keys[k]."""
    with h5py.File(path, "a") as f:
        group = f.require_group("out")
        for k, key in enumerate(keys):
            group.create_dataset(key, data=np.frombuffer(data_image(first + k), np.uint8))
    return str(path)


def stored_bytes(path, key):
    with h5py.File(path, "r") as f:
        return f["out"][key][()].tobytes()
