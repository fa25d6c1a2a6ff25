# Moving variable values between AOIs and Python. Several AOIs stacked in
# order form one column per variable. The copies go column by column: a
# contiguous float32 column is one block copy, a float64 one is narrowed as
# it is copied, and a strided one (a field of a structured array) is copied
# in blocks of points small enough to stay in the cache while every field of
# the block is moved, so the records are read from memory once.

cimport cython
from libc.string cimport memcpy
from libcpp.string cimport string
from libcpp.vector cimport vector

cimport kelpa_data


# One strided column: value k sits at data + k * stride, a 32-bit float, or
# a 64-bit one when wide. A wide column is only read, narrowed as it is copied.
ctypedef struct Column:
    char* data
    Py_ssize_t stride
    bint wide


cdef numpy.ndarray value_column(object values):
    """`values` as a one-dimensional array of native 32- or 64-bit floats;
    the copies narrow 64-bit ones, so each item is stored as Python's float()
    of it, narrowed.

    A float32 or float64 numpy array, strided or not, is used as it is; other
    one-dimensional numeric arrays are converted as a block, anything else is
    walked item by item.
    """
    cdef vector[float] items
    cdef float[::1] converted
    if isinstance(values, np.ndarray) and values.ndim == 1 and values.dtype.kind in "biuf":
        # Floats are read through float and double pointers, so an unaligned
        # array (a field of packed records) is copied too; through double, as
        # the item-by-item path rounds.
        if values.dtype not in (np.float32, np.float64) or not values.flags.aligned:
            values = values.astype(np.float64)
        return values
    items = values
    array = np.empty(items.size(), dtype=np.float32)
    converted = array
    if items.size():
        memcpy(&converted[0], items.data(), items.size() * sizeof(float))
    return array


cdef Column column_of(numpy.ndarray values) noexcept:
    cdef Column column
    column.data = <char*>numpy.PyArray_DATA(values)
    column.stride = numpy.PyArray_STRIDE(values, 0)
    column.wide = numpy.PyArray_ITEMSIZE(values) == sizeof(double)
    return column


cdef Py_ssize_t stacked_size(vector[kelpa_data.TeskData*]& aois) noexcept:
    cdef Py_ssize_t total = 0
    for aoi in aois:
        total += aoi.matrixSize()
    return total


cdef enum:
    # Points per block of a strided copy: 4096 records of up to 64 bytes stay in the L2 cache.
    BLOCK_POINTS = 4096


@cython.boundscheck(False)
@cython.wraparound(False)
cdef inline void copy_block(float* values, Column column, Py_ssize_t first, Py_ssize_t count,
                            bint into_column) noexcept nogil:
    """Values [first, first + count) of an AOI variable to or from the same
    points of a column."""
    cdef char* at = column.data + first * column.stride
    cdef const double* doubles = <const double*>at
    cdef Py_ssize_t p
    if column.wide:
        if column.stride == sizeof(double):  # a loop the compiler vectorises
            for p in range(count):
                values[first + p] = <float>doubles[p]
        else:
            for p in range(count):
                values[first + p] = <float>(<const double*>(at + p * column.stride))[0]
    elif column.stride == sizeof(float):
        if into_column:
            memcpy(at, values + first, count * sizeof(float))
        else:
            memcpy(values + first, at, count * sizeof(float))
    elif into_column:
        for p in range(count):
            (<float*>(at + p * column.stride))[0] = values[first + p]
    else:
        for p in range(count):
            values[first + p] = (<const float*>(at + p * column.stride))[0]


cdef int copy_columns(vector[kelpa_data.TeskData*]& aois, const vector[int]& indexes,
                      const vector[Column]& columns, bint into_columns) noexcept nogil:
    """Variable indexes[f * len(aois) + a] of AOI a to or from columns[f], the
    AOIs stacked in order."""
    cdef size_t fields = columns.size(), count = aois.size(), f, a
    cdef Py_ssize_t point = 0, first, m, n
    cdef Column column
    for a in range(count):
        m = aois[a].matrixSize()
        first = 0
        while first < m:
            n = min(<Py_ssize_t>BLOCK_POINTS, m - first)
            for f in range(fields):
                column = columns[f]
                column.data += point * column.stride
                copy_block(aois[a].data(indexes[f * count + a]), column, first, n, into_columns)
            first += n
        if not into_columns:
            aois[a].clearSearchTrees()  # they may hold the old coordinates or validity
        point += m
    return 0


cdef int copy_to_columns(vector[kelpa_data.TeskData*]& aois, const vector[int]& indexes,
                         const vector[Column]& columns) noexcept nogil:
    return copy_columns(aois, indexes, columns, True)


cdef int copy_from_columns(vector[kelpa_data.TeskData*]& aois, const vector[int]& indexes,
                           const vector[Column]& columns) noexcept nogil:
    return copy_columns(aois, indexes, columns, False)


cdef vector[int] variable_indexes(vector[kelpa_data.TeskData*]& aois, list names) except *:
    """For each (name, UTF-8 name, error of the encoding or None) in order, its
    variable index in each AOI; names only, exact. Runs no Python code before
    it raises, so the AOI pointers stay good."""
    cdef vector[int] indexes
    cdef string encoded
    cdef int index
    for name, utf8, error in names:
        if error is not None:
            raise error
        encoded = utf8
        for aoi in aois:
            index = aoi.findVariable(encoded)
            if index < 0:
                raise ValueError("Could not find variable " + name)
            indexes.push_back(index)
    return indexes


cdef tuple utf8_name(object name):
    """(name, its UTF-8 bytes, None), or (name, None, the error) when it cannot
    be encoded: raised when the name's turn comes."""
    try:
        return name, name.encode("utf-8"), None
    except Exception as error:
        return name, None, error


cdef tuple value_fields(object variables):
    """The Python half of stacked_values: the record dtype, the names with
    their UTF-8 form, and the field offsets. Names are Python objects whose
    methods may load the set anew, so all this is done before the caller
    takes the AOI pointers."""
    len(variables)  # a one-pass iterable would give an array without values
    dtype = np.dtype([(name, np.float32) for name in variables])
    names = []
    offsets = []
    for name in variables:
        offsets.append(<Py_ssize_t>dtype.fields[name][1])
        names.append(utf8_name(name))
    return dtype, names, offsets


cdef object stacked_values(vector[kelpa_data.TeskData*]& aois, tuple fields):
    """A structured array of the value_fields(variables) `fields`: one float32
    field per name and one record per point of the AOIs in order."""
    dtype, names, offsets = fields
    # Unfilled: the packed fields of every record are all written below, or
    # the array is dropped with the error of a missing name.
    result = np.empty(stacked_size(aois), dtype=dtype)
    if aois.empty():
        return result
    cdef vector[int] indexes = variable_indexes(aois, names)
    cdef vector[Column] columns
    cdef Column column
    cdef signed char[::1] records
    if len(result) and len(names):
        records = result.view(np.int8)
        column.stride = dtype.itemsize
        column.wide = False
        for offset in offsets:
            column.data = <char*>&records[0] + <Py_ssize_t>offset
            columns.push_back(column)
        copy_to_columns(aois, indexes, columns)
    return result
