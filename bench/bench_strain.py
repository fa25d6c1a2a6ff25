"""The strain computation against a vectorised numpy/scipy implementation of
the same computation, and the Python binding against the same call from C++.

The peer: for each of the four grid triangles around every point at once, the
exact affine map of its edges in the same in-plane frames, the Lagrange strain,
the rejection of degenerate and non-finite triangles, the average; then the
same weighted window plane fit as separable scipy.ndimage.correlate1d passes
of its masked sums (O(window) per point, like ours) and the closed-form 3 x 3
solve. numpy and scipy run these on one thread, so the rows compare one worker
of ours with it; the all-workers rows say how far the workers help. Our side
runs in the C++ program bench_strain (built by bench/run) on the same data set
file, and both results must agree to float rounding.

Rows: strain_SIZE_wW_1worker and _all (ours / peer), and compute_strain_py_4x
(Python's compute_strain on 4 AOIs against the same call from C++; the ratio is
one plus the binding overhead)."""

import pathlib
import sys
import tempfile

import numpy as np
from scipy.ndimage import correlate1d

from outfile import CORRELATION, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, Aoi, Variable, image
from timing import is_tiny, median_seconds, print_row, raw_output

MIN_SINE = 1e-3


def surface(size, seed=0):
    """X, Y, Z, U, V, W, sigma of a wavy surface under a smooth deformation with
    noise and a few blanked points, as float32 grids."""
    rng = np.random.default_rng(seed)
    row, column = np.mgrid[0:size, 0:size]
    x, y = 0.1 * column, 0.1 * row
    z = 2.0 * np.sin(0.01 * x) * np.cos(0.013 * y)
    u = 0.01 * x + 0.002 * y + 0.05 * np.sin(0.3 * x + 0.2 * y) + 1e-3 * rng.standard_normal(x.shape)
    v = -0.003 * x + 0.004 * y + 0.05 * np.cos(0.25 * x - 0.1 * y) + 1e-3 * rng.standard_normal(x.shape)
    w = 0.001 * x * np.sin(0.02 * y)
    sigma = np.where(rng.random(x.shape) < 0.002, -1.0, 0.01)
    return [a.astype(np.float32) for a in (x, y, z, u, v, w, sigma)]


def as_aoi(grids):
    names = ["X", "Y", "Z", "U", "V", "W", "sigma"]
    types = [GLOBAL_COORDINATE] * 3 + [GLOBAL_DISPLACEMENT] * 3 + [CORRELATION]
    size = grids[0].shape[0]
    return Aoi(size, size, [Variable(n, g.ravel(), t, n) for n, g, t in zip(names, grids, types)])


def local_edges(e1, e2):
    """The edges (3 x rows x cols each) in the triangle's frame: u along
    Y x n (X when n lies along Y), w = u x n / |n|; and whether it is sound."""
    n = np.cross(e1, e2, axis=0)
    n2 = np.einsum("i...,i...->...", n, n)
    sound = n2 > MIN_SINE ** 2 * np.einsum("i...,i...->...", e1, e1) * np.einsum("i...,i...->...", e2, e2)
    length = np.sqrt(n2)
    horizontal = np.hypot(n[0], n[2])
    flat = ~(horizontal > 1e-12 * length)
    with np.errstate(divide="ignore", invalid="ignore"):
        u = np.where(flat, np.array([1.0, 0.0, 0.0])[:, None, None],
                     np.stack([n[2] / horizontal, np.zeros_like(horizontal), -n[0] / horizontal]))
        w = np.cross(u, n, axis=0) / length
    dot = lambda a, b: np.einsum("i...,i...->...", a, b)
    return (dot(e1, u), dot(e1, w), dot(e2, u), dot(e2, w)), sound


def point_strain(grids):
    """The averaged Lagrange strain of every point and where it exists."""
    x, y, z, u, v, w, sigma = (g.astype(np.float64) for g in grids)
    valid = sigma >= 0
    reference = np.stack([x, y, z])
    deformed = reference + np.stack([u, v, w])
    shape = x.shape

    def neighbour(array, dr, dc):
        out = np.zeros_like(array)
        target = out[..., max(-dr, 0):shape[0] - max(dr, 0), max(-dc, 0):shape[1] - max(dc, 0)]
        target[...] = array[..., max(dr, 0):shape[0] + min(dr, 0), max(dc, 0):shape[1] + min(dc, 0)]
        return out

    offsets = {"top": (-1, 0), "left": (0, -1), "right": (0, 1), "bottom": (1, 0)}
    near = {k: (neighbour(reference, *o), neighbour(deformed, *o), neighbour(valid, *o)) for k, o in offsets.items()}
    sums = np.zeros((3,) + shape)
    count = np.zeros(shape)
    for a, b in [("left", "top"), ("top", "right"), ("right", "bottom"), ("bottom", "left")]:
        (r1, r2), (d1, d2) = (near[a][0] - reference, near[b][0] - reference), (near[a][1] - deformed,
                                                                              near[b][1] - deformed)
        (rx1, ry1, rx2, ry2), r_sound = local_edges(r1, r2)
        (dx1, dy1, dx2, dy2), d_sound = local_edges(d1, d2)
        with np.errstate(divide="ignore", invalid="ignore"):
            inverse_det = 1.0 / (rx1 * ry2 - rx2 * ry1)
            h00 = (dx1 * ry2 - dx2 * ry1) * inverse_det - 1
            h01 = (dx2 * rx1 - dx1 * rx2) * inverse_det
            h10 = (dy1 * ry2 - dy2 * ry1) * inverse_det
            h11 = (dy2 * rx1 - dy1 * rx2) * inverse_det - 1
            strain = np.stack([0.5 * (h00 * h00 + h10 * h10) + h00, 0.5 * (h01 * h01 + h11 * h11) + h11,
                               0.5 * ((h01 + h10 + h00 * h01) + h10 * h11)])
        ok = valid & near[a][2] & near[b][2] & r_sound & d_sound & np.isfinite(strain).all(axis=0)
        sums += np.where(ok, strain, 0.0)
        count += ok
    with np.errstate(divide="ignore", invalid="ignore"):
        return (sums / count).astype(np.float32), valid & (count > 0), valid


