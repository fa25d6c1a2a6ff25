# A data set's image stored as a uint8 entry named by an index inside group
# "out" of an HDF5 file ("path/to/file.h5:out:index"). The codec reads and
# writes an entry piece by piece, large value blocks straight between the
# entry and the variables, so neither road holds a whole image beside the set.
# h5py's low-level objects: its high-level ones cost more than a small read.
# Only entries whose bytes lie in the file itself are read: a link or a
# storage elsewhere could lead to a pipe that never answers.

from libcpp cimport bool
from posix.stat cimport S_ISREG

cimport cython

cimport kelpa_data

# How many times the bytes it stores a compressed entry may declare, with a
# floor for small entries. No deflated stream grows more than some 1032 times;
# beyond that an entry relies on chunks never written, read as fill values.
cdef Py_ssize_t ENTRY_INFLATION_LIMIT = 1100
cdef Py_ssize_t ENTRY_INFLATION_FLOOR = 1024 * 1024

# HDF5 spends on each chunk that a read touches some kilobytes of memory, for
# as long as that one read lasts, and about the time it takes to move 4 KiB,
# whatever the chunk's size. So one read touches at most READ_RUN_CHUNKS
# chunks, or ENTRY_CHUNKS_FLOOR of a short one, and an entry may be cut into
# one chunk per ENTRY_CHUNK_BYTES it declares, or ENTRY_CHUNKS_FLOOR chunks,
# whichever is more. Measured in fresh processes on an uncompressed image of
# 50 MB, 512-byte chunks then load in some 19 times the time of one chunk
# (0.37 s), the 1 KiB chunks that h5py gives an entry grown from empty in
# some 10 times (0.2 s), compressed ones in about twice the time of one
# compressed chunk; in 1-byte chunks the image would take minutes.
cdef Py_ssize_t ENTRY_CHUNK_BYTES = 512
cdef Py_ssize_t ENTRY_CHUNKS_FLOOR = 1024
cdef Py_ssize_t READ_RUN_CHUNKS = 256

# A read inflates and holds a whole filtered chunk (compressed, or checked by
# a checksum), however few of its bytes belong to the entry: such a chunk may
# hold as many bytes as its entry, or CHUNK_SIZE_FLOOR, as large as the chunks
# that writers pick for entries that grow. A chunk without filters is read
# without a cache, straight into the set: it may be of any size that the file
# stores.
cdef Py_ssize_t CHUNK_SIZE_FLOOR = 4 << 20


cdef object split_hdf5_name(object file_name):
    """[path, index] for a name "<path>.h5:out:<index>", else None."""
    parts = file_name.split(":out:")
    if len(parts) == 2 and parts[0].endswith(".h5"):
        return parts
    return None


cdef bint is_entry_name(str index) except -1:
    # h5py reads "/" as a path separator and "." as the group itself, and HDF5
    # ends a name at a zero character: such a name reaches another member.
    return index not in ("", ".") and "/" not in index and "\0" not in index


cdef int check_hdf5_index(str file_name, str index) except -1:
    if not is_entry_name(index):
        raise ValueError("Invalid dataset index '" + index + "' in " + file_name +
                         ": it must be a non-empty name without '/' or zero characters.")
    return 0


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
        return h5py.File(path, "r") if mode == "r" else h5py.File(open_for_writing(path))
    except OSError as error:
        raise OSError("Cannot open " + path + ".") from error


cdef object open_for_writing(str path):
    """The low-level file opened for reading and writing, made when missing,
    as by h5py's mode "a", but without HDF5's sieve buffer: a small write that
    fails there (a full disk) stays pending, and closing its data set then
    crashes, while a write that goes straight to the file fails at once."""
    access = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    access.set_libver_bounds(h5py.h5f.LIBVER_EARLIEST, h5py.h5f.LIBVER_LATEST)  # as h5py opens files
    access.set_sieve_buf_size(0)
    name = os.fsencode(path)
    if not os.path.lexists(path):
        return h5py.h5f.create(name, h5py.h5f.ACC_EXCL, fapl=access)
    return h5py.h5f.open(name, h5py.h5f.ACC_RDWR, fapl=access)


