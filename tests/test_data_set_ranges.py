"""TeskDataSet.triangulation, range and sum_range: triangles over the stacked
points of all AOIs, and value ranges over the valid points."""
import numpy as np
import pytest

from outfile import CORRELATION, Aoi, Variable, data_set, grid, image_grid
from raruded.rorivo.rorivo import TeskDataSet

F32 = np.float32


# --- Ranges

def random_aoi(rng, rows, columns, names, correlation=True):
    """Values spread beyond +-1e32 with some NaNs; the Correlation variable marks
    points invalid (-1), valid (0, 0.5) or NaN, which counts as valid."""
    size = rows * columns
    variables = []
    for name in names:
        values = rng.uniform(-1e34, 1e34, size).astype(F32)
        values[rng.random(size) < 0.2] = np.nan
        variables.append(Variable(name, values, description=name.lower() + " desc"))
    if correlation:
        variables.append(Variable("sigma", rng.choice(F32([0, 0.5, -1, np.nan]), size), CORRELATION))
    return Aoi(rows, columns, variables)


def ranged_aois():
    rng = np.random.default_rng(7)
    aois = [random_aoi(rng, 4, 6, ["A", "B"]), random_aoi(rng, 3, 5, ["A", "B"]),
            random_aoi(rng, 2, 3, ["A", "B"], correlation=False),  # not valid anywhere: skipped
            random_aoi(rng, 2, 2, ["A"])]  # lacks B: skipped by the sum only
    first = aois[0].variables
    first[0].values[0], first[2].values[0] = np.nan, 0  # a NaN at the first valid point
    first[0].values[1], first[2].values[1] = 3e38, -1  # the largest value, at an invalid point
    return aois


def expected_range(aois, names):
    """numpy's NaN-skipping extremes of the float32 (sum of the) variables over
    the points whose correlation is not below 0."""
    taken = []
    for aoi in aois:
        by_name = {v.name: v.values for v in aoi.variables}
        correlation = [v.values for v in aoi.variables if v.type == CORRELATION]
        if not correlation or not all(name in by_name for name in names):
            continue
        value = by_name[names[0]] if len(names) == 1 else by_name[names[0]] + by_name[names[1]]
        taken.append(value[~(correlation[0] < 0)])
    values = np.concatenate(taken)
    assert values.dtype == F32
    return float(np.nanmin(values)), float(np.nanmax(values))


@pytest.mark.parametrize("names", [["A"], ["B"], ["A", "B"], ["B", "A"]])
def test_ranges_match_numpy_over_the_valid_points(names):
    aois = ranged_aois()
    ds = data_set(aois)
    result = ds.range(*names) if len(names) == 1 else ds.sum_range(*names)
    assert type(result) is tuple and [type(v) for v in result] == [float, float]
    assert result == expected_range(aois, names)
    assert abs(result[1]) > 1e32 or abs(result[0]) > 1e32  # the true extremes, not start values


def test_ranges_find_variables_by_description_too():
    ds = data_set(ranged_aois())
    assert ds.range("a desc") == ds.range("A")
    assert ds.sum_range("A", "b desc") == ds.sum_range("A", "B")


@pytest.mark.parametrize("value", [2e32, -2e32, 5.0])
def test_range_of_one_valid_value(value):
    ds = data_set([Aoi(1, 2, [Variable("A", [value, 1.0]), Variable("sigma", [0, -1], CORRELATION)])])
    assert ds.range("A") == (float(F32(value)),) * 2
    assert ds.sum_range("A", "A") == (float(F32(value) + F32(value)),) * 2


def invalid_set():
    return data_set([Aoi(1, 2, [Variable("A", [1, 2]), Variable("sigma", [-1, -0.5], CORRELATION)])])


