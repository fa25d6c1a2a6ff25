"""TeskDataSet.compute_strain: the strain measures against numpy on homogeneous
deformations, the variables it makes, and its argument and failure rules."""
import math
from types import SimpleNamespace

import numpy as np
import pytest

from outfile import CORRELATION, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, STRAIN, Aoi, Variable, data_set
from raruded.rorivo.rorivo import TeskDataSet, TensorType

F = np.array([[1.02, 0.01], [0.005, 0.99]])


def deformed_grid(f, rows=9, columns=11, step=0.5, rotation=None):
    """A grid of world points X = step column, Y = step row, Z = 0 moved by the
    homogeneous map f (2 x 2, in X and Y), or lying on the plane turned by the
    3 x 3 `rotation` and stretched there."""
    row, column = np.mgrid[0:rows, 0:columns]
    plane = np.stack([step * column.ravel(), step * row.ravel()])
    moved = f @ plane
    reference = np.vstack([plane, np.zeros(plane.shape[1])])
    deformed = np.vstack([moved, np.zeros(plane.shape[1])])
    if rotation is not None:
        reference, deformed = rotation @ reference, rotation @ deformed
    displacement = deformed - reference
    names = ["X", "Y", "Z", "U", "V", "W"]
    values = list(reference) + list(displacement)
    types = [GLOBAL_COORDINATE] * 3 + [GLOBAL_DISPLACEMENT] * 3
    variables = [Variable(n, v.astype(np.float32), t, n + " [mm]") for n, v, t in zip(names, values, types)]
    variables.append(Variable("sigma", np.zeros(rows * columns, np.float32), CORRELATION, "sigma"))
    return Aoi(rows, columns, variables)


def sym_function(matrix, function):
    """function of a symmetric matrix through its eigen decomposition."""
    w, v = np.linalg.eigh(matrix)
    return v @ np.diag(function(w)) @ v.T


def expected_strain(kind, f):
    """(xx, yy, xy) of each measure, computed independently from f."""
    c, b, identity = f.T @ f, f @ f.T, np.eye(2)
    tensor = {
        TensorType.LagrangeStrainTensor: lambda: 0.5 * (c - identity),
        TensorType.HenckyStrainTensor: lambda: 0.5 * sym_function(c, np.log),
        TensorType.EulerStrainTensor: lambda: 0.5 * (identity - np.linalg.inv(b)),
        TensorType.LogarithmicEulerTensor: lambda: 0.5 * sym_function(b, np.log),
        TensorType.BiotStrainTensor: lambda: sym_function(c, np.sqrt) - identity,
    }
    if kind is TensorType.EngineeringStrain:
        return (math.sqrt(c[0, 0]) - 1, math.sqrt(c[1, 1]) - 1, math.asin(c[0, 1] / math.sqrt(c[0, 0] * c[1, 1])))
    e = tensor[kind]()
    return e[0, 0], e[1, 1], e[0, 1]


# The triangles of a planar grid use local axes x = X and y = -Y.
LOCAL = np.diag([1.0, -1.0])


def values(data_set, name):
    return data_set.get_values([name])[name]


@pytest.mark.parametrize("kind", list(TensorType))
def test_homogeneous_deformation_per_kind(kind):
    ds = data_set([deformed_grid(F)])
    ds.compute_strain(window_size=5, tensor_type=kind, compute_tresca=True, compute_von_mises=True,
                      output_gradient=True)
    local = LOCAL @ F @ LOCAL
    xx, yy, xy = expected_strain(kind, local)
    for name, expected in [("exx", xx), ("eyy", yy), ("exy", xy)]:
        np.testing.assert_allclose(values(ds, name), expected, atol=2e-6, err_msg=name)
    for name, expected in zip(["fxx", "fxy", "fyx", "fyy"], (local - np.eye(2)).ravel()):
        np.testing.assert_allclose(values(ds, name), expected, atol=2e-6, err_msg=name)
    # Principal strains: eigenvalues of the tensor; the engineering shear is an angle.
    shear = xy / 2 if kind is TensorType.EngineeringStrain else xy
    e2, e1 = np.linalg.eigvalsh([[xx, shear], [shear, yy]])
    np.testing.assert_allclose(values(ds, "e1"), e1, atol=2e-6)
    np.testing.assert_allclose(values(ds, "e2"), e2, atol=2e-6)
    np.testing.assert_allclose(values(ds, "e_tresca"), (max(e1, e2, 0) - min(e1, e2, 0)) / 2, atol=2e-6)
    np.testing.assert_allclose(values(ds, "e_vonmises"), 2 / 3 * math.sqrt(e1 * e1 - e1 * e2 + e2 * e2), atol=2e-6)


