"""The window fits of smoothing and curvature written out with numpy: the
independent reference of the tests and the peer of the benchmarks. Each sum
over the window is a loop over the window offsets, vectorised over all points
of the grid (arrays are rows x columns)."""
import numpy as np


def axis_weights(constant, half, weighted):
    """g(d) = expf((c d) d) for d = -half .. half, in float32 like the library."""
    d = np.arange(-half, half + 1, dtype=np.float32)
    if not weighted:
        return np.ones(d.size)
    return np.exp((np.float32(constant) * d) * d).astype(np.float64)


def window_sums(arrays, mask, half, g, terms):
    """Per point, the sum over the window offsets (dy, dx) of g(dy) g(dx) times
    each of terms(shifted, dx, dy), where shifted holds mask and `arrays` at
    the offset's point (0 outside the grid, so the window is clipped)."""
    rows, columns = mask.shape
    padded = [np.pad(np.asarray(a, dtype=np.float64), half) for a in [mask] + list(arrays)]
    total = None
    for dy in range(-half, half + 1):
        for dx in range(-half, half + 1):
            window = (slice(half + dy, half + dy + rows), slice(half + dx, half + dx + columns))
            shifted = [p[window] for p in padded]
            w = g[half + dy] * g[half + dx] * shifted[0]
            parts = [w * t for t in terms(shifted[1:], dx, dy)]
            total = parts if total is None else [a + b for a, b in zip(total, parts)]
    return total


def plane_fit_centres(fields, mask, window_size, weighted, constant):
    """The centre value of the weighted plane v = a + b dx + c dy through the
    window points where mask is true, for each field, at each point where mask
    is true; NaN elsewhere and where the plane is undetermined (the library's
    test: det <= 1e-12 times the product of the diagonal)."""
    half = window_size // 2
    g = axis_weights(constant, half, weighted)

    def terms(values, dx, dy):
        return [1.0, dx, dy, dx * dx, dx * dy, dy * dy] + [v * k for v in values for k in (1.0, dx, dy)]

    sums = window_sums(fields, mask, half, g, terms)
    a00, a01, a02, a11, a12, a22 = sums[:6]
    c0 = a11 * a22 - a12 * a12
    c1 = a02 * a12 - a01 * a22
    c2 = a01 * a12 - a11 * a02
    det = a00 * c0 + a01 * c1 + a02 * c2
    good = mask & (det > 1e-12 * a00 * a11 * a22)
    with np.errstate(divide="ignore", invalid="ignore"):
        return [np.where(good, (c0 * b0 + c1 * b1 + c2 * b2) / det, np.nan)
                for b0, b1, b2 in zip(*[iter(sums[6:])] * 3)]


def smooth(values, blanking, window_size, weighted=True):
    """The library's smooth of one variable: fitted centre values, and the
    input where no plane fits."""
    constant = np.float32(-6.283) / np.float32(window_size * window_size)
    fitted, = plane_fit_centres([values], blanking >= 0, window_size, weighted, constant)
    return np.where(np.isnan(fitted), values, fitted).astype(np.float32)


def _triangle_normals(p, valid):
    """Mean unit normal of each point's grid triangles (vertex, a, b) for the
    neighbour pairs up-right, right-down, down-left, left-up; n = (b - v) x (a - v)."""
    rows, columns = valid.shape
    padded_p = np.pad(p, ((0, 0), (1, 1), (1, 1)))
    padded_valid = np.pad(valid, 1)
    neighbours = []
    for dy, dx in ((-1, 0), (0, 1), (1, 0), (0, -1)):
        window = (slice(1 + dy, 1 + dy + rows), slice(1 + dx, 1 + dx + columns))
        neighbours.append((padded_p[(slice(None),) + window] - p, padded_valid[window]))
    total = np.zeros_like(p)
    count = np.zeros(valid.shape)
    for k in range(4):
        (a, a_valid), (b, b_valid) = neighbours[k], neighbours[(k + 1) % 4]
        present = valid & a_valid & b_valid
        n = np.cross(b, a, axis=0)
        with np.errstate(divide="ignore", invalid="ignore"):
            unit = n / np.linalg.norm(n, axis=0)
        total += np.where(present, unit, 0.0)
        count += present
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(count > 0, total / np.maximum(count, 1), 0.0)


