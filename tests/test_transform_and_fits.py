"""TeskDataSet.transform and RigidTransformation.plane_fit and
from_displacement, checked against scipy's rotations and numpy's SVD on the
same float32 points."""
import numpy as np
import pytest
from scipy.spatial.transform import Rotation as ScipyRotation

from outfile import (CORRELATION, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, Aoi, Variable, data_set, metadata)
from raruded.rorivo.rorivo import RigidTransformation, Rotation, TeskDataSet

ANGLES, TRANSLATION = (15.0, -40.0, 125.0), (3.0, -8.5, 20.25)
GROUPS = {"coordinates": "XYZ", "displacements": "UVW", "sigmas": ("SIGMA_X", "SIGMA_Y", "SIGMA_Z")}


def world_aoi(points, displacements=None, sigmas=None, validity=None):
    """A 1 x n AOI of float32 X, Y, Z (and U, V, W; SIGMA_*) with a
    Correlation variable `validity` (0: all valid)."""
    n = len(points)
    variables = [Variable(name, points[:, k], GLOBAL_COORDINATE) for k, name in enumerate("XYZ")]
    for group, values in (("displacements", displacements), ("sigmas", sigmas)):
        if values is not None:
            variables += [Variable(name, values[:, k], GLOBAL_DISPLACEMENT)
                          for k, name in enumerate(GROUPS[group])]
    variables.append(Variable("sigma", np.zeros(n) if validity is None else validity, CORRELATION))
    return Aoi(1, n, variables)


def columns(ds, group):
    values = ds.get_values(list(GROUPS[group]))
    return np.stack([values[name] for name in GROUPS[group]], axis=1).astype(np.float64)


def random_points(n, scale, seed):
    return np.random.default_rng(seed).uniform(-scale, scale, (n, 3)).astype(np.float32).astype(np.float64)


def test_transform_matches_scipy_on_the_same_points():
    points, moves, sigmas = random_points(200, 100, 1), random_points(200, 1, 2), random_points(200, 0.01, 3)
    ds = data_set([world_aoi(points, moves, sigmas)])
    assert ds.transform(RigidTransformation(*ANGLES, *TRANSLATION)) is None
    turn = ScipyRotation.from_euler("xyz", ANGLES, degrees=True)
    np.testing.assert_allclose(columns(ds, "coordinates"), turn.apply(points) + TRANSLATION, rtol=0, atol=2e-5)
    np.testing.assert_allclose(columns(ds, "displacements"), turn.apply(moves), rtol=0, atol=3e-7)
    # Independent uncertainties: the variance of (M s)_r is sum_c m_rc² s_c².
    expected_sigmas = np.sqrt(sigmas ** 2 @ (turn.as_matrix() ** 2).T)
    np.testing.assert_allclose(columns(ds, "sigmas"), expected_sigmas, rtol=1e-6)


def test_displacement_only_moves_the_deformed_state():
    points, moves = random_points(50, 20, 4), random_points(50, 1, 5)
    ds = data_set([world_aoi(points, moves)])
    ds.transform(RigidTransformation(*ANGLES, *TRANSLATION), True)
    turn = ScipyRotation.from_euler("xyz", ANGLES, degrees=True)
    deformed = (points + moves).astype(np.float32)  # the sum is taken in float32
    np.testing.assert_array_equal(columns(ds, "coordinates"), points)
    np.testing.assert_allclose(columns(ds, "displacements"), turn.apply(deformed) + TRANSLATION - points,
                               rtol=0, atol=1e-5)


def test_transform_then_inverse_gives_the_set_back():
    points, moves = random_points(30, 50, 6), random_points(30, 2, 7)
    ds = data_set([world_aoi(points, moves)])
    transform = RigidTransformation(*ANGLES, *TRANSLATION)
    ds.transform(transform)
    transform.invert()
    ds.transform(rigid_trnasformation=transform, displacement_only=False)
    np.testing.assert_allclose(columns(ds, "coordinates"), points, atol=3e-5)
    np.testing.assert_allclose(columns(ds, "displacements"), moves, atol=1e-6)


