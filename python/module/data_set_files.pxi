# A data set's ".out" image in Python objects, and its storage as a uint8 data
# set named by an index inside group "out" of an HDF5 file
# ("path/to/file.h5:out:index"). Images are written and read in place: a fresh
# buffer of this size costs more than the copy into it.

from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_FromStringAndSize

cimport kelpa_data


cdef bytes new_bytes(size_t size):
    """A bytes object of `size` bytes, to be filled before anyone else sees it."""
    return PyBytes_FromStringAndSize(NULL, size)


cdef object writable_view(bytes data):
    """A uint8 array over the storage of a non-empty bytes object that only the
    caller holds."""
    return np.asarray(<unsigned char[:len(data)]> <unsigned char*> PyBytes_AS_STRING(data))


cdef bytes encoded_bytes(kelpa_data.TeskDataSet* data_set):
    cdef size_t size = data_set.encodedSize()
    cdef bytes image = new_bytes(size)
    if size == 0 or not data_set.encode(PyBytes_AS_STRING(image), size, False):
        raise ValueError("Unable to encode the data set.")
    return image


cdef object encoded_array(kelpa_data.TeskDataSet* data_set):
    """The image in a new uint8 array; numpy gives large arrays huge pages."""
    cdef size_t size = data_set.encodedSize()
    image = np.empty(size, dtype=np.uint8)
    cdef unsigned char[::1] target = image
    if size == 0 or not data_set.encode(<char*>&target[0], size, False):
        raise ValueError("Unable to encode the data set.")
    return image


cdef object split_hdf5_name(object file_name):
    """[path, index] for a name "<path>.h5:out:<index>", else None."""
    parts = file_name.split(":out:")
    if len(parts) == 2 and parts[0].endswith(".h5"):
        return parts
    return None


cdef object open_hdf5(str path, str mode):
    if "\0" in path:
        # HDF5 would end the name there and open another file.
        raise OSError("Cannot open " + path + ".")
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
        if dataset.dtype != np.uint8 or dataset.ndim != 1:
            return np.asarray(dataset[()]).tobytes()
        image = new_bytes(dataset.shape[0])
        if len(image):
            dataset.read_direct(writable_view(image))
        return image
    finally:
        hdf5.close()


cdef int check_hdf5_index(str file_name, str index) except -1:
    # h5py reads "/" as a path separator and "." as the group itself, and HDF5
    # ends a name at a zero character: such a name would be stored somewhere
    # load does not look.
    if index in ("", ".") or "/" in index or "\0" in index:
        raise ValueError("Invalid dataset index '" + index + "' in " + file_name +
                         ": it must be a non-empty name without '/' or zero characters.")
    return 0


cdef int write_hdf5(str path, str index, object image) except -1:
    """Stores the uint8 array `image` as data set `index` of group "out",
    replacing an older one only once the new one is written."""
    hdf5 = open_hdf5(path, "a")
    try:
        group = hdf5.require_group("out")
        temporary = index + ".saving"
        while temporary in group:
            temporary += "_"
        try:
            group.create_dataset(temporary, data=image)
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
