# The arguments of the geometric queries: a camera id (0 or 1) and image or
# world positions, each a list or a tuple (subclasses too) of numbers.


cdef int check_camera_id(int camera_id) except -1:
    if camera_id != 0 and camera_id != 1:
        raise ValueError("camera_id should be either 0 or 1.")
    return 0


cdef int check_position_kind(object position) except -1:
    if not isinstance(position, (list, tuple)):
        raise TypeError("Expected array or tuple.")
    return 0


cdef int check_position_size(object position, Py_ssize_t size) except -1:
    if len(position) != size:
        raise ValueError(f"Position size should be {size}.")
    return 0


cdef kelpa_math.Vector2 image_point(object position) except *:
    cdef kelpa_math.Vector2 p
    p.v[0] = position[0]
    p.v[1] = position[1]
    return p


cdef object coefficient_array(const double* coefficients, int count):
    """A new float64 array of the first `count` coefficients."""
    result = np.zeros(count)
    cdef int k
    for k in range(count):
        result[k] = coefficients[k]
    return result
