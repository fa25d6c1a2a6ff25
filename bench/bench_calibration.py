"""ProjectCalibration's triangulate, project and ray over 1e5 points, one
point per call as the methods take them, against OpenCV's vectorised calls on
the same pinhole stereo rig with radial, tangential and prismatic distortion
(the rig of the tests, tests/calibration_documents.py).

Peers, doing the same work to at least the same accuracy:
- triangulate, on exact pixels and on pixels with 0.05 px of noise (a
  realistic matching error): cv2.undistortPoints of both images (iterated to
  1e-6 px, as exact as our rays), then cv2.triangulatePoints (linear) and the
  division by w. Ours refines each point on the reprojection error: on exact
  pixels both find the world points, on noisy ones ours reprojects closer.
- project: cv2.projectPoints into both cameras.
- ray: cv2.undistortPoints of one image, to the same accuracy.

After the rows, the cost of one call and that of the same call on a
calibration that leaves the library next to nothing to do (triangulate and
project stop after reading their arguments, a ray without distortion is a few
multiplications): the latter is the Python-side cost of a call, which a form
taking arrays would save.

`python3 bench/bench_calibration.py [--tiny]`; needs opencv-python-headless.
"""
import numpy as np
from scipy.spatial.transform import Rotation

from calibration_documents import RIG, camera, pinhole_distortion, project, rig_project
from raruded.rorivo.rorivo import ProjectCalibration
from timing import interleaved_medians, is_tiny, print_row

import cv2

COUNT = 1_000 if is_tiny() else 100_000
NOISE = 0.05  # pixels
REPEATS = 3 if is_tiny() else 7
# Undistortion until the image-plane error is below 1e-6 px: within 1e-9 of
# the exact normalised coordinates, as our rays are.
UNDISTORTION = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 100, 1e-6)


def calibration_of(root):
    calibration = ProjectCalibration()
    calibration.read_calibration(root)
    return calibration


def opencv_view(camera_id):
    """K, distortion coefficients (OpenCV's order), rvec, tvec and [R | t]."""
    cx, cy, fx, fy, _ = RIG[camera_id]["intrinsics"]
    k1, k2, k3, t0, t1, _, _, s0, s1, s2, s3 = RIG[camera_id]["distortion"]
    orientation = RIG[camera_id]["orientation"]
    rotation = Rotation.from_euler("xyz", orientation[:3], degrees=True).as_matrix()
    translation = np.array(orientation[3:])
    return (np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1.0]]),
            np.array([k1, k2, t0, t1, k3, 0, 0, 0, s0, s2, s1, s3]),
            cv2.Rodrigues(rotation)[0], translation, np.column_stack([rotation, translation]))


def main():
    rig = calibration_of(rig_project())
    # Camera 0 alone: triangulate and project stop right after the argument
    # handling; without distortion its ray is a few multiplications.
    bare = calibration_of(project(camera(0, distortion=pinhole_distortion((0, 0, 0), [0] * 11))))
    generator = np.random.default_rng(7)
    points = np.column_stack([generator.uniform(-300, 300, (COUNT, 2)), generator.uniform(800, 1200, COUNT)])
    views = [opencv_view(0), opencv_view(1)]
    def opencv_project(world_points):
        return [cv2.projectPoints(world_points, rvec, tvec, k, d)[0].reshape(-1, 2) for k, d, rvec, tvec, _ in views]

    pixels = opencv_project(points)
    noisy = [image + generator.normal(0.0, NOISE, image.shape) for image in pixels]
    world = [tuple(p) for p in points.tolist()]
    as_tuples = lambda image: [tuple(p) for p in image.tolist()]
    left, right, noisy_left, noisy_right = map(as_tuples, pixels + noisy)

    def opencv_undistort(image, camera_id):
        k, d = views[camera_id][:2]
        return cv2.undistortPoints(image[camera_id], k, d, criteria=UNDISTORTION).reshape(-1, 2)

    def opencv_triangulate(image):
        homogeneous = cv2.triangulatePoints(views[0][4], views[1][4], opencv_undistort(image, 0).T,
                                            opencv_undistort(image, 1).T)
        return (homogeneous[:3] / homogeneous[3]).T

    def reprojection_error(world_points, image):
        return sum(np.sum((q - p[:len(q)]) ** 2, axis=1) for q, p in zip(opencv_project(world_points), image))

    # Both sides must find the points before their time means anything, and
    # on noisy pixels ours, refined, may only reproject closer.
    assert np.allclose([rig.triangulate(l, r) for l, r in zip(left[:100], right[:100])], points[:100], atol=1e-6)
    assert np.allclose(opencv_triangulate(pixels), points, atol=1e-5)
    ours_noisy = np.array([rig.triangulate(l, r) for l, r in zip(noisy_left[:100], noisy_right[:100])])
    assert np.all(reprojection_error(ours_noisy, noisy) <=
                  reprojection_error(opencv_triangulate(noisy)[:100], noisy) * (1 + 1e-9) + 1e-18)

    undistortion = "cv2.undistortPoints iterated to 1e-6 px"
    linear = f"{undistortion} on both images, cv2.triangulatePoints (linear, no refinement)"
    queries = [
        ("triangulate", lambda c: [c.triangulate(l, r) for l, r in zip(left, right)],
         lambda: opencv_triangulate(pixels), linear),
        ("triangulate noisy", lambda c: [c.triangulate(l, r) for l, r in zip(noisy_left, noisy_right)],
         lambda: opencv_triangulate(noisy), linear),
        ("project", lambda c: [c.project(p) for p in world], lambda: opencv_project(points),
         "cv2.projectPoints into both cameras"),
        ("ray", lambda c: [c.ray(0, p) for p in left], lambda: opencv_undistort(pixels, 0), undistortion),
    ]
    per_call = []
    for name, ours, peer, peer_does in queries:
        ours_seconds, peer_seconds, bare_seconds = interleaved_medians([lambda: ours(rig), peer, lambda: ours(bare)],
                                                                       REPEATS)
        print_row(f"{name} {COUNT:.0e} points", ours_seconds, peer_seconds, peer_does)
        per_call.append((name, ours_seconds, bare_seconds))
    for name, total, python_side in per_call:
        print(f"    {name}: {1e6 * total / COUNT:.2f} us a call, {1e6 * python_side / COUNT:.2f} us "
              f"({100 * python_side / total:.0f}%) with next to no library work")


if __name__ == "__main__":
    main()
