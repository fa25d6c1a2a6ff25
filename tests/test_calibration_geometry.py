"""Geometric queries of ProjectCalibration on a synthetic pinhole rig with
known world points: projection against OpenCV (the distortion models agree
when skew and the r^2 tangential terms are 0), rays against the exact
normalised camera coordinates, triangulation back to the points, and the
camera matrices against hand-derived values and scipy's rotations."""
import numpy as np
import pytest
from scipy.spatial.transform import Rotation

from calibration_documents import RIG, camera, element, pinhole_distortion, project, rig_camera, rig_project
from child import run_to_the_end
from raruded.rorivo.rorivo import ProjectCalibration


def read(root):
    calibration = ProjectCalibration()
    calibration.read_calibration(root)
    return calibration


RIG_CALIBRATION = read(rig_project())


def world_to_camera(camera_id):
    """R and t of RIG's camera, from scipy: extrinsic x, y, z angles give Rz·Ry·Rx."""
    orientation = RIG[camera_id]["orientation"]
    return Rotation.from_euler("xyz", orientation[:3], degrees=True).as_matrix(), np.array(orientation[3:])


def world_points(count, seed=3):
    generator = np.random.default_rng(seed)
    return np.column_stack([generator.uniform(-300, 300, (count, 2)), generator.uniform(800, 1200, count)])


POINTS = world_points(200)


def opencv_view(camera_id):
    """K, distortion coefficients, rvec and tvec of RIG's camera for OpenCV.
    OpenCV's (p1, p2) are our t0, t1; its thin prism (s1, s2) acts on x with
    r^2 and r^4, which are our prismatic 0 and 2, and (s3, s4) on y."""
    cv2 = pytest.importorskip("cv2")
    cx, cy, fx, fy, _ = RIG[camera_id]["intrinsics"]
    k1, k2, k3, t0, t1, _, _, s0, s1, s2, s3 = RIG[camera_id]["distortion"]
    rotation, translation = world_to_camera(camera_id)
    matrix = np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]])
    coefficients = np.array([k1, k2, t0, t1, k3, 0, 0, 0, s0, s2, s1, s3])
    return cv2, matrix, coefficients, cv2.Rodrigues(rotation)[0], translation


def test_projection_matches_opencv():
    ours = np.array([RIG_CALIBRATION.project(list(p)) for p in POINTS])
    for camera_id in (0, 1):
        cv2, matrix, coefficients, rvec, tvec = opencv_view(camera_id)
        theirs = cv2.projectPoints(POINTS, rvec, tvec, matrix, coefficients)[0].reshape(-1, 2)
        np.testing.assert_allclose(ours[:, camera_id], theirs, atol=1e-6, rtol=0)


def test_rays_point_at_the_points_and_triangulation_finds_them():
    left, right = zip(*[RIG_CALIBRATION.project(tuple(p)) for p in POINTS])
    for camera_id, pixels in ((0, left), (1, right)):
        rotation, translation = world_to_camera(camera_id)
        in_camera = POINTS @ rotation.T + translation
        rays = np.array([RIG_CALIBRATION.ray(camera_id, pixel) for pixel in pixels])
        np.testing.assert_array_equal(rays[:, 0], 0.0)
        np.testing.assert_allclose(rays[:, 1], in_camera / in_camera[:, 2:], atol=1e-9, rtol=0)
    found = np.array([RIG_CALIBRATION.triangulate(l, r) for l, r in zip(left, right)])
    np.testing.assert_allclose(found, POINTS, atol=1e-6, rtol=0)


class Items(list):
    pass


def test_results_follow_the_kind_of_the_first_position():
    left, right = RIG_CALIBRATION.project((10.0, 20.0, 1000.0))
    results = [
        (RIG_CALIBRATION.triangulate(list(left), right), list, 3),
        (RIG_CALIBRATION.triangulate(left, list(right)), tuple, 3),
        (RIG_CALIBRATION.triangulate(Items(left), right), list, 3),
        (RIG_CALIBRATION.project([10, 20, np.float32(1000)]), list, 2),
        (RIG_CALIBRATION.project((10, 20, 1000)), tuple, 2),
        (RIG_CALIBRATION.ray(1, [600, 500]), list, 2),
        (RIG_CALIBRATION.ray(0, Items([600, 500])), list, 2),
        (RIG_CALIBRATION.ray(0, (True, 500)), tuple, 2),
    ]
    for result, kind, size in results:
        assert type(result) is kind and len(result) == size
        for item in result:
            if isinstance(item, (list, tuple)):
                assert type(item) is kind and all(type(x) is float for x in item)
            else:
                assert type(item) is float
    np.testing.assert_allclose(results[0][0], (10, 20, 1000), atol=1e-9)


