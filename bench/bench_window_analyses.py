"""TeskDataSet.smooth and compute_curvature on a 2000 x 2000 AOI, windows 15
and 31, with one worker against numpy/scipy on one thread. Our times come from
the C++ program bench_window_analyses (built by bench/run) started with --raw,
which also gives the all-core times: the parallel efficiency is
one-worker time / (all-core time x cores).

Peers, doing the same work on the same data:
- smoothing: the masked weighted plane fit as separable sums with
  scipy.ndimage.correlate1d (two 1-D passes per sum, as ours), then the
  closed-form 3 x 3 solve, on the whole grid; and (row "_offsets") the
  numpy reference of the tests, tests/window_fits.py, which sums over the
  window offsets directly, timed and scaled like the curvature's;
- curvature: tests/window_fits.py (numpy, a loop over the window offsets
  vectorised over the points, batched 6 x 6 solves), timed on a smaller
  grid and scaled to the full one by its point count (its cost per point does
  not depend on the grid)."""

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


def separable_smooth(values, valid, window_size):
    half = window_size // 2
    g = window_fits.axis_weights(np.float32(-6.283) / np.float32(window_size * window_size), half, True)
    d = np.arange(-half, half + 1, dtype=np.float64)
    g0, g1, g2 = g, g * d, g * d * d

    def window_sum(a, along_x, along_y):
        return correlate1d(correlate1d(a, along_x, axis=1, mode="constant"), along_y, axis=0, mode="constant")

    mask = valid.astype(np.float64)
    v = np.where(valid, values, 0.0)
    a00, a01, a02 = window_sum(mask, g0, g0), window_sum(mask, g1, g0), window_sum(mask, g0, g1)
    a11, a12, a22 = window_sum(mask, g2, g0), window_sum(mask, g1, g1), window_sum(mask, g0, g2)
    b0, b1, b2 = window_sum(v, g0, g0), window_sum(v, g1, g0), window_sum(v, g0, g1)
    c0, c1, c2 = a11 * a22 - a12 * a12, a02 * a12 - a01 * a22, a01 * a12 - a11 * a02
    det = a00 * c0 + a01 * c1 + a02 * c2
    good = valid & (det > 1e-12 * a00 * a11 * a22)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(good, (c0 * b0 + c1 * b1 + c2 * b2) / det, values).astype(np.float32)


def main():
    tiny = is_tiny()
    side, peer_side, repeats = (60, 40, 1) if tiny else (2000, 200, 3)
    ours = {}
    for line in raw_output("bench_window_analyses").splitlines():
        analysis, window, workers, seconds = line.split()
        ours[analysis, int(window), int(workers)] = float(seconds)
    data = window_data(side)
    peer_data = window_data(peer_side)
    for window in (15, 31):
        used = window // 3 | 1 if tiny else window
        cores = max(k[2] for k in ours)
        smooth_peer = median_seconds(lambda: separable_smooth(data["t"], data["sigma"] >= 0, used), repeats)
        curvature_peer = median_seconds(lambda: window_fits.curvature(
            peer_data["x"], peer_data["y"], peer_data["z"], peer_data["u"], peer_data["v"], peer_data["w"],
            peer_data["sigma"], used), 1) * (side / peer_side) ** 2
        offsets_peer = median_seconds(lambda: window_fits.smooth(peer_data["t"], peer_data["sigma"], used),
                                      1) * (side / peer_side) ** 2
        for analysis, peer in (("smooth", smooth_peer), ("curvature", curvature_peer)):
            one, all_cores = ours[analysis, window, 1], ours[analysis, window, cores]
            print_row(f"{analysis}_{side}x{side}_w{used}_1worker", one, peer)
            if analysis == "smooth":
                print_row(f"{analysis}_{side}x{side}_w{used}_1worker_offsets", one, offsets_peer)
            print(f"{'  parallel efficiency, ' + str(cores) + ' cores':<32} {one / (all_cores * cores):12.2f}")


if __name__ == "__main__":
    main()