@pytest.mark.parametrize("make, call, message", [
    (TeskDataSet, lambda ds: ds.range("X"), "Error in calculating range for 'X'."),
    (invalid_set, lambda ds: ds.range("A"), "Error in calculating range for 'A'."),
    (lambda: data_set([grid(2, 2, ["A"], correlation=False)]), lambda ds: ds.range("A"),
     "Error in calculating range for 'A'."),
    (lambda: data_set([Aoi(1, 1, [Variable("A", [np.nan]), Variable("sigma", [0], CORRELATION)])]),
     lambda ds: ds.range("A"), "Error in calculating range for 'A'."),
    (lambda: data_set([grid(2, 2, ["A"])]), lambda ds: ds.range("Ä"), "Error in calculating range for 'Ä'."),
    (TeskDataSet, lambda ds: ds.sum_range("X", "Y"), "Error in calculating range for the sum of variables 'X' and 'Y'."),
    (lambda: data_set([grid(2, 2, ["A"])]), lambda ds: ds.sum_range("A", "B"),
     "Error in calculating range for the sum of variables 'A' and 'B'."),
    (invalid_set, lambda ds: ds.sum_range("A", "A"), "Error in calculating range for the sum of variables 'A' and 'A'."),
])
def test_no_valid_value_is_a_value_error(make, call, message):
    with pytest.raises(ValueError) as caught:
        call(make())
    assert str(caught.value) == message


class Text(str):
    pass


@pytest.mark.parametrize("call, error, message", [
    (lambda ds: ds.range(None), AttributeError, "'NoneType' object has no attribute 'encode'"),
    (lambda ds: ds.range(b"A"), TypeError, "Argument 'variable' has incorrect type (expected str, got bytes)"),
    (lambda ds: ds.range(Text("A")), TypeError, "Argument 'variable' has incorrect type (expected str, got Text)"),
    (lambda ds: ds.range(), TypeError, "range() takes exactly 1 positional argument (0 given)"),
    (lambda ds: ds.range("A", "B"), TypeError, "range() takes exactly 1 positional argument (2 given)"),
    (lambda ds: ds.range(name="A"), TypeError, "range() got an unexpected keyword argument 'name'"),
    (lambda ds: ds.sum_range("A", None), AttributeError, "'NoneType' object has no attribute 'encode'"),
    # Both type tests come before any None check.
    (lambda ds: ds.sum_range(None, 1), TypeError,
     "Argument 'variable_1' has incorrect type (expected str, got int)"),
    (lambda ds: ds.sum_range(1, None), TypeError,
     "Argument 'variable_0' has incorrect type (expected str, got int)"),
    (lambda ds: ds.sum_range("A"), TypeError, "sum_range() takes exactly 2 positional arguments (1 given)"),
    (lambda ds: ds.sum_range("A", variable_0="A"), TypeError,
     "sum_range() got multiple values for keyword argument 'variable_0'"),
])
def test_range_argument_errors(call, error, message):
    with pytest.raises(error) as caught:
        call(data_set([grid(2, 2, ["A"])]))
    assert str(caught.value) == message


def test_ranges_take_keywords():
    ds = data_set([grid(2, 2, ["A", "B"])])
    assert ds.range(variable="A") == (0.0, 3.0)
    assert ds.sum_range(variable_1="B", variable_0="A") == (100.0, 106.0)


# --- Triangulation

def pixel_aoi(rows, columns, invalid=()):
    """image_grid(rows, columns) with the points of `invalid` marked invalid."""
    aoi = image_grid(rows, columns)
    sigma = next(v for v in aoi.variables if v.type == CORRELATION)
    sigma.values = np.zeros(rows * columns, F32)
    sigma.values[list(invalid)] = -1
    return aoi


