"""TeskDataSet.smooth and compute_curvature with one worker against
numpy/scipy on one thread, windows 15 and 31. Our times come from the C++
program bench_window_analyses (built by bench/run) started with --raw, which
also gives the all-core times: the parallel efficiency on the 2000 x 2000
AOI is one-worker time / (all-core time x cores).

Peers, doing the same work on the same data with the same cost per point:
- smoothing, on a 2000 x 2000 AOI: the masked weighted plane fit as
  separable sums with scipy.ndimage.correlate1d (two 1-D passes per sum, as
  ours), then the closed-form 3 x 3 solve, on the whole grid;
- curvature, on a 200 x 200 AOI for both sides (the peer's temporaries would
  take gigabytes on the larger grid): tests/window_fits.py (numpy, the height
  fit a loop over the window offsets vectorised over the points, as ours loops
  over them per point, and batched 6 x 6 solves), its fit of the normals
  made separable like the smoothing's, as ours is."""

import numpy as np
from scipy.ndimage import correlate1d

import window_fits
from timing import is_tiny, median_seconds, print_row, raw_output


def window_data(side):
    """The data of windowData() in bench_window_analyses.cpp."""
    r, c = np.mgrid[0:side, 0:side].astype(np.float64)
    return dict(x=(0.1 * c).astype(np.float32), y=(0.1 * r).astype(np.float32),
                z=(2.0 * np.sin(0.01 * c) * np.cos(0.013 * r)).astype(np.float32),
                u=np.full((side, side), 0.01, np.float32), v=np.full((side, side), -0.02, np.float32),
                w=(1e-3 * np.sin(0.05 * (r + c))).astype(np.float32),
                t=(np.sin(0.02 * c) + 0.1 * np.sin(12.9898 * r + 78.233 * c)).astype(np.float32),
                sigma=np.where((7 * r + 13 * c) % 101 == 0, -1.0, 0.0).astype(np.float32))


def separable_plane_fit_centres(fields, mask, window_size, weighted, constant):
    """window_fits.plane_fit_centres with each window sum as two passes of
    scipy.ndimage.correlate1d: O(window) a point."""
    half = window_size // 2
    g = window_fits.axis_weights(constant, half, weighted)
    d = np.arange(-half, half + 1, dtype=np.float64)
    g0, g1, g2 = g, g * d, g * d * d

    def window_sum(a, along_x, along_y):
        return correlate1d(correlate1d(a, along_x, axis=1, mode="constant"), along_y, axis=0, mode="constant")

    weights = mask.astype(np.float64)
    a00, a01, a02 = window_sum(weights, g0, g0), window_sum(weights, g1, g0), window_sum(weights, g0, g1)
    a11, a12, a22 = window_sum(weights, g2, g0), window_sum(weights, g1, g1), window_sum(weights, g0, g2)
    c0, c1, c2 = a11 * a22 - a12 * a12, a02 * a12 - a01 * a22, a01 * a12 - a11 * a02
    det = a00 * c0 + a01 * c1 + a02 * c2
    good = mask & (det > 1e-12 * a00 * a11 * a22)
    fitted = []
    for values in fields:
        v = np.where(mask, values, 0.0)
        b0, b1, b2 = window_sum(v, g0, g0), window_sum(v, g1, g0), window_sum(v, g0, g1)
        with np.errstate(divide="ignore", invalid="ignore"):
            fitted.append(np.where(good, (c0 * b0 + c1 * b1 + c2 * b2) / det, np.nan))
    return fitted


def separable_smooth(values, valid, window_size):
    constant = np.float32(-6.283) / np.float32(window_size * window_size)
    fitted, = separable_plane_fit_centres([values], valid, window_size, True, constant)
    return np.where(np.isnan(fitted), values, fitted).astype(np.float32)


def separable_curvature(data, window_size):
    return window_fits.curvature(data["x"], data["y"], data["z"], data["u"], data["v"], data["w"], data["sigma"],
                                 window_size, plane_fit=separable_plane_fit_centres)


def our_times(side):
    """{(analysis, window, workers): seconds} on a side x side AOI."""
    times = {}
    for line in raw_output("bench_window_analyses", "--side", side).splitlines():
        analysis, window, workers, seconds = line.split()
        times[analysis, int(window), int(workers)] = float(seconds)
    return times


def main():
    tiny = is_tiny()
    side, curvature_side, repeats = (60, 40, 1) if tiny else (2000, 200, 3)
    ours, ours_small = our_times(side), our_times(curvature_side)
    cores = max(k[2] for k in ours)
    data, curvature_data = window_data(side), window_data(curvature_side)
    for window in (15, 31):
        used = window // 3 | 1 if tiny else window
        smooth_peer = median_seconds(lambda: separable_smooth(data["t"], data["sigma"] >= 0, used), repeats)
        curvature_peer = median_seconds(lambda: separable_curvature(curvature_data, used), 1)
        for analysis, grid, peer in (("smooth", side, smooth_peer), ("curvature", curvature_side, curvature_peer)):
            print_row(f"{analysis}_{grid}x{grid}_w{used}_1worker",
                      (ours if grid == side else ours_small)[analysis, window, 1], peer)
            one, all_cores = ours[analysis, window, 1], ours[analysis, window, cores]
            print(f"  parallel efficiency, {cores} cores, {side}x{side} {one / (all_cores * cores):8.2f}")


if __name__ == "__main__":
    main()
