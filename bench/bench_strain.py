"""The strain computation against a vectorised numpy/scipy implementation of
the same computation, and the Python binding against the same call from C++.

The peer works through the grid in chunks of rows, so that its temporaries
stay small: for each of the four grid triangles around every point of a
chunk, the exact affine map of its edges in the same in-plane frames, the
Lagrange strain, the rejection of degenerate and non-finite triangles, the
average; then, chunk by chunk again, the same weighted window plane fit as
separable scipy.ndimage.correlate1d passes of its masked sums (O(window) per
point, like ours) and the closed-form 3 x 3 solve. numpy and scipy run these
on one thread, so the rows compare one worker of ours with it; the
all-workers rows say how far the workers help. Our side runs in the C++
program bench_strain (built by bench/run) on the same data set file, in turn
with the peer, and both results must agree to float rounding.

Rows: strain_SIZE_wW_1worker and _all (ours / peer), and compute_strain_py_4x
(Python's compute_strain on 4 AOIs against the same call from C++; the ratio is
one plus the binding overhead)."""

import pathlib
import sys
import tempfile
import time

import numpy as np
from scipy.ndimage import correlate1d

from outfile import CORRELATION, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, Aoi, Variable, image
from timing import interleaved_medians, is_tiny, print_row, raw_output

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


# Points per chunk of the peer's point strain: its temporaries, some fifty
# arrays of a chunk each, stay within the caches while numpy's cost per call
# stays small. The smoothing forms the window rows above and below each chunk
# again, so its chunks are at least four windows high (both measured best on
# 2000 columns).
CHUNK_POINTS = 8192
SMOOTH_CHUNK_POINTS = 65536