def test_the_record_after_save_and_load(tmp_path):
    points = random_points(5, 10, 8)
    ds = data_set([world_aoi(points, random_points(5, 1, 9))])
    ds.transform(RigidTransformation(*ANGLES, *TRANSLATION))
    ds.transform(RigidTransformation(Tx=1.5), True)
    path = str(tmp_path / "moved.out")
    ds.save(path)
    reloaded = TeskDataSet()
    reloaded.load(path)
    reloaded.save(str(tmp_path / "again.out"))
    for name in ("moved.out", "again.out"):
        records = metadata((tmp_path / name).read_bytes())["transformations"]
        np.testing.assert_allclose(records, [[*ANGLES, *TRANSLATION], [0, 0, 0, 1.5, 0, 0]], atol=1e-12)


def test_nothing_to_transform_raises_and_records_nothing(tmp_path):
    without_z = Aoi(1, 3, [Variable("X", np.arange(3), GLOBAL_COORDINATE),
                           Variable("Y", np.arange(3), GLOBAL_COORDINATE), Variable("sigma", np.zeros(3), CORRELATION)])
    without_displacements = world_aoi(random_points(3, 1, 10))
    cases = [(TeskDataSet(), RigidTransformation(), False), (data_set([without_z]), RigidTransformation(), False),
             (data_set([without_displacements]), RigidTransformation(Tx=1), True),
             (data_set([without_displacements]), RigidTransformation(Tx=float("nan")), False)]
    for ds, transform, displacement_only in cases:
        before = ds.export_raw()
        with pytest.raises(ValueError, match="^No AOI was transformed"):
            ds.transform(transform, displacement_only)
        assert ds.export_raw() == before


def test_invalid_points_keep_their_values():
    points = random_points(4, 10, 11)
    ds = data_set([world_aoi(points, validity=np.array([0, -1, np.nan, 2]))])
    ds.transform(RigidTransformation(Tz=5))
    np.testing.assert_array_equal(columns(ds, "coordinates")[:, 2], (points[:, 2] + [5, 0, 0, 5]).astype(np.float32))


def plane_points(seed, n=300):
    """Noisy float32 points on a tilted plane."""
    rng = np.random.default_rng(seed)
    s, t = rng.uniform(-20, 20, (2, n))
    points = np.outer(s, [0.9, 0.2, -0.3]) + np.outer(t, [0.1, 0.8, 0.5]) + [5, -2, 40]
    return (points + rng.normal(0, 0.05, (n, 1)) * [0.2, -0.4, 0.9]).astype(np.float32).astype(np.float64)


def numpy_plane(points):
    centroid = points.mean(axis=0)
    normal = np.linalg.svd(points - centroid)[2][2]
    return (normal if normal[2] >= 0 else -normal), centroid


@pytest.mark.parametrize("ignore_displacement", [False, True, None])
def test_plane_fit_matches_numpy_svd(ignore_displacement):
    reference = plane_points(12)
    deformed = plane_points(13)
    ds = data_set([world_aoi(reference, deformed - reference)])
    transform = RigidTransformation(10, 20, 30)
    assert transform.plane_fit(ds, ignore_displacement) is True
    # The deformed positions are summed in float32, as stored values are.
    moves = (deformed - reference).astype(np.float32)
    used = reference if ignore_displacement else (reference.astype(np.float32) + moves).astype(np.float64)
    normal, centroid = numpy_plane(used)
    matrix = transform.matrix()
    np.testing.assert_allclose(matrix[2, :3], normal, atol=1e-9)
    np.testing.assert_allclose(matrix[:3, :3] @ centroid + matrix[:3, 3], 0, atol=1e-9)
    np.testing.assert_allclose(np.linalg.det(matrix[:3, :3]), 1, atol=1e-12)


def test_plane_fit_without_a_plane_returns_false_and_keeps_the_transform():
    line = np.outer(np.arange(10), [1.0, 2.0, 3.0])
    transform = RigidTransformation(10, 20, 30, 1, 2, 3)
    before = transform.matrix()
    for ds in (data_set([world_aoi(line)]), data_set([world_aoi(line[:2])]), TeskDataSet()):
        assert transform.plane_fit(ds) is False
        np.testing.assert_array_equal(transform.matrix(), before)


