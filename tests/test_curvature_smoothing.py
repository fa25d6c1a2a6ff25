"""TeskDataSet.smooth and TeskDataSet.compute_curvature against the window
fits written out with numpy (window_fits), closed forms on planes and spheres,
and their errors."""
import numpy as np
import pytest

import window_fits
from outfile import (CORRELATION, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, STRAIN, Aoi, Variable, data_set,
                     image_grid)
from raruded.rorivo.rorivo import TeskDataSet

CURVATURES = ["cxx", "cyy", "cxy", "c1", "c2", "gamma_c"]


def random_aoi(rows, columns, seed, invalid_share=0.2):
    """"T" noise (Strain) and "sigma" with a share of blanked points."""
    random = np.random.default_rng(seed)
    sigma = np.where(random.random(rows * columns) < invalid_share, -1.0, 0.5)
    return Aoi(rows, columns, [Variable("T", random.normal(size=rows * columns), STRAIN, "temperature"),
                               Variable("sigma", sigma, CORRELATION)])


def surface_aoi(rows, columns, position, blanked=()):
    """X, Y, Z and U, V, W whose sums are position(row, column) (arrays), all
    points valid but `blanked` (point indexes)."""
    row, column = np.mgrid[0:rows, 0:columns].astype(np.float64)
    deformed = [c.ravel() for c in position(row, column)]
    shift = [0.125 * (k + 1) * ((row + 2 * column) % 3 - 1).ravel() for k in range(3)]
    sigma = np.zeros(rows * columns)
    sigma[list(blanked)] = -1
    return Aoi(rows, columns,
               [Variable(n, d - s, GLOBAL_COORDINATE) for n, d, s in zip("XYZ", deformed, shift)] +
               [Variable(n, s, GLOBAL_DISPLACEMENT) for n, s in zip("UVW", shift)] +
               [Variable("sigma", sigma, CORRELATION)])


def sphere(radius, step=0.5):
    def position(row, column):
        x, y = (column - 20) * step, (row - 20) * step
        return x, y, np.sqrt(radius ** 2 - x ** 2 - y ** 2) - radius
    return position


def bumpy(row, column):
    x, y = 0.4 * column, 0.3 * row
    return x + 0.05 * y, y, 0.02 * x * x - 0.03 * x * y + 0.2 * np.sin(0.7 * x) * np.cos(0.5 * y)


def columns_of(ds, names):
    values = ds.get_values(names)
    return [values[name] for name in names]


@pytest.mark.parametrize("window_size", [3, 5, 9])
@pytest.mark.parametrize("weighted", [True, False])
def test_smooth_equals_the_direct_plane_fit(window_size, weighted):
    aois = [random_aoi(23, 19, 1), random_aoi(6, 31, 2, 0.5)]
    ds = data_set(aois)
    ds.smooth("temperature", window_size, weighted)
    smoothed, = columns_of(ds, ["T"])
    expected = np.concatenate([
        window_fits.smooth(a.variables[0].values.reshape(a.rows, a.columns),
                           a.variables[1].values.reshape(a.rows, a.columns), window_size, weighted).ravel()
        for a in aois])
    np.testing.assert_allclose(smoothed, expected, rtol=1e-5, atol=1e-5)
    blanked = np.concatenate([a.variables[1].values < 0 for a in aois])
    np.testing.assert_array_equal(smoothed[blanked],
                                  np.concatenate([a.variables[0].values for a in aois])[blanked].astype(np.float32))


def test_smooth_reproduces_a_plane():
    ds = data_set([image_grid(12, 15)])
    before, = columns_of(ds, ["T"])
    ds.smooth("T")
    np.testing.assert_allclose(columns_of(ds, ["T"])[0], before, rtol=1e-6)


@pytest.mark.parametrize("call, error, text", [
    (lambda ds: ds.smooth("T", 4), ValueError, "Error in smooth variable."),
    (lambda ds: ds.smooth("T", 1), ValueError, "Error in smooth variable."),
    (lambda ds: ds.smooth("T", 0), ValueError, "Error in smooth variable."),
    (lambda ds: ds.smooth("T", -1), ValueError, "Error in smooth variable."),
    (lambda ds: ds.smooth("T", 2 ** 31 - 1), ValueError, "Error in smooth variable."),
    (lambda ds: ds.smooth("missing"), ValueError, "Error in smooth variable."),
    (lambda ds: ds.smooth("T", 2 ** 31), OverflowError, "value too large to convert to int"),
    (lambda ds: ds.smooth(None), AttributeError, "'NoneType' object has no attribute 'encode'"),
    (lambda ds: ds.smooth(type("Name", (str,), {})("T")), TypeError,
     "Argument 'variable' has incorrect type (expected str, got Name)"),
    (lambda ds: ds.compute_curvature(4), ValueError, "Error in calculating curvature."),
    (lambda ds: ds.compute_curvature(1), ValueError, "Error in calculating curvature."),
    (lambda ds: ds.compute_curvature(0), ValueError, "Error in calculating curvature."),
    (lambda ds: ds.compute_curvature(-1), ValueError, "Error in calculating curvature."),
    (lambda ds: ds.compute_curvature(-2 ** 31), ValueError, "Error in calculating curvature."),
    (lambda ds: ds.compute_curvature(window_size=2 ** 31), OverflowError, "value too large to convert to int"),
    (lambda ds: ds.compute_curvature(window_size="3"), TypeError, "an integer is required"),
])
def test_refusals_change_nothing(call, error, text):
    ds = data_set([surface_aoi(6, 7, bumpy), image_grid(5, 5)])
    before = ds.export_raw()
    with pytest.raises(error) as raised:
        call(ds)
    assert str(raised.value) == text
    assert ds.export_raw() == before


