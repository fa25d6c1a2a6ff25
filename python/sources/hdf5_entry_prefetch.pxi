# Reading a series of HDF5 entries one open at a time would cost more than
# decoding them: a reader going through a file's entries in order reads the
# next few with the same open, keeps their images until asked, and closes the
# file in between, so that results can be written back into it.

cimport cython

# Bounds of one read-ahead: entries and bytes. Larger entries are left to
# TeskDataSet.load, for which one open is no cost worth saving.
cdef Py_ssize_t PREFETCH_ENTRIES = 64
cdef Py_ssize_t PREFETCH_BYTES = 16 << 20


cdef tuple file_signature(str path):
    """What changes when a file is written, or None for anything but a regular file."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return None
    if not stat.S_ISREG(status.st_mode):
        return None
    return (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns)


cdef bytes read_small_entry(object hdf5, object group, str path, str key, Py_ssize_t budget):
    """The image stored under `key`, or None for anything that load would not
    read, that is empty or larger than `budget`, or that cannot be read:
    TeskDataSet.load then reads it or says what is wrong, for that entry."""
    entry = image_entry(hdf5, group, key)
    if entry is None or entry.shape[0] == 0 or entry.shape[0] > budget:
        return None
    try:
        return read_entry(entry, entry_name(path, key))
    except Exception:
        return None


@cython.internal
cdef class EntryPrefetch:
    """Images of entries of one HDF5 file, read ahead in the order of a
    reader's list and handed out once each while the file is unchanged.

    The read-ahead doubles after each read up to PREFETCH_ENTRIES and falls back
    to one entry when images are dropped unused: the file changed, as it does
    when every result is written back into it, or the reader jumped."""
    cdef str path
    cdef tuple signature
    cdef dict images
    cdef Py_ssize_t batch

    def __cinit__(self):
        self.images = {}
        self.batch = 1

    cdef bytes take(self, str name, list names):
        """The image of data-set name `name` (listed in `names`), or None when
        it is no small HDF5 entry that could be read: TeskDataSet.load then
        reads it, or says why it cannot."""
        parts = split_hdf5_name(name)
        if parts is None:
            return None
        path, key = parts
        if self.images:
            if path == self.path and key in self.images and file_signature(path) == self.signature:
                return self.images.pop(key)
            # Read ahead in vain: the file changed, or the reader jumped.
            self.batch = 1
            self.images = {}
        position = names.index(name) + 1
        return self.read_ahead(path, key, names[position:position + self.batch - 1])

    cdef bytes read_ahead(self, str path, str key, list following):
        signature = file_signature(path)
        if signature is None:
            return None
        keys = [key]
        for name in following:
            parts = split_hdf5_name(name)
            if parts is None or parts[0] != path:
                break
            keys.append(parts[1])
        try:
            hdf5 = h5py.File(path, "r")
        except Exception:
            return None
        images = {}
        cdef Py_ssize_t budget = PREFETCH_BYTES
        try:
            group = out_group(hdf5)
            if group is None:
                return None
            for k in keys:
                image = read_small_entry(hdf5, group, path, k, budget)
                if image is None:
                    break
                images[k] = image
                budget -= len(image)
        finally:
            hdf5.close()
        if key not in images or file_signature(path) != signature:
            return None
        self.path, self.signature = path, signature
        self.batch = min(2 * self.batch, PREFETCH_ENTRIES)
        image = images.pop(key)
        self.images = images
        return image
