"""The TypeError for an argument of the wrong type, with the same text on
every Python version."""

TYPE_ERROR = "Argument '{}' has incorrect type (expected {}, got {})"
SUBCLASS_NOTE = "Note that Cython is deliberately stricter than PEP-484 and rejects subclasses of builtin types"


def check_type_error(error, name, expected, given, subclass):
    """`error` names the argument and both types, and its message carries the
    note on subclasses exactly when the given type is a subclass of the
    expected one; the note is never one of the exception's notes, which only
    some Python versions would show."""
    message = str(error)
    assert message.startswith(TYPE_ERROR.format(name, expected, given))
    assert (SUBCLASS_NOTE in message) == subclass
    assert not getattr(error, "__notes__", None)