# exx of a 1 % stretch along X per measure: (1.01^2 - 1) / 2, 1.01 - 1, ln 1.01.
ONE_PERCENT_STRETCH = [(TensorType.LagrangeStrainTensor, 0.01005), (TensorType.EngineeringStrain, 0.01),
                       (TensorType.BiotStrainTensor, 0.01), (TensorType.HenckyStrainTensor, math.log(1.01))]


@pytest.mark.parametrize("kind, exx", ONE_PERCENT_STRETCH)
def test_one_percent_stretch(kind, exx):
    flat = data_set([deformed_grid(np.diag([1.01, 1.0]))])
    flat.compute_strain(tensor_type=kind)
    np.testing.assert_allclose(values(flat, "exx"), exx, atol=2e-6)
    np.testing.assert_allclose(values(flat, "eyy"), 0, atol=2e-6)


@pytest.mark.parametrize("kind, exx", ONE_PERCENT_STRETCH)
def test_one_percent_stretch_on_a_tilted_plane(kind, exx):
    # The plane is turned about X and then about Z, so the triangles are 3-D.
    a, b = 0.5, 0.3
    about_x = np.array([[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]])
    about_y = np.array([[math.cos(b), 0, math.sin(b)], [0, 1, 0], [-math.sin(b), 0, math.cos(b)]])
    ds = data_set([deformed_grid(np.diag([1.01, 1.0]), rotation=about_y @ about_x)])
    ds.compute_strain(tensor_type=kind)
    strain = ds.get_values(["exx", "eyy", "exy"])
    # The in-plane frame turns with the plane about Y, so the stretch appears in
    # exx, eyy and exy as the rotation of the tensor diag(exx, 0).
    np.testing.assert_allclose(strain["exx"] + strain["eyy"], exx, atol=3e-6)
    np.testing.assert_allclose(values(ds, "e1"), exx, atol=3e-6)
    np.testing.assert_allclose(values(ds, "e2"), 0, atol=3e-6)


@pytest.mark.parametrize("kind", list(TensorType))
def test_rigid_motion_gives_no_strain(kind):
    angle = math.radians(10)
    rotation = np.array([[math.cos(angle), -math.sin(angle)], [math.sin(angle), math.cos(angle)]])
    ds = data_set([deformed_grid(rotation)])
    ds.compute_strain(tensor_type=kind)
    for name in ["exx", "eyy", "exy", "e1", "e2"]:
        np.testing.assert_allclose(values(ds, name), 0, atol=2e-6, err_msg=name)


def test_defaults_and_descriptions():
    ds = data_set([deformed_grid(F)])
    assert ds.compute_strain() is None
    assert ds.variables()[-6:] == ["exx", "eyy", "exy", "e1", "e2", "gamma"]
    assert ds.variable_descriptions()[-6] == "exx [1] - Lagrange (15 filter)"
    # Reuse is on by default: a second run adds nothing.
    ds.compute_strain(16, TensorType.EulerStrainTensor, False)
    assert ds.variables()[-6:] == ["exx", "eyy", "exy", "e1", "e2", "gamma"]
    assert ds.variable_descriptions()[-6] == "exx [1] - Euler (17 filter)"
    ds.compute_strain(window_size=15.9, reuse_variables=None, add_size_to_decription=False)
    assert ds.variables()[-6:] == ["exx_1", "eyy_1", "exy_1", "e1_1", "e2_1", "gamma_1"]
    assert ds.variable_descriptions()[-6] == "exx [1] - Lagrange"


