"""The TypeError for an argument of the wrong type, with the same text on
every Python version."""

TYPE_ERROR = "Argument '{}' has incorrect type (expected {}, got {})"


def check_type_error(error, name, expected, given):
    """`error` names the argument and both types and says nothing more, also
    for a subclass of the expected type: no note on subclasses, neither in the
    message nor among the exception's notes, which only some Python versions
    would carry."""
    assert str(error) == TYPE_ERROR.format(name, expected, given)
    assert not getattr(error, "__notes__", None)
