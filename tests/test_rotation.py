"""Rotation: angles, matrices and points, checked against scipy's rotations."""
import math

import numpy as np
import pytest
from scipy.spatial.transform import Rotation as ScipyRotation

import raruded.rorivo.rorivo as rorivo
from raruded.rorivo.rorivo import AngleType, Rotation

# Angles in degrees (alpha about x, beta about y, gamma about z), some beyond
# the range the matrix decomposition gives back.
ANGLES = [(10, 20, 30), (-170, 85, 200), (0, 0, 370), (45, -60, 120), (-30, 5, -150)]


def scipy_rotation(angles_deg):
    # Lower-case 'xyz' rotates about the fixed x, then y, then z axes, which
    # is R = Rz(gamma) @ Ry(beta) @ Rx(alpha) for column vectors.
    return ScipyRotation.from_euler("xyz", angles_deg, degrees=True)


@pytest.mark.parametrize("angles", ANGLES)
def test_matrix_and_apply_match_scipy(angles):
    expected = scipy_rotation(angles)
    for rotation in (Rotation(*angles),
                     Rotation(*np.radians(angles), angle_type=AngleType.Rad)):
        matrix = rotation.matrix()
        assert matrix.shape == (3, 3) and matrix.dtype == np.float64
        np.testing.assert_allclose(matrix, expected.as_matrix(), atol=1e-12)
        point = [0.5, -2.0, 3.25]
        np.testing.assert_allclose(rotation.apply(point), expected.apply(point), atol=1e-12)


@pytest.mark.parametrize("angles", ANGLES)
def test_angles_are_kept_as_given_until_the_matrix_becomes_the_master(angles):
    rotation = Rotation(*angles)
    np.testing.assert_allclose(rotation.angles(), angles, atol=1e-12)
    np.testing.assert_allclose(rotation.angles(AngleType.Rad), np.radians(angles), atol=1e-14)
    rotation.set_matrix(rotation.matrix())
    # From a matrix: beta in [-90, 90], alpha and gamma in [-180, 180], as
    # scipy decomposes extrinsic xyz angles.
    np.testing.assert_allclose(rotation.angles(), scipy_rotation(angles).as_euler("xyz", degrees=True),
                               atol=1e-9)


def test_set_angles_and_identity():
    rotation = Rotation()
    assert rotation.angles() == (0.0, 0.0, 0.0)
    np.testing.assert_array_equal(rotation.matrix(), np.eye(3))
    handed_out = rotation.matrix()
    handed_out[:] = 5
    np.testing.assert_array_equal(rotation.matrix(), np.eye(3))
    rotation.set_angles(0, 0, 370)
    np.testing.assert_allclose(rotation.angles(), (0, 0, 370))
    rotation.set_angles(gamma=math.pi, angle_type=AngleType.Rad)
    np.testing.assert_allclose(rotation.angles(), (0, 0, 180))
    rotation.load_identity()
    assert rotation.angles() == (0.0, 0.0, 0.0)
    np.testing.assert_array_equal(rotation.matrix(), np.eye(3))
    np.testing.assert_allclose(Rotation(180).angles(AngleType.Rad), (math.pi, 0, 0))


@pytest.mark.parametrize("beta", [90, -90, 90 - 1e-9, -90 + 1e-9])
def test_angles_at_and_near_gimbal_lock_rebuild_the_matrix(beta):
    # At beta = +-90 only alpha -+ gamma is defined: gamma is 0 and alpha takes
    # it all. Just beside it the two are ill-determined one by one, but the
    # pair found must still give back scipy's matrix.
    matrix = scipy_rotation((30, beta, 40)).as_matrix()
    rotation = Rotation()
    rotation.set_matrix(matrix)
    alpha, found_beta, gamma = rotation.angles(AngleType.Rad)
    assert found_beta == pytest.approx(math.radians(beta), abs=1e-12)
    if abs(beta) == 90:
        assert gamma == 0.0
    rebuilt = Rotation(alpha, found_beta, gamma, angle_type=AngleType.Rad).matrix()
    np.testing.assert_allclose(rebuilt, matrix, atol=1e-14)