def test_empty_sets_and_sets_without_grids_are_left_alone():
    empty = TeskDataSet()
    assert empty.compute_strain() is None
    assert empty.variables() == []


def test_docstring():
    lines = TeskDataSet.compute_strain.__doc__.split("\n")
    assert lines[0] == (
        "TeskDataSet.compute_strain(self, int window_size=15, tensor_type=TensorType.LagrangeStrainTensor, "
        "bool compute_principal_strain=True, bool reuse_variables=True, bool compute_tresca=False, "
        "bool compute_von_mises=False, bool output_gradient=False, bool add_size_to_decription=True) -> None")
    assert lines[1:3] == ["", "Computes the strain over all AOIs in the dataset."]


@pytest.mark.parametrize("call, error, message", [
    (lambda ds: ds.compute_strain(window_size=2), ValueError, "Error in calculating strain."),
    (lambda ds: ds.compute_strain(tensor_type=SimpleNamespace(value=6)), ValueError, "Error in calculating strain."),
    (lambda ds: ds.compute_strain(tensor_type=SimpleNamespace(value=-1)), OverflowError,
     "value too large to convert to enum kelpa::TensorType"),
    (lambda ds: ds.compute_strain(tensor_type=SimpleNamespace(value=2 ** 32)), OverflowError,
     "value too large to convert to enum kelpa::TensorType"),
    (lambda ds: ds.compute_strain(tensor_type=SimpleNamespace(value="1")), TypeError, "an integer is required"),
    (lambda ds: ds.compute_strain(tensor_type=1), AttributeError, "'int' object has no attribute 'value'"),
    (lambda ds: ds.compute_strain(window_size=2 ** 31), OverflowError, "value too large to convert to int"),
    (lambda ds: ds.compute_strain(window_size="5"), TypeError, "an integer is required"),
    (lambda ds: ds.compute_strain(1, 2, 3, 4, 5, 6, 7, 8, 9), TypeError,
     "compute_strain() takes at most 8 positional arguments (9 given)"),
    (lambda ds: ds.compute_strain(window=5), TypeError,
     "compute_strain() got an unexpected keyword argument 'window'"),
    (lambda ds: ds.compute_strain(5, window_size=5), TypeError,
     "compute_strain() got multiple values for keyword argument 'window_size'"),
])
def test_errors(call, error, message):
    ds = data_set([deformed_grid(F)])
    before = ds.variables()
    with pytest.raises(error) as caught:
        call(ds)
    assert str(caught.value) == message
    assert ds.variables() == before


def test_a_failing_aoi_keeps_what_came_before():
    no_coordinates = Aoi(3, 3, [Variable("sigma", np.zeros(9, np.float32), CORRELATION, "sigma"),
                                Variable("T", np.zeros(9, np.float32), STRAIN, "T")])
    ds = data_set([deformed_grid(F), no_coordinates])
    with pytest.raises(ValueError, match="Error in calculating strain."):
        ds.compute_strain()
    assert "exx" in ds.data(0).get_values(["exx"]).dtype.names
    assert ds.data(1).num_variables() == 2


