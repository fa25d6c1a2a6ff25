"""Spline2::fit (degree 3) against scipy's LSQBivariateSpline on the same
samples, and spline-transform inversion in points per second. Our side runs in
the C++ program bench_spline_fit (built by bench/run), started with --raw."""

import numpy as np
from scipy.interpolate import LSQBivariateSpline

from timing import is_tiny, median_seconds, print_row, raw_output

EXTENT = 1000.0


def samples(patches):
    """The layout of the C++ side: a (4n) x (4n) grid, 16 samples per patch."""
    m = 4 * patches
    axis = EXTENT * np.arange(m) / (m - 1)
    x, y = np.meshgrid(axis, axis, indexing="ij")
    z = np.sin(x / 150) * np.cos(y / 170) + 1e-3 * x
    return x.ravel(), y.ravel(), z.ravel()


def scipy_fit(patches):
    x, y, z = samples(patches)
    knots = np.linspace(0.0, EXTENT, patches + 1)[1:-1]
    return lambda: LSQBivariateSpline(x, y, z, knots, knots, kx=3, ky=3, bbox=[0, EXTENT, 0, EXTENT])


def main():
    output = raw_output("bench_spline_fit")
    repeats = 1 if is_tiny() else 5
    for line in output.splitlines():
        kind, size, seconds = line.split()
        if kind == "fit":
            patches = int(size)
            peer = median_seconds(scipy_fit(patches), repeats)
            print_row(f"spline_fit_{patches}x{patches}", float(seconds), peer)
        else:
            print(f"{'spline_invert_points_per_s':<32} {int(size) / float(seconds):12.0f}")


if __name__ == "__main__":
    main()
