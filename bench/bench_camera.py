"""Camera projection, rays and stereo triangulation against OpenCV and numpy
on the same points, lens model (k1 k2 k3 p1 p2) and stereo pair, in the same
run and on one thread. Our side runs in the C++ program bench_camera (built by
bench/run), started with --raw on a temporary file of points and pixels.

Peers: projection, vectorised numpy (cv2.projectPoints always computes its
Jacobian as well, so it would do more); rays, cv2.undistortPoints iterated
until its reprojection error is below our tolerance (1e-9 in normalised
units, taken in pixels at the smaller focal length); triangulation of
distorted pixels, exact and with 0.05 px of noise, as users call it (both
rays, the linear solve and the refinement on the reprojection error), against
cv2.undistortPoints on both images then cv2.triangulatePoints (linear, no
refinement); the eigen triangulation of pinhole pixels, cv2.triangulatePoints
alone. The results of both sides are checked before any row is printed:
against the true points, and on noisy pixels ours may not reproject worse
than OpenCV's."""

import pathlib
import sys
import tempfile

import numpy as np

from timing import interleaved_medians, is_tiny, print_row, raw_output

try:
    import cv2
except ImportError:
    cv2 = None

FX, FY, CX, CY = 2400.0, 2410.0, 1224.0, 1024.0
K1, K2, K3, P1, P2 = -0.12, 0.05, -0.01, 0.0005, -0.0003
ANGLES = (1.5, 24.0, -0.8)  # camera 1, degrees about x, y, z
TOLERANCE = 1e-9  # of the rays' undistortion, normalised units
NOISE = 0.05  # pixels, a realistic matching error


def rotation(angles):
    """Rz Ry Rx, the library's order."""
    a, b, c = np.radians(angles)
    rx = np.array([[1, 0, 0], [0, np.cos(a), -np.sin(a)], [0, np.sin(a), np.cos(a)]])
    ry = np.array([[np.cos(b), 0, np.sin(b)], [0, 1, 0], [-np.sin(b), 0, np.cos(b)]])
    rz = np.array([[np.cos(c), -np.sin(c), 0], [np.sin(c), np.cos(c), 0], [0, 0, 1]])
    return rz @ ry @ rx


def project(points):
    """Distorted pixels of camera-frame points, vectorised."""
    x, y = points[:, 0] / points[:, 2], points[:, 1] / points[:, 2]
    r2 = x * x + y * y
    radial = 1 + r2 * (K1 + r2 * (K2 + r2 * K3))
    xd = x * radial + 2 * P1 * x * y + P2 * (r2 + 2 * x * x)
    yd = y * radial + P1 * (r2 + 2 * y * y) + 2 * P2 * x * y
    return np.stack([FX * xd + CX, FY * yd + CY], axis=1)


def pinhole(points):
    return np.stack([FX * points[:, 0] / points[:, 2] + CX, FY * points[:, 1] / points[:, 2] + CY], axis=1)


def worst(a, b):
    return float(np.max(np.abs(a - b)))


def reprojection_error(points, pixels0, pixels1, r, t):
    """Squared distance of the projections of `points` from the pixels, both
    cameras together, per point."""
    squared = lambda a, b: np.sum((a - b) ** 2, axis=1)
    return squared(project(points), pixels0) + squared(project(points @ r.T + t), pixels1)


def opencv_peers(n, r, t, pixels0, pixels1, noisy0, noisy1, pinhole0, pinhole1):
    """OpenCV's calls for the rows, on one thread, by row name."""
    cv2.setNumThreads(1)
    camera = np.array([[FX, 0, CX], [0, FY, CY], [0, 0, 1]])
    lens = np.array([K1, K2, P1, P2, K3])
    criteria = (cv2.TERM_CRITERIA_COUNT + cv2.TERM_CRITERIA_EPS, 100, TOLERANCE * min(FX, FY))

    def undistort(pixels):
        return cv2.undistortPoints(pixels.reshape(n, 1, 2), camera, lens, criteria=criteria).reshape(n, 2)

    def triangulate(first, second, projection0, projection1):
        homogeneous = cv2.triangulatePoints(projection0, projection1, first.T, second.T)
        return (homogeneous[:3] / homogeneous[3]).T

    normalised0 = np.hstack([np.eye(3), np.zeros((3, 1))])
    normalised1 = np.hstack([r, t[:, None]])
    return {
        "ray": lambda: undistort(pixels0),
        "triangulate": lambda: triangulate(undistort(pixels0), undistort(pixels1), normalised0, normalised1),
        "triangulate_noisy": lambda: triangulate(undistort(noisy0), undistort(noisy1), normalised0, normalised1),
        "triangulate_pinhole": lambda: triangulate(pinhole0, pinhole1, camera @ normalised0, camera @ normalised1),
    }


