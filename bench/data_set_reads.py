"""Data sets read as a script reads them, by ours and by the peer, and the
series they are read from. The peer is what a user of numpy or h5py writes
to get at a data set's values. The peer reads
the file (np.fromfile) or the HDF5 entry (h5py, whole) as one uint8 array
and makes each variable's values a float32 view on its bytes, found by
walking the file's tags; nothing is copied beyond the read. A series comes
step by step to a loop that lets each step go when it takes the next."""

import os
import struct

import h5py
import numpy as np

from outfile import (AOI_START, DEFORMED, METADATA, REFERENCE, TITLE, VALUES, VARIABLE_DESCRIPTION, VARIABLE_NAME,
                     VARIABLE_START)
from raruded.rorivo.rorivo import TeskDataSet, TeskDataSetReader

# What the peer does, for the rows' peer lines.
FROM_FILES = "np.fromfile of each file; numpy views of each variable"
FROM_HDF5 = "h5py opens the file once and reads each entry whole; numpy views of each variable"

TEXTS = {REFERENCE, DEFORMED, TITLE, VARIABLE_NAME, VARIABLE_DESCRIPTION}
EMPTY_TEXT = 0xFFFFFFFF
U32 = struct.Struct(">I")


def write_out_series(folder, image_bytes, steps):
    """`steps` copies of `image_bytes` as ".out" files in the new `folder`."""
    os.mkdir(folder)
    for k in range(steps):
        with open(os.path.join(folder, f"step-{k:04d}.out"), "wb") as f:
            f.write(image_bytes)


def write_hdf5_series(path, image_bytes, steps):
    """`steps` copies of `image_bytes` as entries of group "out" of `path`."""
    entry = np.frombuffer(image_bytes, np.uint8)
    with h5py.File(path, "w") as f:
        group = f.create_group("out")
        for k in range(steps):
            group.create_dataset(str(k), data=entry)


def load(name):
    data_set = TeskDataSet()
    data_set.load(name)
    return data_set


def reader_series(source):
    for _ in TeskDataSetReader(source):
        pass


def variable_views(raw):
    """Per AOI of the ".out" image `raw` (a uint8 array), {name: float32 view
    of the variable's values in `raw`}."""
    aois, name, at, end = [], None, 8, raw.size
    while at < end:
        tag, = U32.unpack_from(raw, at)
        at += 4
        if tag == METADATA:
            break
        if tag == AOI_START:
            aois.append({})
        elif tag in TEXTS:
            length, = U32.unpack_from(raw, at)
            at += 4
            length = 0 if length == EMPTY_TEXT else length
            if tag == VARIABLE_NAME:
                name = raw[at:at + length].tobytes().decode("utf-16-be")
            at += length
        elif tag == VALUES:
            count, = U32.unpack_from(raw, at)
            aois[-1][name] = raw[at + 4:at + 4 + 4 * count].view("<f4")
            at += 4 + 4 * count
        elif tag != VARIABLE_START:  # every other tag holds one u32
            at += 4
    return aois


def out_file(path):
    return variable_views(np.fromfile(path, dtype=np.uint8))


def hdf5_entry(name):
    """The entry "path:out:key", read whole by h5py."""
    path, key = name.split(":out:")
    with h5py.File(path, "r") as f:
        return variable_views(f["out"][key][()])


def out_steps(folder):
    """Each ".out" file of `folder` in name order, as out_file reads it."""
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".out")):
        yield out_file(os.path.join(folder, name))


def hdf5_steps(path):
    """Each entry of group "out" of `path` in name order, the file opened once."""
    with h5py.File(path, "r") as f:
        group = f["out"]
        for key in sorted(group.keys()):
            yield variable_views(group[key][()])


def check_steps(source, peer_steps):
    """The reader and the peer's views give the same values, step by step."""
    for ours, views in zip(TeskDataSetReader(source), peer_steps, strict=True):
        names = list(views[0])
        values = ours.get_values(names)
        if not all(np.array_equal(values[name], np.concatenate([aoi[name] for aoi in views])) for name in names):
            raise SystemExit(f"the reader and the peer read {source} differently")


def out_series(folder):
    for _ in out_steps(folder):
        pass


def hdf5_series(path):
    for _ in hdf5_steps(path):
        pass
