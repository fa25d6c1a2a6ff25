# Rules shared by the extension types: the test of the held library pointer,
# the conversion of enum members to the library's enum codes, integer
# arguments, arguments of exactly one builtin type, and the errors for an
# index out of range and for values of the wrong length.

from cpython.number cimport PyNumber_Index
from cpython.object cimport Py_TYPE
from libc.stdint cimport uint32_t


cdef int raise_uninitialised(object owner) except -1:
    raise ValueError(f"C++ object pointer for {owner.__class__.__name__} "
                     "has not been initialized properly.")


# Each type reaches its library object in two steps: `_checked` first calls
# the Python-level `__check_thisptr` (a subclass may override it), then
# `_held`, which tests the pointer again before it is used and is called anew
# after any Python code that could have replaced it.
cdef void* held_pointer(object owner, void* pointer) except NULL:
    if pointer == NULL:
        raise_uninitialised(owner)
    return pointer


cdef uint32_t enum_code(object member, str library_enum) except? 0xFFFFFFFF:
    """The `value` of an enum member as the library's unsigned 32-bit code.

    Cython's own conversion lets negative values wrap, so the range is tested
    here; objects that are not ints still go through their __int__.
    """
    cdef long long code
    try:
        code = member.value
    except OverflowError:
        code = -1
    if code < 0 or code > 0xFFFFFFFF:
        raise OverflowError("value too large to convert to enum " + library_enum)
    return <uint32_t>code


cdef int int_argument(object value) except? -1:
    """An integer argument as a C int. Anything integral by __index__ converts
    (int, bool, numpy integers), while floats, numpy floats and strings raise
    TypeError instead of being truncated as Cython's own conversion of an
    argument declared int would; a value out of range raises OverflowError.
    numpy.bool_ is refused, as numpy refuses it as an index: numpy before 2.3
    (the last for Python 3.10) still lets it through with a warning, so it is
    refused here with the text numpy gives from 2.3 on."""
    if isinstance(value, np.bool_):
        raise TypeError(f"'{type_name(value)}' object cannot be interpreted as an integer")
    return PyNumber_Index(value)


cdef str type_name(object value):
    """The name of the type of `value` as the interpreter's own messages give
    it: "numpy.float64" for a type made in C, the bare name for a class."""
    return Py_TYPE(value).tp_name.decode()


cdef int exact_argument(object value, type expected, str name) except -1:
    """An argument that must be exactly the builtin type `expected`, with the
    text of Cython's test of an argument declared with a builtin type. Used
    where no such declaration can say it: an `int` declared in a signature is
    a C int, which would convert floats and bools."""
    if type(value) is not expected:
        raise TypeError(f"Argument '{name}' has incorrect type (expected {expected.__name__}, got {type_name(value)})")
    return 0


cdef int check_index(Py_ssize_t n, Py_ssize_t size) except -1:
    """An AOI of a set or a point of an AOI."""
    if n < 0 or n >= size:
        raise IndexError(f"Index {n} outside valid range (0, {size - 1})")
    return 0


cdef int check_size(Py_ssize_t matrix_size, Py_ssize_t given) except -1:
    """New values for every point."""
    if given != matrix_size:
        raise IndexError(f"Size mismatch. Matrix size is {matrix_size} while values are {given}.")
    return 0