def check_triangles(ds, triangles, grids, step):
    """Every triangle lies inside one sub-grid cell of one AOI, on valid points,
    counter-clockwise in image coordinates; the cells with four valid corners
    give two triangles, those with three give one. Returns the triangle count
    per AOI."""
    records = ds.get_values(["x", "y", "sigma"])
    offsets = np.cumsum([0] + [r * c for r, c in grids])
    aoi = np.searchsorted(offsets, triangles, side="right") - 1
    assert (aoi == aoi[:, :1]).all()  # all three corners in the same AOI
    assert (records["sigma"][triangles] >= 0).all()
    x, y = records["x"][triangles].astype(float), records["y"][triangles].astype(float)
    area = ((x[:, 1] - x[:, 0]) * (y[:, 2] - y[:, 0]) - (x[:, 2] - x[:, 0]) * (y[:, 1] - y[:, 0])) / 2
    side = 5.0 * step  # image_grid's pixel step times the grid step
    np.testing.assert_array_equal(area, side * side / 2)
    assert (np.ptp(x, axis=1) == side).all() and (np.ptp(y, axis=1) == side).all()
    counts = []
    for a, (rows, columns) in enumerate(grids):
        valid = (records["sigma"][offsets[a]:offsets[a + 1]] >= 0).reshape(rows, columns)[::step, ::step]
        sub_rows, sub_columns = rows // step, columns // step
        valid = valid[:sub_rows, :sub_columns]
        corners = valid[:-1, :-1].astype(int) + valid[:-1, 1:] + valid[1:, :-1] + valid[1:, 1:]
        expected = 2 * (corners == 4).sum() + (corners == 3).sum()
        counts.append(int((aoi[:, 0] == a).sum()))
        assert counts[-1] == expected
    return counts


@pytest.mark.parametrize("step", [1, 2, 3, 4])
def test_full_grids_give_two_triangles_per_cell(step):
    grids = [(9, 11), (5, 13)]  # at steps 3 and 4 the second AOI has no cell
    ds = data_set([pixel_aoi(*g) for g in grids])
    triangles = ds.triangulation(step)
    assert triangles.dtype == np.int32 and triangles.ndim == 2 and triangles.shape[1] == 3
    counts = check_triangles(ds, triangles, grids, step)
    assert counts == [2 * (r // step - 1) * (c // step - 1) for r, c in grids]
    assert len(np.unique(np.sort(triangles, axis=1), axis=0)) == len(triangles)


def test_invalid_points_drop_their_triangles():
    grids = [(6, 5), (4, 4)]
    ds = data_set([pixel_aoi(6, 5, invalid=[0, 7, 8, 24, 29]), pixel_aoi(4, 4, invalid=[5, 6, 9, 10])])
    for step in (1, 2):
        triangles = ds.triangulation(sub_sample=step)
        assert (np.array(check_triangles(ds, triangles, grids, step)) > 0).all()


def test_sub_sampled_cells_use_the_grid_step():
    ds = data_set([pixel_aoi(2, 2), pixel_aoi(5, 5)])
    np.testing.assert_array_equal(ds.triangulation(2), [[4, 6, 14], [6, 16, 14]])
    np.testing.assert_array_equal(ds.triangulation(2.9), ds.triangulation(2))  # truncated to an int
    assert TeskDataSet.triangulation.__defaults__ == (1,) and len(ds.triangulation()) == 2 * 1 + 2 * 16


def test_aois_without_triangles_still_count_in_the_offsets():
    no_pixels = grid(2, 5, ["X"])  # no "x" and "y" variables
    ds = data_set([no_pixels, pixel_aoi(2, 2), pixel_aoi(3, 3, invalid=range(9))])
    np.testing.assert_array_equal(ds.triangulation(), [[10, 11, 12], [11, 13, 12]])
    assert ds.triangulation(2) is None  # a 2 x 2 grid has no cell at step 2


@pytest.mark.parametrize("make", [TeskDataSet, lambda: data_set([grid(3, 3, ["X"])]),
                                  lambda: data_set([pixel_aoi(3, 3, invalid=[0, 1, 2, 3, 5, 6, 7, 8])])])
def test_no_triangle_gives_none(make):
    assert make().triangulation() is None


@pytest.mark.parametrize("args, error, message", [
    ((0,), ValueError, "sub_sample must be in range [1,4], got 0"),
    ((5,), ValueError, "sub_sample must be in range [1,4], got 5"),
    ((-7,), ValueError, "sub_sample must be in range [1,4], got -7"),
    ((2 ** 31,), OverflowError, "value too large to convert to int"),
    (("2",), TypeError, "an integer is required"),
    ((1, 2), TypeError, "triangulation() takes at most 1 positional argument (2 given)"),
])
def test_triangulation_argument_errors(args, error, message):
    with pytest.raises(error) as caught:
        data_set([pixel_aoi(3, 3)]).triangulation(*args)
    assert str(caught.value) == message

