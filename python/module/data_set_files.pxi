# A data set's ".out" image in Python objects, its ".out" files, and its
# storage as a uint8 data set named by an index inside group "out" of an HDF5
# file ("path/to/file.h5:out:index"). Images are written and read in place: a
# fresh buffer of this size costs more than the copy into it.

from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_FromStringAndSize

from libc.stdint cimport uintptr_t
from posix.stat cimport S_ISREG

cimport kelpa_data

# The first bytes of every HDF5 file without a user block.
cdef bytes HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
# Readers of the ".out" format hold an image's size in a 32-bit signed int.
cdef Py_ssize_t MAX_IMAGE_SIZE = 0x7FFFFFFF


cdef int load_out_file(kelpa_data.TeskDataSet* data_set, str file_name) except -1:
    # A zero character would end the library's name early: another file.
    if "\0" in file_name or not data_set.load(file_name.encode("utf-8")):
        raise NameError("Unable to find file: " + file_name + " or file is corrupted")
    return 0


cdef int save_out_file(kelpa_data.TeskDataSet* data_set, str file_name) except -1:
    if "\0" not in file_name and starts_as_hdf5(file_name):
        # A ".out" image in its place would lose every entry of the HDF5 file.
        entry = file_name if file_name.endswith(".h5") else "path/to/file.h5"
        raise OSError("Unable to save file: " + file_name + " is an HDF5 file; to store the data set in it, "
                      "name an entry of it as '" + entry + ":out:<index>'")
    if "\0" in file_name or not data_set.save(file_name.encode("utf-8")):
        # The library writes through a temporary file: the old file is intact.
        raise OSError("Unable to save file: " + file_name)
    return 0


cdef bint starts_as_hdf5(str path) except -1:
    """Whether `path` is a regular file that begins with the HDF5 signature."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return False  # the save reports what keeps it from writing there
    try:
        return S_ISREG(os.fstat(descriptor).st_mode) and os.read(descriptor, 8) == HDF5_SIGNATURE
    finally:
        os.close(descriptor)


cdef extern from "<sys/mman.h>" nogil:
    int madvise(void* address, size_t length, int advice)
    enum: MADV_HUGEPAGE


cdef bytes new_bytes(size_t size):
    """A bytes object of `size` bytes, to be filled before anyone else sees it.
    Its 2 MiB-aligned part gets huge pages, as numpy gives large arrays: a
    fresh image-sized buffer otherwise spends most of its filling in page
    faults."""
    cdef bytes image = PyBytes_FromStringAndSize(NULL, size)
    cdef uintptr_t huge = 2 << 20, start = <uintptr_t>PyBytes_AS_STRING(image)
    cdef uintptr_t begin = (start + huge - 1) & ~(huge - 1), end = (start + size) & ~(huge - 1)
    if end > begin:
        madvise(<void*>begin, end - begin, MADV_HUGEPAGE)
    return image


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
    # HDF5 would end a name at a zero character and open another file, and
    # would wait for a writer on a FIFO: anything but a regular file or a
    # missing one (which h5py reports, or creates) is refused first.
    if "\0" in path:
        raise OSError("Cannot open " + path + ".")
    try:
        refused = not S_ISREG(os.stat(path).st_mode)
    except OSError:
        refused = False
    if refused:
        raise OSError("Cannot open " + path + ".") from OSError(path + " is not a regular file")
    try:
        return h5py.File(path, mode)
    except OSError as error:
        raise OSError("Cannot open " + path + ".") from error


cdef bint holds_an_image(object hdf5, object dataset) except -1:
    """Whether the entry is what save stores, one-dimensional bytes, of a size
    the format allows and the file can hold: checked before anything is read."""
    if dataset.dtype != np.uint8 or dataset.ndim != 1 or dataset.shape[0] > MAX_IMAGE_SIZE:
        return False
    if dataset.id.get_create_plist().get_nfilters():
        return True  # compressed: the format's limit bounds it
    size = dataset.shape[0]
    return size <= dataset.id.get_storage_size() and size <= hdf5.id.get_filesize()


cdef bytes read_hdf5(str path, str index):
    """The bytes of data set `index` of group "out"; the file is opened read-only."""
    hdf5 = open_hdf5(path, "r")
    try:
        group = hdf5.get("out")
        if not isinstance(group, h5py.Group):
            raise ValueError(path + " does not contain an 'out' group.")
        dataset = group.get(index) if index in group.keys() else None
        if not isinstance(dataset, h5py.Dataset) or not holds_an_image(hdf5, dataset):
            raise ValueError(path + " does not contain 'out:" + index + "' dataset.")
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