def _facing_sign(normals, usable):
    m = normals[:, usable].sum(axis=1)
    if abs(m[2]) > 1e-6 * np.linalg.norm(m):
        return -1.0 if m[2] < 0 else 1.0
    dominant = 0 if abs(m[0]) > abs(m[1]) else 1
    return -1.0 if m[dominant] < 0 else 1.0


def _frame(n):
    e1 = np.stack([n[2], np.zeros_like(n[0]), -n[0]])
    edge_on = (e1 ** 2).sum(axis=0) < 1e-12
    along_x = np.abs(n[0]) <= np.abs(n[2])
    axis = np.stack([along_x, np.zeros_like(along_x), ~along_x]).astype(np.float64)
    e1 = np.where(edge_on, np.cross(axis, n, axis=0), e1)
    e1 /= np.linalg.norm(e1, axis=0)
    e2 = np.cross(e1, n, axis=0)
    return e1, e2 / np.linalg.norm(e2, axis=0)


def curvature(x, y, z, u, v, w, blanking, window_size, weighted=True, plane_fit=plane_fit_centres):
    """The library's curvature: (cxx, cyy, cxy, c1, c2, gamma_c) as float64
    arrays, NaN where no fit was made, and the condition number of each
    point's height fit (infinite where none was made). `plane_fit` fits the
    normals, as plane_fit_centres does."""
    p = np.stack([np.float64(x) + u, np.float64(y) + v, np.float64(z) + w])
    normals = _triangle_normals(p, blanking >= 0)
    usable = (normals ** 2).sum(axis=0) > 0.1
    normals = np.where(usable, _facing_sign(normals, usable) * normals, 0.0).astype(np.float32)
    p = np.where(usable, p, 0.0)
    fitted = np.stack(plane_fit(list(normals), usable, window_size, weighted, np.float32(-1.0 / window_size)))
    with np.errstate(invalid="ignore"):
        n = fitted / np.linalg.norm(fitted, axis=0)
    e1, e2 = _frame(n)

    # Moments of u^i v^j up to degree 4 and of t u^i v^j up to degree 2; the
    # basis (v^2, u^2, v, u, u v, 1) picks its products from them.
    powers = [(i, j) for i in range(5) for j in range(5 - i)]
    basis = [(0, 2), (2, 0), (0, 1), (1, 0), (1, 1), (0, 0)]

    def terms(q, dx, dy):
        dp = np.stack(q) - p
        su, sv, t = (e2 * dp).sum(axis=0), (e1 * dp).sum(axis=0), (n * dp).sum(axis=0)
        u_powers, v_powers = [np.ones_like(su)], [np.ones_like(sv)]
        for _ in range(4):
            u_powers.append(u_powers[-1] * su)
            v_powers.append(v_powers[-1] * sv)
        moments = [u_powers[i] * v_powers[j] for i, j in powers]
        return moments + [t * moments[powers.index(b)] for b in basis]

    half = window_size // 2
    sums = window_sums(list(p), usable, half, axis_weights(np.float32(-1.0 / window_size), half, weighted), terms)
    moment = dict(zip(powers, sums))
    m = np.stack([np.stack([moment[(a[0] + b[0], a[1] + b[1])] for b in basis], axis=-1) for a in basis], axis=-2)
    rhs = np.stack(sums[len(powers):], axis=-1)
    fit = usable & np.isfinite(n).all(axis=0)
    # The condition number of each fit's matrix scaled to a unit diagonal:
    # a few hundred in sound windows, 1e6 and more where the window's points
    # barely determine a quadratic, which the library refuses.
    diagonal = np.sqrt(np.einsum("...ii->...i", m[fit]))
    condition = np.full(usable.shape, np.inf)
    condition[fit] = np.linalg.cond(m[fit] / diagonal[..., :, None] / diagonal[..., None, :])
    fit &= condition < 1e12
    coefficients = np.full(usable.shape + (6,), np.nan)
    coefficients[fit] = np.linalg.solve(m[fit], rhs[fit][..., None])[..., 0]
    cxx, cyy, cxy = coefficients[..., 0], coefficients[..., 1], coefficients[..., 4]
    mean, difference = (cxx + cyy) / 2, (cxx - cyy) / 2
    radius = np.hypot(difference, cxy / 2)
    return (cxx, cyy, cxy, mean + radius, mean - radius, np.arctan2(cxy / 2, difference) / 2), condition