def smooth(strain, computed, window):
    """The weighted window plane fit at every computed point; NaN where none."""
    h = window // 2
    c = np.float32(-6.283 / (window * window))
    d = np.arange(-h, h + 1)
    g = np.exp((c * d.astype(np.float32)) * d.astype(np.float32)).astype(np.float64)
    g1, g2 = g * d, g * d * d
    m = computed.astype(np.float64)
    values = [np.where(computed, s.astype(np.float64), 0.0) for s in strain]
    row = lambda a, k: correlate1d(a, k, axis=1, mode="constant")
    column = lambda a, k: correlate1d(a, k, axis=0, mode="constant")
    m0, m1, m2 = row(m, g), row(m, g1), row(m, g2)
    a00, a01, a11 = column(m0, g), column(m1, g), column(m2, g)
    a02, a12, a22 = column(m0, g1), column(m1, g1), column(m0, g2)
    c0 = a11 * a22 - a12 * a12
    c1 = a02 * a12 - a01 * a22
    c2 = a01 * a12 - a11 * a02
    det = a00 * c0 + a01 * c1 + a02 * c2
    fitted = computed & (det > 1e-12 * a00 * a11 * a22)
    out = []
    for v in values:
        v0, v1 = row(v, g), row(v, g1)
        b0, b1, b2 = column(v0, g), column(v1, g), column(v0, g1)
        with np.errstate(divide="ignore", invalid="ignore"):
            out.append(np.where(fitted, (c0 * b0 + c1 * b1 + c2 * b2) / det, np.nan).astype(np.float32))
    return out


def reference(grids, window):
    strain, computed, _ = point_strain(grids)
    return smooth(strain, computed, window)


def compare(ours, peer, valid, what):
    """At valid points: NaN at the same points, the same values elsewhere."""
    ours, peer = ours[valid], peer[valid]
    both = np.isfinite(peer)
    if not np.array_equal(both, np.isfinite(ours)) or not np.allclose(ours[both], peer[both], atol=2e-6):
        worst = np.nanargmax(np.abs(ours - peer))
        sys.exit(f"{what}: exx disagrees at {worst}: {ours.ravel()[worst]} vs {peer.ravel()[worst]}")


def main():
    size = 200 if is_tiny() else 2000
    repeats = 1 if is_tiny() else 3
    grids = surface(size)
    with tempfile.TemporaryDirectory() as directory:
        file = pathlib.Path(directory) / "strain.out"
        file.write_bytes(image([as_aoi(grids)]))
        for window in (15, 31):
            times = dict(line.split() for line in raw_output("bench_strain", file, window).splitlines())
            ours = np.fromfile(str(file) + ".exx", dtype=np.float32).reshape(size, size)
            peer_seconds = median_seconds(lambda: reference(grids, window), repeats)
            compare(ours, reference(grids, window)[0], grids[6] >= 0, f"window {window}")
            print_row(f"strain_{size}_w{window}_1worker", float(times["one"]), peer_seconds)
            print_row(f"strain_{size}_w{window}_all", float(times["all"]), peer_seconds)

        # The binding: the same call on the same 4 AOIs from Python and from C++.
        from raruded.rorivo.rorivo import TeskDataSet

        side = 100 if is_tiny() else 1000
        file.write_bytes(image([as_aoi(surface(side, seed)) for seed in range(4)]))
        times = dict(line.split() for line in raw_output("bench_strain", file, 15).splitlines())
        data_set = TeskDataSet()
        data_set.load(str(file))
        call = lambda: data_set.compute_strain(15, compute_principal_strain=False)
        call()
        print_row("compute_strain_py_4x" + str(side), median_seconds(call, 5 if not is_tiny() else 1),
                  float(times["all"]))


if __name__ == "__main__":
    main()