cdef bint is_hard_link(object group, bytes name) except -1:
    """Whether `name` is a member of the low-level `group` held in the file
    itself: soft and external links may reach into other files."""
    try:
        return group.links.get_info(name).type == h5py.h5l.TYPE_HARD
    except Exception:
        return False


cdef object out_group(object hdf5):
    """The group "out" of an open file, or None when the file holds none."""
    if not is_hard_link(hdf5.id, b"out"):
        return None
    group = hdf5.get("out")
    return group if isinstance(group, h5py.Group) else None


cdef object image_entry(object hdf5, object group, str path, str index):
    """The low-level h5py data set `index` of `group` when it is what save
    stores, a one-dimensional entry of unsigned bytes directly in the group,
    of a size the format allows and held in the file: all stored there unless
    filtered, and then declaring no more than it may inflate to; else None.
    An entry whose chunks would cost a read too much raises ValueError, naming
    them, for the entry `path`:out:`index`. Checked before anything of it is
    read."""
    if not is_entry_name(index):
        return None
    name = index.encode("utf-8")
    if not is_hard_link(group.id, name):
        return None
    try:
        entry = h5py.h5d.open(group.id, name)
    except Exception:
        return None
    stored = entry.get_type()
    if (stored.get_class() != h5py.h5t.INTEGER or stored.get_size() != 1 or
            stored.get_sign() != h5py.h5t.SGN_NONE or entry.rank != 1):
        return None
    size = entry.shape[0]
    if size > kelpa_data.kMaxImageSize:
        return None
    creation = entry.get_create_plist()
    if creation.get_layout() == h5py.h5d.VIRTUAL or creation.get_external_count():
        return None  # its bytes lie in other files
    cdef Py_ssize_t chunk = chunk_bytes(creation)
    cdef bint filtered = creation.get_nfilters() > 0
    # Before the stored size, which HDF5 adds up chunk by chunk.
    refusal = chunk_refusal(chunk, size, filtered, index) if chunk else None
    if refusal is not None:
        raise ValueError(entry_name(path, index) + refusal)
    stored_bytes = entry.get_storage_size()
    if filtered:
        if size > max(ENTRY_INFLATION_FLOOR, ENTRY_INFLATION_LIMIT * stored_bytes):
            return None
    elif size > stored_bytes or stored_bytes > hdf5.id.get_filesize():
        return None  # the bytes not stored would read as fill values
    cache = None if chunk == 0 else chunk_cache(entry, chunk if filtered else 0)
    if cache is None:
        return entry
    entry = None  # while one open of a data set lasts, HDF5 keeps the cache it was opened with
    return h5py.h5d.open(group.id, name, dapl=cache)


cdef Py_ssize_t chunk_bytes(object creation) except -1:
    """The bytes in one chunk of an entry whose creation properties are
    `creation`, or 0 when it is not stored in chunks."""
    if creation.get_layout() != h5py.h5d.CHUNKED:
        return 0
    return creation.get_chunk()[0]