def chunks(rows, columns, points=CHUNK_POINTS, least_rows=1):
    """Row ranges of about `points` points, at least `least_rows` rows."""
    step = max(least_rows, points // columns, 1)
    return [(r, min(r + step, rows)) for r in range(0, rows, step)]


def squared(e):
    """|e|^2 of vectors stacked along the first axis."""
    return e[0] * e[0] + e[1] * e[1] + e[2] * e[2]


def local_edges(e1, e2, squared1, squared2):
    """The edges' coordinates (x1, y1, x2, y2) in the triangle's own frame: x
    along Y x n (X when n lies along Y), y across it in the plane; and where
    the triangle is sound (not within 0.06 degrees of a line). squared1 and
    squared2 are |e1|^2 and |e2|^2. In place where it saves temporaries."""
    n0 = e1[1] * e2[2]
    n0 -= e1[2] * e2[1]
    n1 = e1[2] * e2[0]
    n1 -= e1[0] * e2[2]
    n2 = e1[0] * e2[1]
    n2 -= e1[1] * e2[0]
    hh = n0 * n0
    hh += n2 * n2
    nn = n1 * n1
    nn += hh
    sound = nn > MIN_SINE ** 2 * (squared1 * squared2)
    inverse_h = 1.0 / np.sqrt(hh)
    inverse_hn = inverse_h / np.sqrt(nn)

    def in_frame(e):
        x = e[0] * n2
        x -= e[2] * n0
        x *= inverse_h
        y = e[0] * n0
        y += e[2] * n2
        y *= n1
        y -= e[1] * hh
        y *= inverse_hn
        return x, y

    edges = [*in_frame(e1), *in_frame(e2)]
    facing_y = ~(hh > 1e-24 * nn)
    if facing_y.any():
        inverse_n = 1.0 / np.sqrt(nn)
        y = lambda e: (e[2] * n1 - e[1] * n2) * inverse_n
        edges = [np.where(facing_y, fallback, edge) for fallback, edge in zip([e1[0], y(e1), e2[0], y(e2)], edges)]
    return edges, sound


def point_strain_rows(grids, r0, r1, strain, computed):
    """The averaged Lagrange strain of the rows [r0, r1) into `strain` (3 x
    rows x columns) and where it exists into `computed`."""
    rows, columns = grids[0].shape
    s0, s1 = max(r0 - 1, 0), min(r1 + 1, rows)
    top = 1 - (r0 - s0)
    # Positions and validity of the rows with their neighbours, padded with
    # invalid points beyond the grid.
    padded = np.zeros((6, r1 - r0 + 2, columns + 2))
    valid = np.zeros((r1 - r0 + 2, columns + 2), dtype=bool)
    x, y, z, u, v, w, sigma = (g[s0:s1] for g in grids)
    for k, (position, motion) in enumerate(zip((x, y, z), (u, v, w))):
        padded[k, top:top + s1 - s0, 1:-1] = position
        padded[3 + k, top:top + s1 - s0, 1:-1] = position.astype(np.float64) + motion
    valid[top:top + s1 - s0, 1:-1] = sigma >= 0
    at = lambda a, dr, dc: a[..., 1 + dr:a.shape[-2] - 1 + dr, 1 + dc:a.shape[-1] - 1 + dc]
    centre = at(padded, 0, 0)
    offsets = {"top": (-1, 0), "left": (0, -1), "right": (0, 1), "bottom": (1, 0)}
    # Reference and deformed edges to each neighbour, each in two triangles.
    edges = {k: (lambda e: (e[:3], e[3:]))(at(padded, *o) - centre) for k, o in offsets.items()}
    lengths = {k: (squared(e[0]), squared(e[1])) for k, e in edges.items()}
    near = {k: at(valid, *o) for k, o in offsets.items()}
    sums = np.zeros((3, r1 - r0, columns))
    count = np.zeros((r1 - r0, columns))
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        for a, b in [("left", "top"), ("top", "right"), ("right", "bottom"), ("bottom", "left")]:
            (rx1, ry1, rx2, ry2), r_sound = local_edges(edges[a][0], edges[b][0], lengths[a][0], lengths[b][0])
            (dx1, dy1, dx2, dy2), d_sound = local_edges(edges[a][1], edges[b][1], lengths[a][1], lengths[b][1])
            inverse_det = 1.0 / (rx1 * ry2 - rx2 * ry1)
            h00 = (dx1 * ry2 - dx2 * ry1) * inverse_det - 1
            h01 = (dx2 * rx1 - dx1 * rx2) * inverse_det
            h10 = (dy1 * ry2 - dy2 * ry1) * inverse_det
            h11 = (dy2 * rx1 - dy1 * rx2) * inverse_det - 1
            xx = 0.5 * (h00 * h00 + h10 * h10) + h00
            yy = 0.5 * (h01 * h01 + h11 * h11) + h11
            xy = 0.5 * ((h01 + h10 + h00 * h01) + h10 * h11)
            ok = near[a] & near[b] & r_sound & d_sound & np.isfinite(xx + yy + xy + h01 + h10)
            for total, value in zip(sums, (xx, yy, xy)):
                np.add(total, value, out=total, where=ok)
            count += ok
        strain[:, r0:r1] = sums / count
    computed[r0:r1] = at(valid, 0, 0) & (count > 0)


def smooth_rows(strain, computed, window, r0, r1, out):
    """The weighted window plane fit at the computed points of the rows [r0,
    r1) into `out`; NaN where there is none: separable passes of the masked
    sums with scipy.ndimage.correlate1d, O(window) per point like ours, over
    the rows and the window rows above and below them."""
    rows, columns = computed.shape
    h = window // 2
    c = np.float32(-6.283 / (window * window))
    d = np.arange(-h, h + 1)
    g = np.exp((c * d.astype(np.float32)) * d.astype(np.float32)).astype(np.float64)
    s0, s1 = max(r0 - h, 0), min(r1 + h, rows)
    m = computed[s0:s1].astype(np.float64)
    row = lambda a, k: correlate1d(a, k, axis=1, mode="constant")

    column = lambda a, k: correlate1d(a, k, axis=0, mode="constant")[r0 - s0:r1 - s0]

    g1, g2 = g * d, g * d * d
    m0, m1, m2 = row(m, g), row(m, g1), row(m, g2)
    a00, a01, a11 = column(m0, g), column(m1, g), column(m2, g)
    a02, a12, a22 = column(m0, g1), column(m1, g1), column(m0, g2)
    c0 = a11 * a22 - a12 * a12
    c1 = a02 * a12 - a01 * a22
    c2 = a01 * a12 - a11 * a02
    det = a00 * c0 + a01 * c1 + a02 * c2
    fitted = computed[r0:r1] & (det > 1e-12 * a00 * a11 * a22)
    for values, target in zip(strain, out):
        v = np.where(computed[s0:s1], values[s0:s1], 0.0)
        v0, v1 = row(v, g), row(v, g1)
        b0, b1, b2 = column(v0, g), column(v1, g), column(v0, g1)
        with np.errstate(divide="ignore", invalid="ignore"):
            target[r0:r1] = np.where(fitted, (c0 * b0 + c1 * b1 + c2 * b2) / det, np.nan)


def reference(grids, window):
    """exx, eyy, exy as ours computes them, chunk by chunk."""
    rows, columns = grids[0].shape
    strain = np.empty((3, rows, columns), dtype=np.float32)
    computed = np.empty((rows, columns), dtype=bool)
    for r0, r1 in chunks(rows, columns):
        point_strain_rows(grids, r0, r1, strain, computed)
    out = np.empty((3, rows, columns), dtype=np.float32)
    for r0, r1 in chunks(rows, columns, SMOOTH_CHUNK_POINTS, 4 * window):
        smooth_rows(strain, computed, window, r0, r1, out)
    return out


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
        peer_does = "chunked numpy/scipy of the same computation, float64, one thread"
        for window in (15, 31):
            # Ours (its own median of a few runs) and the peer in turn.
            ours_one, ours_all, peer = [], [], []
            for _ in range(repeats):
                times = dict(line.split() for line in raw_output("bench_strain", file, window).splitlines())
                ours_one.append(float(times["one"]))
                ours_all.append(float(times["all"]))
                start = time.perf_counter()
                result = reference(grids, window)
                peer.append(time.perf_counter() - start)
            ours = np.fromfile(str(file) + ".exx", dtype=np.float32).reshape(size, size)
            compare(ours, result[0], grids[6] >= 0, f"window {window}")
            print_row(f"strain_{size}_w{window}_1worker", np.median(ours_one), np.median(peer), peer_does)
            print_row(f"strain_{size}_w{window}_all", np.median(ours_all), np.median(peer), peer_does)

        # The binding: the same call on the same 4 AOIs from Python and from C++.
        from raruded.rorivo.rorivo import TeskDataSet

        side = 100 if is_tiny() else 1000
        file.write_bytes(image([as_aoi(surface(side, seed)) for seed in range(4)]))
        times = dict(line.split() for line in raw_output("bench_strain", file, 15).splitlines())
        data_set = TeskDataSet()
        data_set.load(str(file))
        call = lambda: data_set.compute_strain(15, compute_principal_strain=False)
        call()
        print_row("compute_strain_py_4x" + str(side), interleaved_medians([call], 1 if is_tiny() else 5)[0],
                  float(times["all"]), "the same call from C++")


if __name__ == "__main__":
    main()
