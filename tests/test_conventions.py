"""Rules every extension type shares: argument binding and conversion errors,
enum arguments, the held-pointer check, introspection and pickling."""
import copy
import gc
import math
import pickle
import re
import traceback
import warnings
import weakref

import numpy as np
import pytest

import raruded.rorivo.rorivo as rorivo
from raruded.rorivo.rorivo import AngleType, ProjectCalibration, RigidTransformation, Rotation

MODULE = "raruded.rorivo.rorivo"
TYPES = [Rotation, RigidTransformation]


class Member:
    """Stands in for an enum member: only its `value` attribute is read."""

    def __init__(self, value):
        self.value = value


class Floaty:
    def __float__(self):
        return 90.0


class Indexy:
    def __index__(self):
        return 90


class Inty:
    def __int__(self):
        return 1


rotation, transform = Rotation(), RigidTransformation()

ARGUMENT_ERRORS = [
    (lambda: Rotation(foo=1), "__cinit__() got an unexpected keyword argument 'foo'"),
    (lambda: Rotation(1, 2, 3, AngleType.Deg, 5), "__cinit__() takes at most 4 positional arguments (5 given)"),
    (lambda: Rotation(1, alpha=2), "__cinit__() got multiple values for keyword argument 'alpha'"),
    (lambda: RigidTransformation(*range(7), AngleType.Deg), "__cinit__() takes at most 7 positional arguments (8 given)"),
    (lambda: RigidTransformation(tx=1), "__cinit__() got an unexpected keyword argument 'tx'"),
    (lambda: rotation.angles(AngleType.Deg, 1), "angles() takes at most 1 positional argument (2 given)"),
    (lambda: rotation.set_angles(1, 2, 3, AngleType.Deg, 5), "set_angles() takes at most 4 positional arguments (5 given)"),
    (lambda: rotation.set_matrix(), "set_matrix() takes exactly 1 positional argument (0 given)"),
    (lambda: rotation.set_matrix(matrix=np.eye(3)), "set_matrix() got an unexpected keyword argument 'matrix'"),
    (lambda: rotation.apply([1, 2, 3], [4, 5, 6]), "apply() takes exactly 1 positional argument (2 given)"),
    (lambda: rotation.matrix(1), "matrix() takes exactly 0 positional arguments (1 given)"),
    (lambda: rotation.load_identity(x=1), "load_identity() got an unexpected keyword argument 'x'"),
    (lambda: rotation._Rotation__check_thisptr(1), "_Rotation__check_thisptr() takes exactly 0 positional arguments (1 given)"),
    (lambda: transform.set_rotation(), "set_rotation() takes exactly 1 positional argument (0 given)"),
    (lambda: transform.set_rotation(rotation, rotation=rotation), "set_rotation() got multiple values for keyword argument 'rotation'"),
    (lambda: transform.set_translation(1, 2), "set_translation() takes exactly 1 positional argument (2 given)"),
    (lambda: transform.apply(), "apply() takes exactly 1 positional argument (0 given)"),
    (lambda: transform.invert(1), "invert() takes exactly 0 positional arguments (1 given)"),
    (lambda: transform.rotation(x=1), "rotation() got an unexpected keyword argument 'x'"),
    (lambda: transform.translation(1), "translation() takes exactly 0 positional arguments (1 given)"),
    (lambda: ProjectCalibration(None, None), "__cinit__() takes at most 1 positional argument (2 given)"),
    (lambda: ProjectCalibration(path="p.z3o"), "__cinit__() got an unexpected keyword argument 'path'"),
    (lambda: ProjectCalibration().read_calibration(), "read_calibration() takes exactly 1 positional argument (0 given)"),
    (lambda: ProjectCalibration().write_calibration(root=None),
     "write_calibration() got an unexpected keyword argument 'root'"),
    (lambda: ProjectCalibration().triangulate((0, 0)), "triangulate() takes exactly 2 positional arguments (1 given)"),
    (lambda: ProjectCalibration().ray(0), "ray() takes exactly 2 positional arguments (1 given)"),
    (lambda: ProjectCalibration().ray("0", (1, 2)), "'str' object cannot be interpreted as an integer"),
    (lambda: ProjectCalibration().intrinsic_matrix(None), "'NoneType' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("call, message", ARGUMENT_ERRORS)
def test_argument_binding_errors(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_non_string_keywords_are_refused():
    # The interpreter refuses these before the method sees them.
    for call in (lambda: Rotation(**{1: 2}), lambda: rotation.angles(**{1: 2})):
        with pytest.raises(TypeError, match="keywords must be strings"):
            call()


def test_keyword_arguments_bind_by_name():
    assert RigidTransformation(Tz=3, Tx=1).translation() == (1.0, 0.0, 3.0)
    r = Rotation(gamma=math.pi / 2, angle_type=AngleType.Rad)
    np.testing.assert_allclose(r.apply(point=(1, 0, 0)), (0, 1, 0), atol=1e-15)
    r.set_matrix(mat=np.eye(3))
    assert r.angles(angle_type=AngleType.Deg) == (0.0, 0.0, 0.0)


@pytest.mark.parametrize("value, degrees", [(90, True), (90.0, True), (Floaty(), True), (Indexy(), True)])
def test_double_parameters_take_anything_float_takes(value, degrees):
    np.testing.assert_allclose(Rotation(value).matrix(), Rotation(90).matrix())
    np.testing.assert_allclose(RigidTransformation(Tx=value).translation(), (90, 0, 0))


@pytest.mark.parametrize("call", [
    lambda: Rotation("1"),
    lambda: Rotation(0, None),
    lambda: RigidTransformation(Tz="1"),
    lambda: rotation.set_angles(gamma=[1]),
])
def test_double_parameters_refuse_what_float_refuses(call):
    with pytest.raises(TypeError, match="must be real number"):
        call()


def test_number_conversion_comes_before_the_enum_value():
    # The angle is converted while binding; angle_type.value is read later.
    with pytest.raises(TypeError, match="must be real number"):
        Rotation("x", angle_type=1)
    with pytest.raises(TypeError, match="must be real number"):
        rotation.set_angles("x", angle_type=1)


ANGLE_TYPE_USERS = [
    lambda unit: Rotation(90, angle_type=unit).matrix(),
    lambda unit: RigidTransformation(90, angle_type=unit).matrix()[:3, :3],
    lambda unit: np.array(Rotation(90).angles(unit)),
    lambda unit: _set_angles(unit),
]


def _set_angles(unit):
    r = Rotation()
    r.set_angles(90, angle_type=unit)
    return r.matrix()


ENUM_VALUES = [
    (AngleType.Deg, True), (AngleType.Rad, False), (Member(1), True), (Member(True), True),
    (Member(1.9), True), (Member(0.9), False), (Member(2), False), (Member(4294967295), False),
    (Member(Inty()), True), (Member(np.int64(1)), True),
]


@pytest.mark.parametrize("use", ANGLE_TYPE_USERS)
@pytest.mark.parametrize("unit, is_degrees", ENUM_VALUES)
def test_angle_type_values_select_degrees_only_for_1(use, unit, is_degrees):
    expected = use(AngleType.Deg if is_degrees else AngleType.Rad)
    np.testing.assert_array_equal(use(unit), expected)


ENUM_ERRORS = [
    (1, AttributeError, "'int' object has no attribute 'value'"),
    (None, AttributeError, "'NoneType' object has no attribute 'value'"),
    (Member(-1), OverflowError, "value too large to convert to enum kelpa::Rotation::AngleType"),
    (Member(2**32), OverflowError, "value too large to convert to enum kelpa::Rotation::AngleType"),
    (Member(-2**80), OverflowError, "value too large to convert to enum kelpa::Rotation::AngleType"),
    (Member("1"), TypeError, "an integer is required"),
    (Member(None), TypeError, "an integer is required"),
]


@pytest.mark.parametrize("use", ANGLE_TYPE_USERS)
@pytest.mark.parametrize("unit, error, message", ENUM_ERRORS)
def test_angle_type_errors(use, unit, error, message):
    with pytest.raises(error) as caught:
        use(unit)
    assert str(caught.value) == message


def test_extension_type_parameters_name_the_full_type():
    for value, given in ((None, "NoneType"), ([0, 0, 0], "list"), (transform, f"{MODULE}.RigidTransformation")):
        with pytest.raises(TypeError) as caught:
            transform.set_rotation(value)
        assert str(caught.value) == ("Argument 'rotation' has incorrect type "
                                     f"(expected {MODULE}.Rotation, got {given})")

    class Derived(Rotation):
        pass

    transform.set_rotation(Derived(0, 0, 30))
    np.testing.assert_allclose(transform.rotation().angles(), (0, 0, 30))


def failing_check(self):
    raise RuntimeError("check of " + type(self).__name__)


class CheckedRotation(Rotation):
    _Rotation__check_thisptr = failing_check


class CheckedTransformation(RigidTransformation):
    _RigidTransformation__check_thisptr = failing_check


POINTER_CHECKED_CALLS = [
    (CheckedRotation, lambda r: r.angles()),
    (CheckedRotation, lambda r: r.angles(1)),   # the check comes before angle_type.value
    (CheckedRotation, lambda r: r.set_angles(1, 2, 3, 1)),
    (CheckedRotation, lambda r: r.matrix()),
    (CheckedRotation, lambda r: r.set_matrix("not an array")),
    (CheckedRotation, lambda r: r.load_identity()),
    (CheckedRotation, lambda r: r.apply("not a point")),
    (CheckedRotation, lambda r: r * [1, 2, 3]),
    (CheckedTransformation, lambda t: t.rotation()),
    (CheckedTransformation, lambda t: t.translation()),
    (CheckedTransformation, lambda t: t.set_rotation(Rotation())),
    (CheckedTransformation, lambda t: t.set_translation("not a point")),
    (CheckedTransformation, lambda t: t.matrix()),
    (CheckedTransformation, lambda t: t.apply(RigidTransformation())),
    (CheckedTransformation, lambda t: t * [1, 2, 3]),
    (CheckedTransformation, lambda t: t.invert()),
]


@pytest.mark.parametrize("cls, call", POINTER_CHECKED_CALLS)
def test_public_methods_call_the_overridable_pointer_check(cls, call):
    with pytest.raises(RuntimeError, match="^check of " + cls.__name__ + "$"):
        call(cls())


def test_arguments_are_bound_and_typed_before_the_pointer_check():
    with pytest.raises(TypeError, match="must be real number"):
        CheckedRotation().set_angles("x")
    with pytest.raises(TypeError, match="has incorrect type"):
        CheckedTransformation().set_rotation(None)


@pytest.mark.parametrize("cls", TYPES)
def test_pointer_check_passes_for_made_objects_and_subclasses(cls):
    check = getattr(cls, f"_{cls.__name__}__check_thisptr")
    subclass = type("Sub" + cls.__name__, (cls,), {})
    assert check(cls()) is None
    assert check(subclass()) is None


# (function, signature line, summary line, __defaults__, __annotations__)
INTROSPECTION = [
    (Rotation.angles, "Rotation.angles(self, angle_type=AngleType.Deg) -> tuple[double, double, double]",
     "Get the angles of the rotation object.", (AngleType.Deg,), {"return": "tuple[double, double, double]"}),
    (Rotation.set_angles,
     "Rotation.set_angles(self, double alpha=0, double beta=0, double gamma=0, angle_type=AngleType.Deg) -> None",
     "Sets the rotation angles.", (0.0, 0.0, 0.0, AngleType.Deg), {"return": "None"}),
    (Rotation.matrix, "Rotation.matrix(self) -> np.ndarray", "Returns the 3x3 rotation matrix.",
     None, {"return": "np.ndarray"}),
    (Rotation.set_matrix, "Rotation.set_matrix(self, mat) -> None",
     "Sets the rotation using a 3x3 rotation matrix.", None, {"return": "None"}),
    (Rotation.load_identity, "Rotation.load_identity(self) -> None", "Sets the rotation to identity.",
     None, {"return": "None"}),
    (Rotation.apply, "Rotation.apply(self, point) -> tuple[double, double, double] | list[double]",
     "Applies the rotation to the point", None,
     {"return": "tuple[double, double, double] | list[double]"}),
    (Rotation._Rotation__check_thisptr, "Rotation.__check_thisptr(self)", None, None, {}),
    (RigidTransformation.rotation, "RigidTransformation.rotation(self) -> Rotation",
     "Returns the rotation for this rigid transformation.", None, {"return": "Rotation"}),
    (RigidTransformation.translation,
     "RigidTransformation.translation(self) -> tuple[double, double, double]",
     "Returns a tuple of the translation for this rigid transformation.", None,
     {"return": "tuple[double, double, double]"}),
    (RigidTransformation.set_rotation, "RigidTransformation.set_rotation(self, Rotation rotation) -> None",
     "Sets the rotation for this rigid transformation.", None, {"return": "None"}),
    (RigidTransformation.set_translation, "RigidTransformation.set_translation(self, translation) -> None",
     "Sets the translation for this rigid transformation.", None, {"return": "None"}),
    (RigidTransformation.matrix, "RigidTransformation.matrix(self) -> np.ndarray",
     "Returns the 4x4 rigid transformation matrix.", None, {"return": "np.ndarray"}),
    (RigidTransformation.apply, "RigidTransformation.apply(self, point)",
     "Applies the rigid transformation to the point", None, {}),
    (RigidTransformation.invert, "RigidTransformation.invert(self)", "Inverts this rigid transformation.",
     None, {}),
    (RigidTransformation._RigidTransformation__check_thisptr,
     "RigidTransformation.__check_thisptr(self)", None, None, {}),
]


@pytest.mark.parametrize("function, signature, summary, defaults, annotations", INTROSPECTION,
                         ids=[row[1].split("(")[0] for row in INTROSPECTION])
def test_method_introspection(function, signature, summary, defaults, annotations):
    lines = function.__doc__.split("\n")
    assert lines[0] == signature
    assert lines[1:3] == (["", summary] if summary else [])
    assert function.__defaults__ == defaults
    assert function.__annotations__ == annotations
    assert function.__qualname__ == signature.split("(")[0]
    assert function.__module__ == MODULE
    parameters = signature.split("(")[1].split(")")[0]
    assert function.__code__.co_argcount == parameters.count(",") + 1


@pytest.mark.parametrize("cls, verb", [(Rotation, "rotated"), (RigidTransformation, "transformed")])
def test_mul_is_documented_like_apply(cls, verb):
    expected = (f"{cls.__name__}.__mul__(self, point)\n\n{cls.apply.__doc__.split(chr(10), 2)[2]}")
    assert cls.__mul__.__doc__ == expected
    assert expected.endswith(f"    A tuple or a list of the {verb} point.")


def test_docstring_sections():
    assert Rotation.set_matrix.__doc__.split("\n")[2:] == [
        "Sets the rotation using a 3x3 rotation matrix.", "", "Args:", "      mat: The 3x3 rotation matrix"]
    assert Rotation.angles.__doc__.split("\n")[2:] == [
        "Get the angles of the rotation object.", "", "Args:", "    angle_type: Type of angle output", "",
        "Returns:", "    A tuple of the Cardan-Bryant angles."]


def test_replacing_defaults_does_not_change_omitted_arguments():
    saved = Rotation.angles.__defaults__, Rotation.set_angles.__defaults__
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            Rotation.angles.__defaults__ = (AngleType.Rad,)
            Rotation.set_angles.__defaults__ = (1.0, 2.0, 3.0, AngleType.Rad)
            r = Rotation(90)
            np.testing.assert_allclose(r.angles(), (90, 0, 0))
            r.set_angles()
            assert r.angles() == (0.0, 0.0, 0.0)
        finally:
            Rotation.angles.__defaults__, Rotation.set_angles.__defaults__ = saved


@pytest.mark.parametrize("call, name", [
    (lambda: Rotation().set_matrix(None), "Rotation.set_matrix"),
    (lambda: Rotation(angle_type=1), "Rotation.__cinit__"),
    (lambda: RigidTransformation().apply(5), "RigidTransformation.apply"),
    (lambda: RigidTransformation(angle_type=Member(-1)), "RigidTransformation.__cinit__"),
])
def test_tracebacks_name_the_method(call, name):
    with pytest.raises(Exception) as caught:
        call()
    assert f"{MODULE}.{name}" in [frame.name for frame in traceback.extract_tb(caught.value.__traceback__)]


@pytest.mark.parametrize("cls", TYPES)
@pytest.mark.parametrize("refuse", [pickle.dumps, copy.copy, copy.deepcopy,
                                    lambda obj: obj.__reduce__(), lambda obj: obj.__setstate__({})])
def test_instances_cannot_be_pickled_or_copied(cls, refuse):
    with pytest.raises(TypeError) as caught:
        refuse(cls())
    assert str(caught.value) == "no default __reduce__ due to non-trivial __cinit__"


@pytest.mark.parametrize("cls", TYPES)
def test_setstate_checks_its_arguments_first(cls):
    with pytest.raises(TypeError, match=r"takes exactly 1 positional argument \(0 given\)"):
        cls().__setstate__()


@pytest.mark.parametrize("cls", TYPES)
def test_instances_have_no_dict_weakrefs_or_gc_tracking(cls):
    obj = cls()
    with pytest.raises(AttributeError):
        obj.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)
    assert not gc.is_tracked(obj)
    assert cls.__name__ in repr(obj) and hash(obj) == hash(obj) and obj != cls()
    assert issubclass(type("Sub", (cls,), {}), cls)


def documented_arguments(docstring):
    """The names that the Args section of `docstring` describes: its lines
    of the least indentation, up to the next section."""
    section = re.split(r"\n\s*\n\s*(?:Returns|Raises|Warns|Example):", docstring.split("\nArgs:\n", 1)[1])[0]
    entries = re.findall(r"^( +)(\w+)(?: \([^)]*\))?:", section, re.M)
    indent = min(len(spaces) for spaces, _ in entries)
    return [name for spaces, name in entries if len(spaces) == indent]


def signature_parameters(signature):
    """The parameter names of a docstring's signature line, such as
    "C.f(self, str name: str, values: tuple[float, float] = None) -> None"."""
    inside = signature.split("(", 1)[1].rsplit(")", 1)[0]
    depth, pieces, piece = 0, [], ""
    for character in inside + ",":
        depth += (character in "([") - (character in ")]")
        if character == "," and depth == 0:
            pieces.append(piece)
            piece = ""
        else:
            piece += character
    return [re.findall(r"\w+", piece.split("=")[0].split(":")[0])[-1] for piece in pieces if piece.strip()]


def test_every_documented_argument_is_a_parameter():
    methods = [(f"{cls.__name__}.{name}", method) for cls in vars(rorivo).values() if isinstance(cls, type)
               for name, method in vars(cls).items() if "\nArgs:\n" in (getattr(method, "__doc__", None) or "")]
    assert len(methods) > 50
    misnamed = {}
    for name, method in methods:
        parameters = signature_parameters(method.__doc__.split("\n")[0])
        unknown = [argument for argument in documented_arguments(method.__doc__) if argument not in parameters]
        if unknown:
            misnamed[name] = unknown
    assert misnamed == {}