cdef str chunk_refusal(Py_ssize_t chunk, Py_ssize_t size, bint filtered, str index):
    """What makes the entry `index` of `size` bytes in chunks of `chunk`
    bytes, `filtered` or not, too costly to read, and how to repack it, to
    follow the entry's name; or None."""
    chunks = -(-size // chunk)
    if chunks == 0:
        return None  # nothing of it is read
    most_chunks = max(ENTRY_CHUNKS_FLOOR, -(-size // ENTRY_CHUNK_BYTES))
    largest_chunk = max(CHUNK_SIZE_FLOOR, size)
    if chunks > most_chunks:
        why = (f" is stored in {chunks} chunks of {chunk} bytes; an entry of {size} bytes may have at most"
               f" {most_chunks} (one per {ENTRY_CHUNK_BYTES} bytes, or {ENTRY_CHUNKS_FLOOR}), as HDF5 spends"
               f" time and memory on every chunk it reads.")
    elif filtered and chunk > largest_chunk:
        why = (f" is stored in chunks of {chunk} bytes; an entry of {size} bytes may have chunks of at most"
               f" {largest_chunk} bytes (its size, or {CHUNK_SIZE_FLOOR}), as HDF5 reads and inflates a chunk"
               f" whole.")
    else:
        return None
    # As many chunks as the bounds allow at any size, for this entry alone:
    # h5repack's "-l CHUNK=N" would cut every other entry in chunks of N too.
    # Its list of entries is split at commas, so such a name cannot be given.
    repacked = min(size, 1 << 16)
    why += f" Repack it in chunks of {repacked} bytes"
    if "," in index:
        return why + "."
    layout = shlex.quote(f"/out/{index}:CHUNK={repacked}")
    return why + f", such as with: h5repack -l {layout} IN.h5 OUT.h5"


cdef object chunk_cache(object entry, Py_ssize_t cached):
    """Access properties whose chunk cache holds `cached` bytes, or None when
    its cache holds that many already. HDF5 reads and inflates a filtered
    chunk whole for each piece of a read that touches it: a cache of one chunk
    keeps it for the next pieces, and holds no more, as a read goes through
    the chunks in order. A chunk without filters that the cache cannot hold is
    read straight into the caller's memory, piece by piece; through a cache
    it would be copied whole first."""
    access = entry.get_access_plist()
    slots, default, weight = access.get_chunk_cache()
    if cached == default:
        return None
    access.set_chunk_cache(slots, cached, weight)
    return access


cdef object out_entry(object hdf5, str path, str index):
    """image_entry of `index` in group "out", or the ValueError that says
    which of the two is missing, or why the entry is refused."""
    group = out_group(hdf5)
    if group is None:
        raise ValueError(path + " does not contain an 'out' group.")
    entry = image_entry(hdf5, group, path, index)
    if entry is None:
        raise ValueError(path + " does not contain 'out:" + index + "' dataset.")
    return entry


cdef str entry_name(str path, str index):
    return path + ":out:" + index


cdef object entry_failure(str name, bint reading, BaseException error):
    """The error to raise for `error`, met while an entry was read or written:
    h5py's name neither the file nor the entry."""
    if not isinstance(error, OSError):
        return error
    failure = OSError(("Cannot read " + name + ".") if reading else ("Unable to save file: " + name))
    failure.__cause__ = error
    return failure


cdef bytes read_entry(object entry, str name):
    """The whole image of an entry that image_entry accepted."""
    image = new_bytes(entry.shape[0])
    if len(image):
        try:
            EntryPieces(entry, name, len(image)).move(PyBytes_AS_STRING(image), 0, len(image), True)
        except OSError as error:
            raise entry_failure(name, True, error)
    return image


cdef bytes read_hdf5(str path, str index):
    """The bytes of data set `index` of group "out"; the file is opened read-only."""
    hdf5 = open_hdf5(path, "r")
    try:
        return read_entry(out_entry(hdf5, path, index), entry_name(path, index))
    finally:
        hdf5.close()


@cython.final
@cython.internal
cdef class EntryPieces:
    """What the codec's piece functions work on: an entry of `size` bytes, and
    the first error raised while its pieces were moved, which the caller
    raises once the codec has returned. The spaces of a piece are made once,
    when a first piece is less than the whole entry: per piece they would cost
    more than a small piece's transfer, and a small entry moves in one piece."""
    cdef object entry
    cdef str name
    cdef size_t size
    cdef object memory
    cdef object stored
    cdef object error
    cdef size_t run  # the most bytes of a transfer once known, else 0

    def __cinit__(self, entry, str name, size_t size):
        self.entry = entry
        self.name = name
        self.size = size

    cdef size_t run_for(self, size_t n) except 0:
        """How many of `n` > 0 bytes one transfer moves: all of them up to
        ENTRY_CHUNKS_FLOOR * ENTRY_CHUNK_BYTES, which lie in at most about
        ENTRY_CHUNKS_FLOOR chunks of any entry that image_entry accepts, so
        need no look-up; beyond that as many as READ_RUN_CHUNKS chunks hold."""
        if n <= <size_t>(ENTRY_CHUNKS_FLOOR * ENTRY_CHUNK_BYTES):
            return n
        if self.run == 0:
            chunk = chunk_bytes(self.entry.get_create_plist())
            self.run = chunk * READ_RUN_CHUNKS if chunk else <size_t>-1
        return min(n, self.run)

    cdef int move(self, char* data, size_t offset, size_t n, bint reading) except -1:
        """Moves the entry's bytes [offset, offset + n) to or from `data`."""
        cdef size_t step
        while n:
            step = self.run_for(n)
            if step == self.size:
                self.transfer(h5py.h5s.ALL, h5py.h5s.ALL, data, step, reading)
            else:
                if self.memory is None:
                    self.memory = h5py.h5s.create_simple((1,))
                    self.stored = self.entry.get_space()
                self.memory.set_extent_simple((step,))
                self.stored.select_hyperslab((offset,), (step,))
                self.transfer(self.memory, self.stored, data, step, reading)
            data += step
            offset += step
            n -= step
        return 0

    cdef int transfer(self, object memory, object stored, char* data, size_t n, bint reading) except -1:
        if reading:
            self.entry.read(memory, stored, byte_array(data, n), h5py.h5t.NATIVE_UINT8)
        else:
            self.entry.write(memory, stored, byte_array(data, n), h5py.h5t.NATIVE_UINT8)
        return 0


cdef bool move_entry_piece(void* context, char* data, size_t offset, size_t n, bint reading) noexcept with gil:
    cdef EntryPieces pieces = <EntryPieces>context
    try:
        pieces.move(data, offset, n, reading)
        return True
    except BaseException as error:
        pieces.error = error
        return False


cdef bool read_entry_piece(void* context, char* into, size_t offset, size_t n) noexcept nogil:
    return move_entry_piece(context, into, offset, n, True)


cdef bool write_entry_piece(void* context, const char* data, size_t offset, size_t n) noexcept nogil:
    return move_entry_piece(context, <char*>data, offset, n, False)  # only read


cdef int decode_entry(kelpa_data.TeskDataSet* data_set, object entry, str name) except -1:
    """Replaces the set's content with the image of the entry `name` that
    image_entry accepted; the set is left as it was when that fails, a failed
    piece included. The caller keeps every other user of the set away
    meanwhile: the reads let other threads run, and the new AOIs take the
    place of the old ones at the end."""
    cdef size_t size = entry.shape[0]
    cdef EntryPieces pieces = EntryPieces(entry, name, size)
    cdef kelpa_data.PieceSource* source = new kelpa_data.PieceSource(size, read_entry_piece, <void*>pieces)
    try:
        decoded = data_set.decode(source[0], False)
    finally:
        del source
    if pieces.error is not None:
        raise entry_failure(name, True, pieces.error)
    if not decoded:
        raise ValueError("Unable to decode memory buffer")
    return 0


cdef int encode_into_entry(kelpa_data.TeskDataSet* data_set, object entry, size_t size, str name) except -1:
    """Writes the set's image of `size` bytes, its encodedSize(), into the
    entry `name` of that size. The caller keeps every other user of the set
    away meanwhile: the writes let other threads run while the codec reads it."""
    cdef EntryPieces pieces = EntryPieces(entry, name, size)
    cdef kelpa_data.PieceSink* sink = new kelpa_data.PieceSink(size, write_entry_piece, <void*>pieces)
    try:
        written = data_set.encode(sink[0], False) and sink.finish()
    finally:
        del sink
    if pieces.error is not None:
        raise entry_failure(name, False, pieces.error)
    if not written:
        raise ValueError("Unable to encode the data set.")
    return 0


cdef int write_hdf5(kelpa_data.TeskDataSet* data_set, str path, str index) except -1:
    """Stores the set's image as data set `index` of group "out", replacing an
    older one only once the new one is written."""
    cdef size_t size = storable_size(data_set)
    hdf5 = open_hdf5(path, "a")
    try:
        group = hdf5.require_group("out")
        temporary = index + ".saving"
        while temporary in group:
            temporary += "_"
        try:
            # Created as from the whole image: contiguous, without options.
            entry = group.create_dataset(temporary, shape=(size,), dtype=np.uint8)
            encode_into_entry(data_set, entry.id, size, entry_name(path, index))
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
