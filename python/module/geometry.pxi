# Points and matrices at the Python boundary. A point is a list or a tuple of
# exactly three numbers and comes back as the same kind of sequence; matrices
# go out as new float64 numpy arrays.

cimport kelpa_math


cdef kelpa_math.Vector3 vector3(double x, double y, double z) noexcept:
    cdef kelpa_math.Vector3 v
    v.v[0] = x
    v.v[1] = y
    v.v[2] = z
    return v


cdef kelpa_math.Vector3 read_point(object point, bint* is_list) except *:
    """The three numbers of `point`; `is_list` tells which kind it was."""
    if len(point) != 3:
        raise IndexError("Expected a vector of size 3.")
    if isinstance(point, list):
        is_list[0] = True
    elif isinstance(point, tuple):
        is_list[0] = False
    else:
        raise TypeError("Expected array or tuple.")
    return vector3(point[0], point[1], point[2])


cdef object point_like(const kelpa_math.Vector3& p, bint as_list):
    if as_list:
        return [p.v[0], p.v[1], p.v[2]]
    return (p.v[0], p.v[1], p.v[2])


cdef object square_array(const double* row_major, int size):
    """A new size x size float64 array of the row-major values."""
    result = np.empty([size, size])
    cdef int i, j
    for i in range(size):
        for j in range(size):
            result[i, j] = row_major[size * i + j]
    return result
