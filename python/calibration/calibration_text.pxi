# Number texts of the calibration element. Numbers are written in their
# shortest exact form (repr), so a calibration written and read back holds the
# same doubles; reading takes any text that Python's float() takes, split at
# runs of white space.

from libc.math cimport INFINITY, nextafter


cdef str number_text(values):
    """The numbers separated by single blanks."""
    return " ".join([repr(<double>value) for value in values])


cdef str coefficient_text(const double* values, Py_ssize_t count):
    """Eight numbers a line, each after a blank; every line starts with a
    line break and four blanks, and no line break ends the text."""
    lines = []
    cdef Py_ssize_t start, k
    for start in range(0, count, 8):
        lines.append("\n    " + "".join([" " + repr(values[k])
                                         for k in range(start, min(start + 8, count))]))
    return "".join(lines)


cdef list number_list(object element):
    """The numbers of the element's first text node; none when it has no text.

    A missing text reads as an empty list, so that an element that is written
    without numbers (a ZOV camera of an unknown system type) reads back.
    """
    texts = element.xpath("text()")
    if not texts:
        return []
    return [float(piece) for piece in texts[0].split()]


cdef double exact_degrees(double degrees, double radians) except? -1.0:
    """The degree value that the library turns back into exactly `radians`,
    so that an orientation read back is the one written: converting radians
    to degrees and back can be one unit in the last place off. Among
    `degrees` and its nearest neighbours, the one with the shortest text
    (the one a user typed, as a rule); `degrees` itself when none fits.
    """
    cdef double below = degrees, above = degrees
    candidates = [degrees]
    for _ in range(2):
        above = nextafter(above, INFINITY)
        below = nextafter(below, -INFINITY)
        candidates += [above, below]
    fitting = [value for value in candidates if unit_radians(value) == radians]
    # min keeps the first of equally short texts, the one nearest `degrees`.
    return min(fitting, key=lambda value: len(repr(value))) if fitting else degrees


cdef double unit_radians(double degrees) except? -1.0:
    """Degrees in radians, converted as the library converts them."""
    return kelpa_math.Rotation(degrees, 0.0, 0.0, kelpa_math.Rotation.AngleType.Deg).cardanBryant(
        kelpa_math.Rotation.AngleType.Rad).v[0]
