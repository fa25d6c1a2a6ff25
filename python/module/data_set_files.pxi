# Storage of a data set's ".out" image: as a uint8 data set named by an index
# inside group "out" of an HDF5 file ("path/to/file.h5:out:index"), and the
# release of the library's encode buffers.

cdef extern from *:
    """
    static void kelpa_release_encoded(char* buffer) { delete[] buffer; }
    """
    void release_encoded "kelpa_release_encoded"(char* buffer) noexcept


cdef object split_hdf5_name(object file_name):
    """[path, index] for a name "<path>.h5:out:<index>", else None."""
    parts = file_name.split(":out:")
    if len(parts) == 2 and parts[0].endswith(".h5"):
        return parts
    return None


cdef object open_hdf5(str path, str mode):
    try:
        return h5py.File(path, mode)
    except OSError as error:
        raise OSError("Cannot open " + path + ".") from error


cdef bytes read_hdf5(str path, str index):
    """The bytes of data set `index` of group "out"; the file is opened read-only."""
    hdf5 = open_hdf5(path, "r")
    try:
        group = hdf5.get("out")
        if not isinstance(group, h5py.Group):
            raise ValueError(path + " does not contain an 'out' group.")
        dataset = group.get(index) if index in group.keys() else None
        if not isinstance(dataset, h5py.Dataset):
            raise ValueError(path + " does not contain 'out:" + index + "' dataset.")
        return np.asarray(dataset[()]).tobytes()
    finally:
        hdf5.close()


cdef int check_hdf5_index(str file_name, str index) except -1:
    # h5py reads "/" as a path separator and "." as the group itself: such a
    # name would be stored somewhere load does not look.
    if index in ("", ".") or "/" in index:
        raise ValueError("Invalid dataset index '" + index + "' in " + file_name +
                         ": it must be a non-empty name without '/'.")
    return 0


cdef int write_hdf5(str path, str index, bytes raw) except -1:
    """Stores `raw` as data set `index` of group "out", replacing an older one
    only once the new one is written."""
    hdf5 = open_hdf5(path, "a")
    try:
        group = hdf5.require_group("out")
        temporary = index + ".saving"
        while temporary in group:
            temporary += "_"
        try:
            group.create_dataset(temporary, data=np.frombuffer(raw, dtype=np.uint8))
            if index in group:
                del group[index]
            group.move(temporary, index)
        except BaseException:
            if temporary in group:
                del group[temporary]
            raise
    finally:
        hdf5.close()
    return 0
