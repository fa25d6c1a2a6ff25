# Reading the `imap` elements: each `spline` child is a degree-3 mapping of
# camera 0 (imap id 0) or camera 1 (any other id), forward (real to virtual
# image coordinates) or reverse (dir "rev"). Every spline is parsed and its
# size checked in Python first; only then are the library splines allocated,
# so a document cannot make the reader allocate what its text does not hold.

from cython.operator cimport dereference as deref
from libcpp.memory cimport unique_ptr

from kelpa_math cimport Rect, Spline2, SplineTransform

# The degree of every spline read: the document does not store it.
cdef int MAPPING_DEGREE = 3


cdef int read_inverse_mappings(kelpa_calibration.Calibration3D* calibration, object element) except -1:
    imaps = element.findall("imap")
    if not imaps:
        return 0
    # Camera 0 forward and reverse, camera 1 forward and reverse; a later
    # spline for a slot replaces an earlier one.
    slots = [None] * 4
    for imap in imaps:
        if "id" not in imap.keys():
            raise ValueError("Missing camera id from inverse mapping.")
        first_slot = 0 if int(imap.get("id")) == 0 else 2
        splines = imap.findall("spline")
        if not splines:
            raise ValueError("Missing required spline element.")
        for spline in splines:
            reverse, mapping = read_spline(spline)
            slots[first_slot + reverse] = mapping
    set_inverse_mappings(calibration, slots)
    return 0


cdef tuple read_spline(object spline):
    """Whether the spline is a reverse mapping, and its patch counts, domain
    and coefficient lists, all checked."""
    keys = spline.keys()
    if "dir" not in keys:
        raise ValueError("Missing direction attribute.")
    if "nx" not in keys or "ny" not in keys:
        raise ValueError("Missing number of coefficients for spline.")
    if "tlx" not in keys or "tly" not in keys or "brx" not in keys or "bry" not in keys:
        raise ValueError("Missing definition domain for spline.")
    u_element = spline.find("u_coeff")
    if u_element is None:
        raise ValueError("Missing spline u coefficients.")
    v_element = spline.find("v_coeff")
    if v_element is None:
        raise ValueError("Missing spline v coefficients.")
    reverse = spline.get("dir") == "rev"
    nx, ny = int(spline.get("nx")), int(spline.get("ny"))
    domain = tuple([float(spline.get(name)) for name in ("tlx", "tly", "brx", "bry")])
    u, v = number_list(u_element), number_list(v_element)
    # A count below 1 takes the other's, as the library's splines do.
    if ny < 1:
        ny = nx
    if nx < 1:
        nx = ny
    if not (1 <= nx <= kelpa_math.kMaxPatchCount and 1 <= ny <= kelpa_math.kMaxPatchCount):
        raise ValueError(f"Spline patch counts should lie between 1 and {kelpa_math.kMaxPatchCount}.")
    count = (nx + MAPPING_DEGREE) * (ny + MAPPING_DEGREE)
    if len(u) != count:
        raise ValueError("Could not read horizontal spline coefficients.")
    if len(v) != count:
        raise ValueError("Could not read vertical spline coefficients.")
    return reverse, (nx, ny, domain, u, v)


cdef int set_inverse_mappings(kelpa_calibration.Calibration3D* calibration, list slots) except -1:
    cdef unique_ptr[SplineTransform] mappings[4]
    cdef int k
    for k in range(4):
        mappings[k].reset(new_mapping(slots[k]))
    calibration.setInverseMapping0(deref(mappings[0]), deref(mappings[1]))
    calibration.setInverseMapping1(deref(mappings[2]), deref(mappings[3]))
    return 0


cdef SplineTransform* new_mapping(object mapping) except NULL:
    """A new library mapping of what read_spline gave; the empty, null
    mapping for None. The caller owns it."""
    if mapping is None:
        return new SplineTransform()
    nx, ny, domain, u, v = mapping
    cdef Rect rect = Rect(domain[0], domain[1], domain[2], domain[3])
    cdef unique_ptr[Spline2] x, y
    x.reset(new Spline2(MAPPING_DEGREE, rect, nx, ny))
    y.reset(new Spline2(MAPPING_DEGREE, rect, nx, ny))
    fill_coefficients(deref(x), u)
    fill_coefficients(deref(y), v)
    return new SplineTransform(deref(x), deref(y))


cdef int fill_coefficients(Spline2& spline, list values) except -1:
    """The coefficient array row by row (rows along x, columns along y)."""
    cdef kelpa_math.Array2[double]* array = &spline.coefficients()
    if <Py_ssize_t>array.rows() * array.columns() != len(values):
        raise ValueError("The spline's coefficient array does not match the coefficients read.")
    cdef double* out = array.data()
    cdef Py_ssize_t k
    for k in range(len(values)):
        out[k] = values[k]
    return 0