def numpy_lagrange_at_points(reference, deformed, valid):
    """The Lagrange strain of each point averaged over its valid triangles,
    from the frames, F = D R^-1 and E = (F^T F - I) / 2 in numpy; NaN where no
    triangle exists."""
    rows, columns = valid.shape
    out = np.full((3, rows, columns), np.nan)
    steps = {"top": (-1, 0), "left": (0, -1), "right": (0, 1), "bottom": (1, 0)}

    def local(e1, e2):
        n = np.cross(e1, e2)
        n = n / np.linalg.norm(n)
        u = np.array([n[2], 0.0, -n[0]]) / math.hypot(n[0], n[2])
        w = np.cross(u, n)
        return np.array([[e1 @ u, e2 @ u], [e1 @ w, e2 @ w]])

    for r in range(rows):
        for c in range(columns):
            if not valid[r, c]:
                continue
            strains = []
            for a, b in [("left", "top"), ("top", "right"), ("right", "bottom"), ("bottom", "left")]:
                (ra, ca), (rb, cb) = [(r + steps[k][0], c + steps[k][1]) for k in (a, b)]
                if not all(0 <= i < rows and 0 <= j < columns and valid[i, j] for i, j in [(ra, ca), (rb, cb)]):
                    continue
                edges = lambda p: (p[:, ra, ca] - p[:, r, c], p[:, rb, cb] - p[:, r, c])
                f = local(*edges(deformed)) @ np.linalg.inv(local(*edges(reference)))
                e = 0.5 * (f.T @ f - np.eye(2))
                strains.append([e[0, 0], e[1, 1], e[0, 1]])
            if strains:
                out[:, r, c] = np.mean(strains, axis=0)
    return out


def numpy_window_fit(values, usable, window):
    """At each usable point, the centre of the weighted least-squares plane
    through the usable points of its clipped window (np.linalg.lstsq)."""
    h = window // 2
    c = np.float32(-6.283 / window ** 2)
    g = lambda d: float(np.exp((c * np.float32(d)) * np.float32(d)))
    rows, columns = values.shape
    out = np.full(values.shape, np.nan)
    for r in range(rows):
        for col in range(columns):
            if not usable[r, col]:
                continue
            a, b = [], []
            for dy in range(-h, h + 1):
                for dx in range(-h, h + 1):
                    i, j = r + dy, col + dx
                    if 0 <= i < rows and 0 <= j < columns and usable[i, j]:
                        s = math.sqrt(g(dx) * g(dy))
                        a.append([s, s * dx, s * dy])
                        b.append(s * values[i, j])
            out[r, col] = np.linalg.lstsq(np.array(a), np.array(b), rcond=None)[0][0]
    return out


def test_wavy_surface_against_a_direct_numpy_fit():
    # A curved surface under a non-uniform deformation, with blanked points.
    rows, columns = 10, 13
    rng = np.random.default_rng(7)
    row, column = np.mgrid[0:rows, 0:columns].astype(np.float64)
    x, y = 0.7 * column, 0.5 * row
    z = 0.3 * np.sin(0.5 * x) + 0.2 * np.cos(0.7 * y)
    u = 0.02 * x + 0.01 * np.sin(y) + 1e-3 * rng.standard_normal(x.shape)
    v = -0.01 * x * y / 10 + 0.015 * y
    w = 0.01 * np.cos(x)
    sigma = np.where(rng.random(x.shape) < 0.12, -1.0, 0.0)
    grids = [a.astype(np.float32) for a in (x, y, z, u, v, w, sigma)]
    names = ["X", "Y", "Z", "U", "V", "W", "sigma"]
    types = [GLOBAL_COORDINATE] * 3 + [GLOBAL_DISPLACEMENT] * 3 + [CORRELATION]
    ds = data_set([Aoi(rows, columns, [Variable(n, g.ravel(), t, n) for n, g, t in zip(names, grids, types)])])
    ds.compute_strain(window_size=5, compute_principal_strain=False)

    reference = np.stack(grids[:3]).astype(np.float64)
    deformed = reference + np.stack(grids[3:6]).astype(np.float64)
    valid = grids[6] >= 0
    # The library averages in float32 before smoothing.
    point = numpy_lagrange_at_points(reference, deformed, valid).astype(np.float32).astype(np.float64)
    usable = valid & np.isfinite(point[0])
    for k, name in enumerate(["exx", "eyy", "exy"]):
        expected = numpy_window_fit(point[k], usable, 5)
        ours = values(ds, name).reshape(rows, columns)
        np.testing.assert_allclose(ours[valid], expected[valid], atol=1e-6, err_msg=name)
