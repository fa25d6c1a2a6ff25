# Reading a series of HDF5 entries one open at a time would cost more than
# decoding them: a reader going through a file's entries in order decodes the
# next few with the same open, keeps those data sets until asked, and closes
# the file in between, so that results can be written back into it. Entries
# are decoded as TeskDataSet.load decodes them, straight from the file into
# the set, so no image is held beside a set.

cimport cython

# Bounds of one read-ahead beyond the entry asked for: entries, the bytes of
# the data sets held for later, and the bytes of one of them. Larger entries
# are read at one open each: decoding them costs many times an open, and
# sets of that size held ahead only make the memory they leave go back to the
# system and come again.
cdef Py_ssize_t PREFETCH_ENTRIES = 64
cdef Py_ssize_t PREFETCH_BYTES = 16 << 20
cdef Py_ssize_t PREFETCH_ENTRY_BYTES = 2 << 20


cdef tuple file_signature(str path):
    """What changes when a file is written, or None for anything but a regular file."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return None
    if not stat.S_ISREG(status.st_mode):
        return None
    return (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns)


cdef object readable_entry(object hdf5, object group, str path, str key):
    """image_entry of `key`, or None also when it is refused for its chunks:
    TeskDataSet.load then says why."""
    try:
        return image_entry(hdf5, group, path, key)
    except ValueError:
        return None


cdef TeskDataSet decoded_entry(object entry, str name):
    """A new data set of the entry `name` that image_entry accepted, or None
    when it cannot be read: TeskDataSet.load then says why, for that entry."""
    cdef TeskDataSet data = TeskDataSet()
    try:
        data._load_entry(data.thisptr, entry, name)
    except Exception:
        return None
    return data


@cython.internal
cdef class EntryPrefetch:
    """Data sets of entries of one HDF5 file, read ahead in the order of a
    reader's list and handed out once each while the file is unchanged.

    The read-ahead doubles after each read up to PREFETCH_ENTRIES and falls back
    to one entry when data sets are dropped unused: the file changed, as it does
    when every result is written back into it, or the reader jumped."""
    cdef str path
    cdef tuple signature
    cdef dict data_sets
    cdef Py_ssize_t batch

    def __cinit__(self):
        self.data_sets = {}
        self.batch = 1

    cdef TeskDataSet take(self, str name, list names, Py_ssize_t position):
        """The data set of data-set name `name` (listed in `names` at
        `position`), or None when it is no HDF5 entry that could be read:
        TeskDataSet.load then reads it, or says why it cannot."""
        parts = split_hdf5_name(name)
        if parts is None:
            return None
        path, key = parts
        if self.data_sets:
            if path == self.path and key in self.data_sets and file_signature(path) == self.signature:
                return self.data_sets.pop(key)
            # Read ahead in vain: the file changed, or the reader jumped.
            self.batch = 1
            self.data_sets = {}
        return self.read_ahead(path, key, names[position + 1:position + self.batch])

    cdef TeskDataSet read_ahead(self, str path, str key, list following):
        signature = file_signature(path)
        if signature is None:
            return None
        keys = []
        for name in following:
            parts = split_hdf5_name(name)
            if parts is None or parts[0] != path:
                break
            keys.append(parts[1])
        try:
            hdf5 = h5py.File(path, "r")
        except Exception:
            return None
        data_sets = {}
        cdef Py_ssize_t budget = PREFETCH_BYTES
        try:
            group = out_group(hdf5)
            entry = None if group is None else readable_entry(hdf5, group, path, key)
            asked = None if entry is None else decoded_entry(entry, entry_name(path, key))
            if asked is None:
                return None
            if entry.shape[0] > PREFETCH_ENTRY_BYTES:
                keys = []  # the entries of a series are alike: the next ones are as large
            for k in keys:
                entry = readable_entry(hdf5, group, path, k)
                if entry is None or entry.shape[0] > min(budget, PREFETCH_ENTRY_BYTES):
                    break
                data = decoded_entry(entry, entry_name(path, k))
                if data is None:
                    break
                data_sets[k] = data
                budget -= entry.shape[0]
        finally:
            hdf5.close()
        if file_signature(path) != signature:
            return None
        self.path, self.signature = path, signature
        self.batch = min(2 * self.batch, PREFETCH_ENTRIES)
        self.data_sets = data_sets
        return asked
