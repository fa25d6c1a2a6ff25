"""RigidTransformation: p -> R p + t, composition and inversion, checked
against scipy's rotations and numpy's matrix algebra."""
import numpy as np
import pytest
from scipy.spatial.transform import Rotation as ScipyRotation

from raruded.rorivo.rorivo import AngleType, RigidTransformation, Rotation

# (alpha, beta, gamma) in degrees, then the translation.
TRANSFORMS = [
    ((10, 20, 30), (1, 2, 3)),
    ((-170, 85, 200), (-4.5, 0, 1e3)),
    ((0, 0, 370), (0, 0, 0)),
    ((45, -60, 120), (0.25, -7, 2)),
]
POINTS = [[0, 0, 0], [1, -2, 3.5], [1e3, 2e-3, -5]]


def homogeneous(angles, translation):
    """[[R, t], [0, 0, 0, 1]] with R = Rz @ Ry @ Rx, built from scipy's rotation."""
    matrix = np.eye(4)
    matrix[:3, :3] = ScipyRotation.from_euler("xyz", angles, degrees=True).as_matrix()
    matrix[:3, 3] = translation
    return matrix


def transform_points(matrix, points):
    return [matrix[:3, :3] @ p + matrix[:3, 3] for p in np.asarray(points, dtype=float)]


@pytest.mark.parametrize("angles, translation", TRANSFORMS)
def test_matrix_and_apply_match_scipy(angles, translation):
    expected = homogeneous(angles, translation)
    for transform in (RigidTransformation(*angles, *translation),
                      RigidTransformation(*np.radians(angles), *translation,
                                          angle_type=AngleType.Rad)):
        matrix = transform.matrix()
        assert matrix.shape == (4, 4) and matrix.dtype == np.float64
        np.testing.assert_allclose(matrix, expected, atol=1e-12)
        np.testing.assert_allclose([transform.apply(p) for p in POINTS],
                                   transform_points(expected, POINTS), atol=1e-9)
        assert transform.translation() == tuple(float(c) for c in translation)


def test_default_is_the_identity():
    transform = RigidTransformation()
    assert transform.translation() == (0.0, 0.0, 0.0)
    assert transform.rotation().angles() == (0.0, 0.0, 0.0)
    np.testing.assert_array_equal(transform.matrix(), np.eye(4))
    assert transform.apply([1, 2, 3]) == [1.0, 2.0, 3.0]
    assert transform.apply((1, 2, 3)) == (1.0, 2.0, 3.0)


def test_composition_applies_the_right_operand_first():
    a = RigidTransformation(0, 0, 90)
    b = RigidTransformation(Tx=1)
    np.testing.assert_allclose((a * b).apply([0, 0, 0]), [0, 1, 0], atol=1e-15)
    np.testing.assert_allclose((b * a).apply([0, 0, 0]), [1, 0, 0], atol=1e-15)
    a_before, b_before = a.matrix(), b.matrix()
    composed = a.apply(b)
    assert type(composed) is RigidTransformation and composed is not a and composed is not b
    np.testing.assert_array_equal(a.matrix(), a_before)
    np.testing.assert_array_equal(b.matrix(), b_before)
    # The composed rotation is held as a matrix, so its angles come back reduced.
    turned = RigidTransformation(0, 0, 370) * RigidTransformation()
    np.testing.assert_allclose(turned.rotation().angles(), (0, 0, 10), atol=1e-12)


@pytest.mark.parametrize("first, second", [(TRANSFORMS[0], TRANSFORMS[1]), (TRANSFORMS[3], TRANSFORMS[2])])
def test_composition_is_the_matrix_product(first, second):
    a, b = RigidTransformation(*first[0], *first[1]), RigidTransformation(*second[0], *second[1])
    np.testing.assert_allclose((a * b).matrix(), homogeneous(*first) @ homogeneous(*second), atol=1e-9)
    for p in POINTS:
        np.testing.assert_allclose(a * b * p, a * (b * p), atol=1e-9)


def test_only_the_exact_type_composes():
    class Shifted(RigidTransformation):
        pass

    with pytest.raises(TypeError, match="has no len"):
        RigidTransformation() * Shifted()
    # A subclass on the left still composes with the exact type on the right.
    assert type(Shifted(Tx=1) * RigidTransformation()) is RigidTransformation


@pytest.mark.parametrize("angles, translation", TRANSFORMS)
def test_invert_matches_the_inverse_matrix(angles, translation):
    transform = RigidTransformation(*angles, *translation)
    original = transform.matrix()
    transform.invert()
    np.testing.assert_allclose(transform.matrix(), np.linalg.inv(original), atol=1e-9)
    moved = transform_points(original, POINTS)
    np.testing.assert_allclose([transform.apply(list(q)) for q in moved], POINTS, atol=1e-9)
    transform.invert()
    np.testing.assert_allclose(transform.matrix(), original, atol=1e-12)


def test_rotation_is_copied_in_and_out():
    transform = RigidTransformation(0, 0, 370, 1, 2, 3)
    handed_out = transform.rotation()
    assert type(handed_out) is Rotation
    np.testing.assert_allclose(handed_out.angles(), (0, 0, 370))   # master kept, unreduced
    handed_out.set_angles(45)
    np.testing.assert_allclose(transform.rotation().angles(), (0, 0, 370))

    given = Rotation(0, 90, 0)
    transform.set_rotation(given)
    given.load_identity()
    np.testing.assert_allclose(transform.rotation().angles(), (0, 90, 0))
    assert transform.translation() == (1.0, 2.0, 3.0)


def test_set_translation_takes_lists_and_tuples():
    transform = RigidTransformation(0, 0, 90)
    transform.set_translation((1, 2, 3))
    assert transform.translation() == (1.0, 2.0, 3.0)
    transform.set_translation([-1.5, 0, True])
    assert transform.translation() == (-1.5, 0.0, 1.0)
    np.testing.assert_allclose(transform.apply([1, 0, 0]), [-1.5, 1, 1], atol=1e-15)


SEQUENCE_ERRORS = [
    ([1, 2], IndexError, "Expected a vector of size 3."),
    ((1, 2, 3, 4), IndexError, "Expected a vector of size 3."),
    (np.array([1, 2, 3]), TypeError, "Expected array or tuple."),
    ({1: 0, 2: 0, 3: 0}, TypeError, "Expected array or tuple."),
    (3.0, TypeError, "has no len()"),
    (None, TypeError, "has no len()"),
    ((1, 2, "x"), TypeError, "must be real number, not str"),
]


@pytest.mark.parametrize("value, error, text", SEQUENCE_ERRORS)
def test_point_and_translation_errors_leave_the_transform_unchanged(value, error, text):
    transform = RigidTransformation(10, 20, 30, 1, 2, 3)
    before = transform.matrix()
    for use in (transform.apply, transform.set_translation, lambda v: transform * v):
        with pytest.raises(error) as caught:
            use(value)
        assert text in str(caught.value)
    np.testing.assert_array_equal(transform.matrix(), before)


def test_right_hand_operand_is_not_supported():
    with pytest.raises(TypeError):
        [1, 0, 0] * RigidTransformation()
    with pytest.raises(TypeError):
        Rotation() * RigidTransformation()


def test_type_identity():
    assert RigidTransformation.__module__ == "raruded.rorivo.rorivo"
    assert RigidTransformation.__doc__ == "Implements a three dimensional rigid transformation."