def main():
    n = 10_000 if is_tiny() else 1_000_000
    rounds = 1 if is_tiny() else 3
    rng = np.random.default_rng(7)
    points = np.column_stack([rng.uniform(-300, 300, n), rng.uniform(-300, 300, n), rng.uniform(800, 1200, n)])
    r = rotation(ANGLES)
    t = -r @ np.array([450.0, 0.0, 0.0])
    in1 = points @ r.T + t
    pixels0, pixels1, pinhole0, pinhole1 = project(points), project(in1), pinhole(points), pinhole(in1)
    noisy0, noisy1 = (p + rng.normal(0.0, NOISE, p.shape) for p in (pixels0, pixels1))
    peers = {"project": lambda: project(points)}
    if cv2 is not None:
        peers.update(opencv_peers(n, r, t, pixels0, pixels1, noisy0, noisy1, pinhole0, pinhole1))

    # Ours (the program's own median of a few runs) and each peer in turn.
    ours_rounds, peer_seconds = [], {name: [] for name in peers}
    with tempfile.TemporaryDirectory() as folder:
        file = pathlib.Path(folder) / "camera.f64"
        header = np.array([FX, FY, CX, CY, K1, K2, K3, P1, P2, *ANGLES, *t, n])
        arrays = (points, pixels0, pixels1, noisy0, noisy1, pinhole0, pinhole1)
        np.concatenate([header, *(a.ravel() for a in arrays)]).tofile(file)
        for _ in range(rounds):
            output = raw_output("bench_camera", file)
            ours_rounds.append({name: float(seconds) for name, seconds in (line.split() for line in output.splitlines())})
            for name, peer in peers.items():
                peer_seconds[name].append(interleaved_medians([peer], 1)[0])
        results = np.fromfile(str(file) + ".out", dtype=np.float64)
    ours = {name: np.median([times[name] for times in ours_rounds]) for name in ours_rounds[0]}
    peer_seconds = {name: np.median(seconds) for name, seconds in peer_seconds.items()}
    projected, rays, triangulated, noisy_triangulated, pinhole_triangulated = (
        a.reshape(n, -1) for a in np.split(results, [2 * n, 4 * n, 7 * n, 10 * n]))

    truth = points[:, :2] / points[:, 2:]
    # 0.05 px moves a point about 0.05 units across the rays and a few along
    # them (depth over baseline, about 2.5).
    checks = [("projection", worst(projected, pixels0), 1e-6),
              ("rays", worst(rays, truth), 2 * TOLERANCE),
              ("triangulation", worst(triangulated, points), 1e-6),
              ("noisy triangulation", worst(noisy_triangulated, points), 2.0),
              ("pinhole triangulation", worst(pinhole_triangulated, points), 1e-6)]
    for what, error, bound in checks:
        if not error <= bound:
            sys.exit(f"our {what} is off by {error} (bound {bound})")

    print_row(f"camera_project_{n}_vs_numpy", ours["project"], peer_seconds["project"],
              "the lens model in vectorised numpy")
    if cv2 is None:
        print("cv2 (opencv-python-headless) is not installed: the OpenCV rows are skipped")
        return
    peer_noisy = peers["triangulate_noisy"]()
    peer_checks = [("rays", worst(peers["ray"](), truth), 2 * TOLERANCE),
                   ("triangulation", worst(peers["triangulate"](), points), 1e-4),
                   ("noisy triangulation", worst(peer_noisy, points), 2.0),
                   ("pinhole triangulation", worst(peers["triangulate_pinhole"](), points), 1e-6)]
    for what, error, bound in peer_checks:
        if not error <= bound:
            sys.exit(f"OpenCV's {what} is off by {error} (bound {bound})")
    # Ours refines on the reprojection error, which the linear solve does not
    # minimise: it may only come out lower (to rounding).
    ours_error = reprojection_error(noisy_triangulated, noisy0, noisy1, r, t)
    peer_error = reprojection_error(peer_noisy, noisy0, noisy1, r, t)
    if not np.all(ours_error <= peer_error * (1 + 1e-9) + 1e-18):
        sys.exit(f"our noisy triangulation reprojects worse than OpenCV's at {np.argmax(ours_error - peer_error)}")

    undistortion = "cv2.undistortPoints iterated to our tolerance"
    linear = f"{undistortion} on both images, cv2.triangulatePoints and the division by w (no refinement)"
    rows = [("ray", undistortion),
            ("triangulate", linear),
            ("triangulate_noisy", linear),
            ("triangulate_pinhole", "cv2.triangulatePoints of pinhole pixels; ours the eigen solve alone")]
    for name, peer_does in rows:
        print_row(f"camera_{name}_{n}_vs_cv2", ours[name], peer_seconds[name], peer_does)
    print(f"    worst errors, ours / OpenCV: rays {checks[1][1]:.2g} / {peer_checks[0][1]:.2g} (normalised), "
          f"triangulation {checks[2][1]:.2g} / {peer_checks[1][1]:.2g}, "
          f"noisy triangulation {checks[3][1]:.2g} / {peer_checks[2][1]:.2g}, "
          f"pinhole triangulation {checks[4][1]:.2g} / {peer_checks[3][1]:.2g} (world units); "
          f"mean reprojection error on noisy pixels {np.mean(np.sqrt(ours_error)):.4f} / "
          f"{np.mean(np.sqrt(peer_error)):.4f} px")


if __name__ == "__main__":
    main()