def test_set_matrix_stores_any_3x3_array_unchanged():
    rotation = Rotation()
    rotation.set_matrix(2 * np.eye(3))
    assert rotation.apply([1, 2, 3]) == [2.0, 4.0, 6.0]
    skew = np.arange(9, dtype=np.int32).reshape(3, 3)
    rotation.set_matrix(skew)
    np.testing.assert_array_equal(rotation.matrix(), skew)
    np.testing.assert_array_equal(rotation.apply((1, 1, 1)), skew.sum(axis=1))
    # The angles come from the stored matrix as it is, without making it
    # orthonormal first.
    expected = (math.atan2(skew[2, 1], skew[2, 2]),
                math.atan2(-skew[2, 0], math.hypot(skew[0, 0], skew[1, 0])),
                math.atan2(skew[1, 0], skew[0, 0]))
    np.testing.assert_allclose(rotation.angles(AngleType.Rad), expected, rtol=1e-15)


@pytest.mark.parametrize("point, expected", [
    ([0, 1, 0], [0.0, 0.0, 1.0]),
    ((0, 1, 0), (0.0, 0.0, 1.0)),
    ([True, 2, 3.5], [1.0, -3.5, 2.0]),
])
def test_points_come_back_as_the_kind_they_were_given(point, expected):
    rotation = Rotation(90)
    given = type(point)(point)
    for result in (rotation.apply(point), rotation * point):
        assert type(result) is type(expected)
        assert all(type(c) is float for c in result)
        np.testing.assert_allclose(result, expected, atol=1e-15)
    assert point == given


def test_sequence_subclasses_give_the_base_kind():
    class Points(list):
        pass

    class Triple(tuple):
        pass

    assert type(Rotation().apply(Points([1, 2, 3]))) is list
    assert type(Rotation().apply(Triple((1, 2, 3)))) is tuple


def test_mul_goes_through_apply_of_a_subclass():
    class Traced(Rotation):
        def apply(self, point):
            return ("traced", point)

    assert Traced() * [1, 2, 3] == ("traced", [1, 2, 3])
    assert Traced(90).matrix()[1, 2] == pytest.approx(-1)


POINT_ERRORS = [
    ([1, 2, 3, 4], IndexError, "Expected a vector of size 3."),
    ([], IndexError, "Expected a vector of size 3."),
    (np.array([1, 2, 3, 4]), IndexError, "Expected a vector of size 3."),
    (np.array([1, 2, 3]), TypeError, "Expected array or tuple."),
    ("abc", TypeError, "Expected array or tuple."),
    (range(3), TypeError, "Expected array or tuple."),
    (5, TypeError, "has no len()"),
    (Rotation(), TypeError, "has no len()"),
    ([1, "2", 3], TypeError, "must be real number, not str"),
]


@pytest.mark.parametrize("point, error, text", POINT_ERRORS)
def test_point_errors(point, error, text):
    rotation = Rotation(10, 20, 30)
    for use in (rotation.apply, rotation.__mul__, lambda p: rotation * p):
        with pytest.raises(error) as caught:
            use(point)
        assert text in str(caught.value)


def test_right_hand_operand_is_not_supported():
    with pytest.raises(TypeError):
        [1, 0, 0] * Rotation()
    with pytest.raises(TypeError):
        Rotation() * Rotation()


@pytest.mark.parametrize("matrix", [
    np.eye(3).tolist(), np.eye(4), np.zeros(9), np.zeros((3, 3, 1)), None])
def test_set_matrix_refuses_anything_but_a_3x3_array(matrix):
    rotation = Rotation(10, 20, 30)
    before = rotation.matrix()
    with pytest.raises(TypeError, match=r"^Expected a 3x3 numpy array\.$"):
        rotation.set_matrix(matrix)
    np.testing.assert_array_equal(rotation.matrix(), before)


def test_failed_element_conversion_leaves_the_rotation_unchanged():
    rotation = Rotation(10, 20, 30)
    before = rotation.matrix()
    with pytest.raises(TypeError):
        rotation.set_matrix(np.array([["1", "0", "0"]] * 3, dtype=object))
    with pytest.raises(OverflowError):
        rotation.set_angles(1, 2, 3, angle_type=type("Bad", (), {"value": -1})())
    np.testing.assert_array_equal(rotation.matrix(), before)


def test_type_identity():
    assert Rotation.__module__ == "raruded.rorivo.rorivo"
    assert Rotation.__doc__ == "Implements a three dimensional rotation."
    assert rorivo.Rotation is Rotation
    a, b = Rotation(), Rotation()
    assert a != b and a == a
