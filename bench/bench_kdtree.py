"""KDTree build and nearest-point queries against scipy's cKDTree on the same
random 2-D float32 points, in the same run. Our side runs in the C++ program
bench_kdtree (built by bench/run), started with --raw on a temporary file of
points and queries; the nearest distances of both must agree.

The global-point row: TeskData.extractGlobalPoint on a 1000 x 1000 world grid
(X = 0.5 c - 0.05 r, Y = 0.05 c + 0.5 r), once its tree exists, against
cKDTree queries over the same interior grid points. Both find the nearest
point; ours then also interpolates every variable in the cells around it, so
the peer does less."""

import pathlib
import sys
import tempfile

import numpy as np
from scipy.spatial import cKDTree

from timing import is_tiny, median_seconds, print_row, raw_output

EXTENT = 1000.0


def main():
    n = 2000 if is_tiny() else 1_000_000
    repeats = 1 if is_tiny() else 5
    rng = np.random.default_rng(20260)
    points = (rng.random((n, 2)) * EXTENT).astype(np.float32)
    # Queries over a slightly larger square, so some fall outside the cloud.
    queries = (rng.random((n, 2)) * 1.1 * EXTENT - 0.05 * EXTENT).astype(np.float32)

    with tempfile.TemporaryDirectory() as directory:
        file = pathlib.Path(directory) / "points.f32"
        np.concatenate([points, queries]).tofile(file)
        output = raw_output("bench_kdtree", file, n, n)
        ours_squared = np.fromfile(str(file) + ".dist", dtype=np.float32)
    ours = {kind: float(seconds) for kind, _, seconds in (line.split() for line in output.splitlines())}

    tree = cKDTree(points)
    peer_squared = tree.query(queries)[0] ** 2
    # Both find the nearest point; its distance differs only by float rounding.
    if not np.allclose(ours_squared, peer_squared, rtol=1e-5, atol=1e-6):
        worst = np.argmax(np.abs(ours_squared - peer_squared))
        sys.exit(f"nearest distances disagree at query {worst}: {ours_squared[worst]} vs {peer_squared[worst]}")

    print_row(f"kdtree_build_{n}", ours["build"], median_seconds(lambda: cKDTree(points), repeats))
    print_row(f"kdtree_query_{n}", ours["query"], median_seconds(lambda: tree.query(queries), repeats))
    global_point(rng, repeats)


def global_point(rng, repeats):
    size, m = (60, 200) if is_tiny() else (1000, 100_000)
    # The grid as the AOI stores it: float32 values computed in double.
    row, column = np.mgrid[1:size - 1, 1:size - 1].astype(np.float64)
    interior = np.column_stack([(0.5 * column - 0.05 * row).ravel(), (0.05 * column + 0.5 * row).ravel()])
    interior = interior.astype(np.float32)
    grid_index = (row * size + column).ravel().astype(np.int32)
    c, r = rng.uniform(1.0, size - 2.0, m), rng.uniform(1.0, size - 2.0, m)
    positions = np.column_stack([0.5 * c - 0.05 * r, 0.05 * c + 0.5 * r])
    with tempfile.TemporaryDirectory() as directory:
        file = pathlib.Path(directory) / "positions.f64"
        positions.tofile(file)
        seconds = float(raw_output("bench_kdtree", "--global", file, size, m).split()[2])
        found = np.fromfile(str(file) + ".index", dtype=np.int32)
    tree = cKDTree(interior)
    nearest = grid_index[tree.query(positions)[1]]
    # Ties between equally near grid points may go either way.
    if np.mean(found == nearest) < 0.999:
        sys.exit(f"global point search agrees with the nearest point for only {np.mean(found == nearest):.4f}")
    print_row(f"global_point_{m}x_{size}x{size}", seconds, median_seconds(lambda: tree.query(positions), repeats))


if __name__ == "__main__":
    main()