def test_curvature_needs_world_coordinates_and_displacements():
    flat = image_grid(5, 5)  # no X, Y, Z, U, V, W
    with pytest.raises(ValueError, match="^Error in calculating curvature.$"):
        data_set([flat]).compute_curvature()
    empty = TeskDataSet()
    assert empty.compute_curvature() is None and empty.smooth("T") is None


@pytest.mark.parametrize("window_size, weighted", [(3, True), (5, True), (7, False), (9, True)])
def test_curvature_equals_the_numpy_fit(window_size, weighted):
    blanked = [0, 17, 18, 40, 41, 42, 100, 150, 151, 152, 153]
    aoi = surface_aoi(16, 13, bumpy, blanked)
    ds = data_set([aoi])
    ds.compute_curvature(window_size, True, True, weighted)
    ours = columns_of(ds, CURVATURES)
    inputs = [v.values.reshape(aoi.rows, aoi.columns) for v in aoi.variables]
    expected, condition = window_fits.curvature(*inputs, window_size, weighted)
    # Border windows that barely hold a quadratic are refused at a threshold
    # between these two.
    sound, refused = condition.ravel() < 1e4, condition.ravel() > 1e9
    assert sound.sum() > 100
    for name, got, want in zip(CURVATURES, ours, expected):
        want = want.ravel()
        assert np.isnan(got[refused]).all(), name
        scale = np.nanmax(np.abs(want)) if name != "gamma_c" else 1.0
        np.testing.assert_allclose(got[sound], want[sound], rtol=0, atol=1e-4 * scale, err_msg=name)
    sigma, = columns_of(ds, ["sigma"])
    assert (sigma < 0).sum() == len(blanked)  # the user's blanking is kept


def test_curvature_of_a_plane_and_a_sphere():
    plane = surface_aoi(9, 11, lambda r, c: (0.3 * c, 0.3 * r, 1.0 + 0.2 * c - 0.1 * r))
    ball = surface_aoi(41, 41, sphere(100.0))
    ds = data_set([plane, ball])
    ds.compute_curvature()
    values = dict(zip(CURVATURES, columns_of(ds, CURVATURES)))
    for name in ["cxx", "cyy", "cxy", "c1", "c2"]:
        np.testing.assert_allclose(values[name][:99], 0.0, atol=1e-5, err_msg=name)
    interior = np.zeros((41, 41), bool)
    interior[7:-7, 7:-7] = True
    for name in ["c1", "c2", "cxx", "cyy"]:  # half the second derivative: -1 / (2 R)
        np.testing.assert_allclose(values[name][99:][interior.ravel()], -0.005, rtol=1e-3, err_msg=name)


def test_curvature_variables_and_their_reuse():
    ds = data_set([surface_aoi(9, 9, bumpy)])
    ds.compute_curvature(5, compute_principal_curvature=None)  # None counts as false
    assert ds.variables()[-3:] == ["cxx", "cyy", "cxy"]
    assert ds.variable_descriptions()[-1] == "cxy [1/mm] - 5 filter"
    ds.compute_curvature(7)
    assert ds.variables()[-6:] == CURVATURES and len(ds.variables()) == 13
    assert ds.variable_descriptions()[-6:][::5] == ["cxx [1/mm] - 7 filter", "gamma_c [1] - 7 filter"]
    ds.compute_curvature(3, True, False)
    assert len(ds.variables()) == 19 and ds.variables()[-1] == "gamma_c_1"


@pytest.mark.parametrize("method, signature, summary", [
    (TeskDataSet.compute_curvature,
     "TeskDataSet.compute_curvature(self, int window_size=15, bool compute_principal_curvature=True, "
     "bool reuse_vars=True, bool weighted_filter=True) -> None",
     "Computes the curvature over all AOIs in the dataset."),
    (TeskDataSet.smooth, "TeskDataSet.smooth(self, str variable, int window_size=15, bool weighted=True) -> None",
     "Applies smoothing to a variable"),
])
def test_signature_and_summary_lines(method, signature, summary):
    assert method.__doc__.split("\n")[:3] == [signature, "", summary]


def test_arguments_by_position_and_keyword():
    ds = data_set([surface_aoi(9, 9, bumpy)])
    ds.compute_curvature(5, False, True, False)
    assert "c1" not in ds.variables()
    aoi = random_aoi(9, 9, 3)
    ds = data_set([aoi])
    ds.smooth(variable="T", window_size=3.9, weighted=None)  # truncated to 3, unweighted
    expected = window_fits.smooth(aoi.variables[0].values.reshape(9, 9), aoi.variables[1].values.reshape(9, 9), 3,
                                  weighted=False)
    np.testing.assert_allclose(columns_of(ds, ["T"])[0], expected.ravel(), rtol=1e-5, atol=1e-5)
    with pytest.raises(TypeError, match="at most 4 positional arguments"):
        ds.compute_curvature(5, True, True, True, True)
    with pytest.raises(TypeError, match="at least 1 positional argument"):
        ds.smooth()