def test_from_displacement_matches_scipy_align_vectors():
    reference = random_points(500, 50, 14)
    motion = ScipyRotation.from_euler("xyz", (4, -7, 33), degrees=True)
    shift = np.array([2.0, -1.0, 0.5])
    noise = np.random.default_rng(15).normal(0, 0.01, reference.shape)
    deformed = motion.inv().apply(reference - shift) + noise
    moves = (deformed - reference).astype(np.float32).astype(np.float64)
    ds = data_set([world_aoi(reference, moves)])
    transform = RigidTransformation()
    success, residual = transform.from_displacement(ds)
    assert success is True and type(residual) is float

    # The least-squares rotation of the centred pairs, on the same values.
    used = reference + moves
    rotation, _ = ScipyRotation.align_vectors(reference - reference.mean(axis=0), used - used.mean(axis=0))
    translation = reference.mean(axis=0) - rotation.apply(used.mean(axis=0))
    matrix = transform.matrix()
    np.testing.assert_allclose(matrix[:3, :3], rotation.as_matrix(), atol=1e-9)
    np.testing.assert_allclose(matrix[:3, 3], translation, atol=1e-7)
    expected_rms = np.sqrt(np.mean((rotation.apply(used) + translation - reference) ** 2))
    assert residual == pytest.approx(expected_rms, rel=1e-6)
    assert residual == pytest.approx(0.01, rel=0.1)


def test_failed_fit_reports_minus_one_and_keeps_the_transform():
    transform = RigidTransformation(1, 2, 3, 4, 5, 6)
    before = transform.matrix()
    no_displacements = data_set([world_aoi(random_points(10, 1, 16))])
    for ds in (TeskDataSet(), no_displacements):
        assert transform.from_displacement(ds) == (False, -1.0)
        np.testing.assert_array_equal(transform.matrix(), before)


class DataSetSubclass(TeskDataSet):
    pass


ARGUMENT_ERRORS = [
    (lambda: TeskDataSet().transform(), TypeError,
     "transform() takes at least 1 positional argument (0 given)"),
    (lambda: TeskDataSet().transform(RigidTransformation(), False, 1), TypeError,
     "transform() takes at most 2 positional arguments (3 given)"),
    (lambda: TeskDataSet().transform(None), TypeError,
     "Argument 'rigid_trnasformation' has incorrect type (expected raruded.rorivo.rorivo.RigidTransformation, "
     "got NoneType)"),
    (lambda: TeskDataSet().transform(Rotation()), TypeError, "Argument 'rigid_trnasformation' has incorrect type"),
    (lambda: TeskDataSet().transform(rigid_transformation=RigidTransformation()), TypeError,
     "transform() got an unexpected keyword argument 'rigid_transformation'"),
    (lambda: RigidTransformation().plane_fit(), TypeError,
     "plane_fit() takes at least 1 positional argument (0 given)"),
    (lambda: RigidTransformation().plane_fit(TeskDataSet(), False, 1), TypeError,
     "plane_fit() takes at most 2 positional arguments (3 given)"),
    (lambda: RigidTransformation().from_displacement(), TypeError,
     "from_displacement() takes exactly 1 positional argument (0 given)"),
    (lambda: RigidTransformation().plane_fit(5), TypeError,
     "Argument 'dataset' has incorrect type (expected raruded.rorivo.rorivo.TeskDataSet, got int)"),
    (lambda: RigidTransformation().from_displacement(5), TypeError, "Argument 'dataset' has incorrect type"),
    (lambda: RigidTransformation().plane_fit(None), TypeError, "Expected TeskDataSet argument."),
    (lambda: RigidTransformation().from_displacement(None), TypeError, "Expected TeskDataSet argument."),
    (lambda: RigidTransformation().plane_fit(DataSetSubclass()), TypeError, "Expected TeskDataSet argument."),
    (lambda: RigidTransformation().from_displacement(dataset=DataSetSubclass()), TypeError,
     "Expected TeskDataSet argument."),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value).startswith(message)


def test_docstrings_begin_with_the_signature():
    assert TeskDataSet.transform.__doc__.startswith(
        "TeskDataSet.transform(self, RigidTransformation rigid_trnasformation, bool displacement_only=False) -> None"
        "\n\nApplies a transformation to all AOIs in he dataset.")
    assert RigidTransformation.plane_fit.__doc__.startswith(
        "RigidTransformation.plane_fit(self, TeskDataSet dataset, bool ignore_displacement=False) -> bool\n\n"
        "Computes the best plane fit for a dataset.")
    assert RigidTransformation.from_displacement.__doc__.startswith(
        "RigidTransformation.from_displacement(self, TeskDataSet dataset) -> tuple[bint, double]\n\n"
        "Computes the rigid transformation between the reference and deformed state of the dataset.")
    assert RigidTransformation.plane_fit.__defaults__ == (False,)
    assert TeskDataSet.transform.__defaults__ == (False,)