QUERY_ERRORS = [
    (lambda c: c.triangulate(np.array([1.0, 2.0]), (3, 4)), TypeError, "Expected array or tuple."),
    (lambda c: c.triangulate((1, 2, 3), "ab"), TypeError, "Expected array or tuple."),
    (lambda c: c.triangulate((1, 2, 3), (4, 5)), ValueError, "Position size should be 2."),
    (lambda c: c.triangulate(("x", 2), (4, 5, 6)), ValueError, "Position size should be 2."),
    (lambda c: c.triangulate((1, "x"), (4, 5)), TypeError, "must be real number, not str"),
    (lambda c: c.project((0, 0)), ValueError, "Position size should be 3."),
    (lambda c: c.project({0: 1, 1: 2, 2: 3}), TypeError, "Expected array or tuple."),
    (lambda c: c.project([0, 0, None]), TypeError, "must be real number, not NoneType"),
    (lambda c: c.ray(2, (10, 10)), ValueError, "camera_id should be either 0 or 1."),
    (lambda c: c.ray(-1, "not a position"), ValueError, "camera_id should be either 0 or 1."),
    (lambda c: c.ray(0, np.zeros(2)), TypeError, "Expected array or tuple."),
    (lambda c: c.ray(1, [1]), ValueError, "Position size should be 2."),
    (lambda c: c.intrinsic_matrix(2), ValueError, "camera_id should be either 0 or 1."),
    (lambda c: c.extrinsic_matric(-1), ValueError, "camera_id should be either 0 or 1."),
    (lambda c: c.radial_distortion(7), ValueError, "camera_id should be either 0 or 1."),
    (lambda c: c.tangential_distortion(2), ValueError, "camera_id should be either 0 or 1."),
    (lambda c: c.prismatic_distortion(-5), ValueError, "camera_id should be either 0 or 1."),
]


@pytest.mark.parametrize("call, error, message", QUERY_ERRORS)
def test_query_errors(call, error, message):
    with pytest.raises(error) as caught:
        call(RIG_CALIBRATION)
    assert str(caught.value) == message


def test_intrinsic_matrix_leaves_the_skew_out():
    calibration = read(project(camera(0, intrinsics="1224 1024 2400 2410 0.5")))
    matrix = calibration.intrinsic_matrix(0)
    assert matrix.dtype == np.float64
    np.testing.assert_array_equal(matrix, [[2400, 0, 1224], [0, 2410, 1024], [0, 0, 1]])


def test_extrinsic_matrix():
    calibration = read(project(camera(0, orientation="90 0 0 1 2 3")))
    matrix = calibration.extrinsic_matric(0)
    assert matrix.shape == (4, 4) and matrix.dtype == np.float64
    # 90 degrees about x turns y into z and z into -y.
    np.testing.assert_allclose(matrix, [[1, 0, 0, 1], [0, 0, -1, 2], [0, 1, 0, 3], [0, 0, 0, 1]], atol=1e-15)
    for camera_id in (0, 1):
        rotation, translation = world_to_camera(camera_id)
        matrix = RIG_CALIBRATION.extrinsic_matric(camera_id)
        np.testing.assert_allclose(matrix[:3, :3], rotation, atol=1e-15)
        np.testing.assert_array_equal(matrix[:3, 3], translation)
        np.testing.assert_array_equal(matrix[3], [0, 0, 0, 1])


def test_distortion_coefficients_up_to_the_counts():
    coefficients = [0.1 * (k + 1) for k in range(11)]
    zov = element("distortion", " ".join(["0"] * 18), cs_type=4)
    calibration = read(project(camera(0, distortion=pinhole_distortion((2, 4, 0), coefficients)),
                               camera(1, "ZOV", distortion=zov)))
    for result, expected in ((calibration.radial_distortion(0), coefficients[:2]),
                             (calibration.tangential_distortion(0), coefficients[3:7]),
                             (calibration.prismatic_distortion(0), [])):
        assert result.dtype == np.float64 and result.ndim == 1
        np.testing.assert_array_equal(result, expected)
    for query in (calibration.radial_distortion, calibration.tangential_distortion,
                  calibration.prismatic_distortion):
        with pytest.raises(AttributeError, match="^This is only valid for pinhole camera models.$"):
            query(1)


def test_a_calibration_without_camera_1():
    calibration = read(project(camera(0)))
    assert calibration.triangulate((1, 2), (3, 4)) is None
    assert calibration.project([0, 0, 1000]) is None
    # The missing camera is a null pinhole camera with a null transformation.
    assert np.isnan(calibration.intrinsic_matrix(1)[:2].diagonal()).all()
    np.testing.assert_array_equal(calibration.extrinsic_matric(1), np.eye(4))
    assert calibration.radial_distortion(1).shape == (0,)


def test_a_point_that_does_not_project_gives_none():
    # Camera 0 turned about z only keeps (0, 0, 1) as the last row of its
    # rotation exactly, so a point at world z = -20 lies at depth 0 in its frame
    # whatever the rounding: a centre computed with numpy lands there only
    # where the BLAS kernel happens to round its depth to 0.
    calibration = read(project(camera(0, orientation="0 0 30 10 -5 20"), rig_camera(1)))
    assert calibration.project([123.25, -56.5, -20.0]) is None
    assert calibration.project([123.25, -56.5, -19.0]) is not None


def test_positions_that_replace_the_calibration_while_converted():
    # A number's __float__ may replace or discard the very calibration that
    # is being queried; the query must use what is held afterwards.
    run_to_the_end("""
        import pytest
        from calibration_documents import camera, project, rig_project
        from raruded.rorivo.rorivo import ProjectCalibration

        calibration = ProjectCalibration()
        calibration.read_calibration(rig_project())

        class Replacing:
            def __init__(self, root):
                self.root = root
            def __float__(self):
                try:
                    calibration.read_calibration(self.root)
                except ValueError:
                    pass
                return 1.0

        assert calibration.triangulate((Replacing(project(camera(0))), 2), (3, 4)) is None
        calibration.read_calibration(rig_project())
        assert calibration.project([1, 2, Replacing(project(camera(0)))]) is None
        for call in (lambda: calibration.triangulate((1, 2), (3, Replacing(project()))),
                     lambda: calibration.project((1, Replacing(project()), 3)),
                     lambda: calibration.ray(0, (1, Replacing(project())))):
            calibration.read_calibration(rig_project())
            with pytest.raises(ValueError, match="has not been initialized properly"):
                call()
    """)
