# A data set's ".out" image in Python objects and its ".out" files. Images are
# written and read in place: a fresh buffer of this size costs more than the
# copy into it.

from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_FromStringAndSize

from libc.stdint cimport uintptr_t
from posix.stat cimport S_ISREG

cimport kelpa_data

# The first bytes of every HDF5 file without a user block.
cdef bytes HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"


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
        raise OSError("Unable to save file: " + file_name + problem_note(data_set, ": "))
    return 0


cdef str problem_note(kelpa_data.TeskDataSet* data_set, str separator):
    """Why no data file can hold the set, after `separator`; empty when one can."""
    problem = data_set.storageProblem().decode("utf-8", "replace")
    return separator + problem if problem else ""


cdef size_t storable_size(kelpa_data.TeskDataSet* data_set) except 0:
    """The byte size of the set's image; ValueError, saying why, when no data
    file can hold it."""
    cdef size_t size = data_set.encodedSize()
    if size == 0:
        raise ValueError("Unable to encode the data set." + problem_note(data_set, " "))
    return size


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


cdef object byte_array(char* data, size_t size):
    """A uint8 array over the `size` > 0 bytes at `data`, which the caller keeps."""
    return np.asarray(<unsigned char[:size]> <unsigned char*> data)


cdef bytes encoded_bytes(kelpa_data.TeskDataSet* data_set):
    cdef size_t size = storable_size(data_set)
    cdef bytes image = new_bytes(size)
    if not data_set.encode(PyBytes_AS_STRING(image), size, False):
        raise ValueError("Unable to encode the data set.")
    return image
