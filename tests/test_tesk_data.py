"""TeskData: construction, views and copies, queries, values and extremes."""
import gc
import os

import numpy as np
import pytest

from child import run_to_the_end
from outfile import CORRELATION, GLOBAL_COORDINATE, STRAIN, Aoi, Variable, data_set, grid, image_grid, world_grid
from raruded.rorivo import rorivo
from raruded.rorivo.rorivo import TeskData, TeskDataSet, TeskDataVariableType

NULL_POINTER = "C++ object pointer for TeskData has not been initialized properly."
KEYWORD = "yes_create_the_object_i_know_what_i_do"


def four_by_five():
    """One AOI of 4 x 5 points: X (100 + p), Y (200 + p), sigma."""
    return data_set([grid(4, 5, ["X", "Y"], first=100)])


@pytest.fixture
def ds():
    return four_by_five()


@pytest.fixture
def view(ds):
    return ds.data(0)


def null_object():
    return TeskData(**{KEYWORD: True})


class Sub(TeskData):
    pass


@pytest.mark.parametrize("make, message", [
    (lambda: TeskData(), "Instances of TeskData must not be created directly."),
    (lambda: TeskData(None), "Instances of TeskData must not be created directly."),
    (lambda: TeskData(5), "Instances of TeskData must not be created directly."),
    (lambda: TeskData(**{KEYWORD: 0}), "Instances of TeskData must not be created directly."),
    (lambda: TeskData(other=None, something=1), "Instances of TeskData must not be created directly."),
    (lambda: Sub(), "Instances of Sub must not be created directly."),
    (lambda: TeskData(Sub(**{KEYWORD: True})), "Instances of TeskData must not be created directly."),
    (lambda: TeskData(1, 2), "__cinit__() takes at most 1 positional argument (2 given)"),
])
def test_direct_construction_is_refused(make, message):
    with pytest.raises(TypeError) as caught:
        make()
    assert str(caught.value) == message


def test_null_object_refuses_every_method_and_copy():
    empty = null_object()
    for call in (empty.num_rows, empty.copy, empty.clear, lambda: empty.value(0, 0),
                 lambda: empty.get_values(["X"]), lambda: empty.find_minimum(0),
                 lambda: TeskData(empty)):
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == NULL_POINTER
    # Arguments are converted before the pointer is looked at.
    with pytest.raises(OverflowError):
        empty.variable_name(2**31)


def test_copy_keyword_comes_second_and_copies_are_independent(ds, view):
    for copy in (TeskData(view), view.copy(), TeskData(view, **{KEYWORD: True})):
        assert type(copy) is TeskData
        assert (copy.num_rows(), copy.num_columns(), copy.num_variables()) == (4, 5, 3)
        np.testing.assert_array_equal(copy.get_values(["X", "Y"]), view.get_values(["X", "Y"]))
        copy.set_value(0, "X", -1.0)
        assert view.value(0, 0) == 100.0
        view.set_value(1, 0, -2.0)
        assert copy.value(1, 0) == 101.0
        view.set_value(1, 0, 101.0)


def test_copy_outlives_its_set():
    copy = four_by_five().data(0).copy()
    gc.collect()
    assert copy.value(19, 1) == 219.0


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_dropped_copies_free_their_aois():
    big = data_set([grid(500, 500, ["X", "Y", "Z", "W"])]).data(0)  # 5 MB of values
    big.copy()
    before = resident_bytes()
    for _ in range(40):
        big.copy()
    assert resident_bytes() - before < 20_000_000


def test_queries(view):
    assert (view.num_rows(), view.num_columns(), view.num_variables(), view.matrix_size()) == (4, 5, 3, 20)
    assert [view.variable_name(i) for i in range(-1, 4)] == ["", "X", "Y", "sigma", ""]
    assert [view.variable_description(i) for i in (0, 2, 3)] == ["X desc", "sigma desc", ""]
    assert [view.variable_type(i) for i in (-1, 0, 2, 3)] == [
        TeskDataVariableType.Unknown, TeskDataVariableType.Unknown, TeskDataVariableType.Correlation,
        TeskDataVariableType.Unknown]
    assert [view.variable_index(n) for n in ("Y", "sigma", "sigma desc", "x", "")] == [1, 2, -1, -1, -1]
    assert view.variable_name(1.9) == "Y"


@pytest.mark.parametrize("call, error, message", [
    (lambda v: v.variable_name(2**31), OverflowError, "value too large to convert to int"),
    (lambda v: v.variable_name("1"), TypeError, "an integer is required"),
    (lambda v: v.variable_index(5), TypeError, "Argument 'variable' has incorrect type (expected str, got int)"),
    (lambda v: v.variable_index(type("S", (str,), {})("X")), TypeError,
     "Argument 'variable' has incorrect type (expected str, got S)"),
    (lambda v: v.variable_index(None), AttributeError, "'NoneType' object has no attribute 'encode'"),
    (lambda v: v.clear(1), TypeError, "clear() takes exactly 0 positional arguments (1 given)"),
    (lambda v: v.value(0), TypeError, "value() takes exactly 2 positional arguments (1 given)"),
])
def test_query_argument_errors(view, call, error, message):
    with pytest.raises(error) as caught:
        call(view)
    assert str(caught.value) == message


def test_unknown_type_code_raises_the_enums_error(monkeypatch, view):
    class Narrow(int):
        pass

    monkeypatch.setattr(rorivo, "TeskDataVariableType", lambda code: Narrow(code))
    assert type(view.variable_type(0)) is Narrow  # looked up in the module at call time


def test_clear_on_a_view_clears_the_aoi_in_the_set(ds, view):
    view.clear()
    other = ds.data(0)
    assert (other.num_rows(), other.num_columns(), other.num_variables(), other.matrix_size()) == (0, 0, 0, 0)
    with pytest.raises(IndexError, match=r"^Index 0 outside valid range \(0, -1\)$"):
        other.value(0, 0)
    with pytest.raises(ValueError, match="^Could not find variable X$"):
        other.get_values(["X"])


# --- Values

@pytest.mark.parametrize("call, message", [
    (lambda v: v.value(20, 0), "Index 20 outside valid range (0, 19)"),
    (lambda v: v.value(-1, 0), "Index -1 outside valid range (0, 19)"),
    (lambda v: v.value(0, 3), "Variable index out of range."),
    (lambda v: v.value(0, -1), "Variable index out of range."),
    (lambda v: v.values(20, []), "Index 20 outside valid range (0, 19)"),
    (lambda v: v.values(0, [0, 99]), "Variable index out of range."),
    (lambda v: v.set_value(20, 0, 1.0), "Index 20 outside valid range (0, 19)"),
    (lambda v: v.set_value(0, "nope", 1.0), "Variable index out of range."),
    (lambda v: v.set_value(0, 3, 1.0), "Variable index out of range."),
    (lambda v: v.set_values(0, [1.0] * 21), "Size mismatch. Matrix size is 20 while values are 21."),
    (lambda v: v.set_values(99, [1.0] * 19), "Size mismatch. Matrix size is 20 while values are 19."),
    (lambda v: v.set_values("nope", np.zeros(20)), "Variable index out of range."),
    (lambda v: v.set_values(-1, np.zeros(20)), "Variable index out of range."),
    (lambda v: v.find_minimum(-1), "Variable index out of range."),
    (lambda v: v.find_maximum(3), "Variable index out of range."),
])
def test_index_errors_leave_the_aoi_unchanged(view, call, message):
    before = view.get_values(["X", "Y", "sigma"])
    with pytest.raises(IndexError) as caught:
        call(view)
    assert str(caught.value) == message
    np.testing.assert_array_equal(view.get_values(["X", "Y", "sigma"]), before)


class Odd:
    """Compares as a valid index but converts to an invalid one."""

    def __int__(self):
        return 99

    __index__ = __int__

    def __lt__(self, other):
        return False

    __ge__ = __lt__


@pytest.mark.parametrize("call", [
    lambda v: v.set_value(0, Odd(), 1.0),
    lambda v: v.set_values(Odd(), np.zeros(20)),
    lambda v: v.find_minimum(Odd()),
])
def test_untyped_indexes_are_checked_after_conversion(view, call):
    with pytest.raises(IndexError, match="^Variable index out of range.$"):
        call(view)


def test_untyped_indexes_convert_like_int_parameters(view):
    view.set_value(0, 1.7, 5.0)
    view.set_value(1, True, 6.0)
    assert view.values(0, [1]) == [5.0] and view.value(1, 1) == 6.0
    assert view.find_minimum(1.7) == view.find_minimum(1)
    with pytest.raises(OverflowError):
        view.set_value(0, 2**31, 1.0)


def test_values_are_32_bit_floats(view):
    view.set_value(0, 0, 0.1)
    assert view.value(0, 0) == 0.10000000149011612
    assert view.values(0, [0, 0, 1]) == [0.10000000149011612, 0.10000000149011612, 200.0]
    assert view.values(0, []) == []
    view.set_value(1, "Y", 1e40)
    assert view.value(1, 1) == float("inf")


# Every form of `values` must store what float() of each item, narrowed, gives.
VALUE_FORMS = [
    ("list", lambda a: list(a)),
    ("generator", lambda a: (x for x in a)),
    ("float64", lambda a: a),
    ("float32 strided", lambda a: np.repeat(a.astype(np.float32), 2)[::2]),
    ("float32 unaligned", lambda a: np.rec.fromarrays([np.zeros(a.size, np.uint8), a.astype(np.float32)])["f1"]),
    ("float16", lambda a: a.astype(np.float16)),
    ("big-endian", lambda a: a.astype(">f8")),
    ("int64", lambda a: (a * 1e9).astype(np.int64)),
    ("uint8", lambda a: a.astype(np.uint8)),
    ("bool", lambda a: a > 0.5),
    ("longdouble", lambda a: a.astype(np.longdouble) / 3),
    ("object", lambda a: np.array([float(x) for x in a], dtype=object)),
    ("read-only", lambda a: np.frombuffer(a.tobytes())),
]


@pytest.mark.parametrize("form", [f for _, f in VALUE_FORMS], ids=[n for n, _ in VALUE_FORMS])
def test_set_values_narrows_each_item_like_float(view, form):
    source = np.random.default_rng(1).uniform(0, 3, 20) + 1e-9
    values = form(source)
    expected = np.array([np.float32(float(x)) for x in form(source)], dtype=np.float32)
    view.set_values("Y", values)
    np.testing.assert_array_equal(view.get_values(["Y"])["Y"], expected)


@pytest.mark.parametrize("values, error", [
    (["1.5"] * 20, TypeError), (np.zeros((4, 5)), TypeError), ([1j] * 20, TypeError), (5, TypeError),
])
def test_set_values_refuses_what_float_refuses(view, values, error):
    with pytest.raises(error):
        view.set_values(0, values)
    assert view.value(0, 0) == 100.0


def test_get_values_layout(view):
    array = view.get_values(["Y", "X"])
    assert array.shape == (20,) and array.dtype == np.dtype([("Y", np.float32), ("X", np.float32)])
    np.testing.assert_array_equal(array["X"], 100 + np.arange(20, dtype=np.float32))
    np.testing.assert_array_equal(array["Y"], 200 + np.arange(20, dtype=np.float32))
    assert view.get_values("XY").dtype.names == ("X", "Y")
    assert view.get_values(()).dtype.names == () and len(view.get_values([])) == 20
    # A copy: writing the array does not reach the AOI.
    array["X"] = 0
    assert view.value(0, 0) == 100.0


@pytest.mark.parametrize("variables, error", [
    (["X", "nope"], ValueError), (["X", "X"], ValueError), (iter(["X"]), TypeError), ([1], TypeError),
])
def test_get_values_errors(view, variables, error):
    with pytest.raises(error):
        view.get_values(variables)


def test_get_values_missing_name_text(view):
    with pytest.raises(ValueError) as caught:
        view.get_values(["X", "sigma desc"])
    assert str(caught.value) == "Could not find variable sigma desc"


def test_as_array_warns_once_and_checks_the_result(capsys, view):
    rorivo.__warn_deprecated__ = True
    np.testing.assert_array_equal(view.as_array(["X"]), view.get_values(["X"]))
    view.as_array(["X"])
    assert capsys.readouterr().out == "DEPRECATED. Use get_values() instead.\n"
    assert rorivo.__warn_deprecated__ is False

    class Listing(TeskData):
        def get_values(self, variables):
            return list(variables)

    with pytest.raises(TypeError) as caught:
        Listing(**{KEYWORD: True}).as_array(["X"])
    assert str(caught.value) == "Cannot convert list to numpy.ndarray"


# --- Extremes

def extremes_aoi(values, correlation):
    return data_set([Aoi(1, len(values), [
        Variable("v", np.array(values, np.float32)),
        Variable("sigma", np.array(correlation, np.float32), CORRELATION)])]).data(0)


@pytest.mark.parametrize("values, correlation, minimum, maximum", [
    ([3.0, 1.0, 1.0], [0, 0, 0], (1.0, 1), (3.0, 0)),
    ([2.0, 5.0, 5.0], [0, 0, 0], (2.0, 0), (5.0, 1)),
    ([0.0, 9.0, -9.0], [-1, 0, -1], (9.0, 1), (9.0, 1)),
    ([1.0, 2.0], [-1, -1], (None, None), (None, None)),
    ([1e32], [0], (None, None), (float(np.float32(1e32)), 0)),
    ([-1e32], [0], (float(np.float32(-1e32)), 0), (None, None)),
    ([float("nan"), 4.0, float("nan")], [0, 0, 0], (4.0, 1), (4.0, 1)),
])
def test_extremes_over_valid_points(values, correlation, minimum, maximum):
    aoi = extremes_aoi(values, correlation)
    assert aoi.find_minimum("v") == minimum and aoi.find_minimum(0) == minimum
    assert aoi.find_maximum("v") == maximum


def test_extremes_need_a_correlation_variable():
    aoi = data_set([grid(2, 2, ["X"], correlation=False)]).data(0)
    assert aoi.find_minimum("X") == (None, None) == aoi.find_maximum(0)


def test_extreme_of_a_missing_name(view):
    with pytest.raises(ValueError) as caught:
        view.find_maximum("X desc")
    assert str(caught.value) == "X desc is not a valid variable"


def test_extremes_of_strain_like_data_match_numpy():
    rng = np.random.default_rng(7)
    values = rng.normal(size=200).astype(np.float32)
    correlation = rng.choice([-1.0, 0.0, 0.5], size=200).astype(np.float32)
    aoi = data_set([Aoi(10, 20, [Variable("exx", values, STRAIN),
                                 Variable("X", values * 0, GLOBAL_COORDINATE),
                                 Variable("sigma", correlation, CORRELATION)])]).data(0)
    valid = np.where(correlation >= 0, values, np.nan)
    assert aoi.find_minimum("exx") == (float(np.nanmin(valid)), int(np.nanargmin(valid)))
    assert aoi.find_maximum("exx") == (float(np.nanmax(valid)), int(np.nanargmax(valid)))


# --- Position lookups

def world_view(**kwargs):
    return data_set([world_grid(4, 5, **kwargs)]).data(0)


@pytest.mark.parametrize("use_tree", [False, True])
def test_at_global_xy_interpolates_inside_the_grid(use_tree):
    aoi = world_view()
    for x, y in ((2.25, 1.5), (0.5, 0.5), (3.75, 2.9), (1, 1)):
        found = aoi.at_global_xy(x, y, ["T", 0, "Y", True, 2], use_tree)
        assert found == pytest.approx([2 * x + 3 * y + 1, x, y, y, 0.5], rel=1e-6)
    assert aoi.at_global_xy(2.25, 1.5, "TY", use_tree=use_tree) == pytest.approx([10.0, 1.5])
    assert aoi.at_global_xy(2.25, 1.5, []) == []


@pytest.mark.parametrize("use_tree", [False, True])
def test_at_global_xy_misses(use_tree):
    aoi = world_view()
    # Outside, the variable list is not looked at.
    assert aoi.at_global_xy(10, 10, ["nope", 1.5, 99], use_tree) is None
    assert aoi.at_global_xy(-0.5, 1, [0], use_tree) is None
    assert world_view(with_displacement=False).at_global_xy(1, 1, [0], use_tree) is None


def test_at_global_xy_without_valid_interior_points():
    aoi = world_view()
    sigma = np.zeros((4, 5), np.float32)
    sigma[1:3, 1:4] = -1  # every interior point invalid
    aoi.set_values("sigma", sigma.ravel())
    # The tree has nothing to hold: a miss, as anywhere else; the scan still
    # finds the valid half of the corner cell.
    assert aoi.at_global_xy(0.25, 0.25, ["T"], True) is None
    assert aoi.at_global_xy(0.25, 0.25, ["T"], False) == pytest.approx([2.25])  # T = 2 X + 3 Y + 1


@pytest.mark.parametrize("variables, error, message", [
    ([0, 1.5], ValueError, "Expected integer or string for variable"),
    ([None], ValueError, "Expected integer or string for variable"),
    (["nope"], IndexError, "Variable index out of range."),
    ([6], IndexError, "Variable index out of range."),
    ([-1], IndexError, "Variable index out of range."),
])
def test_at_global_xy_variable_errors(variables, error, message):
    with pytest.raises(error) as caught:
        world_view().at_global_xy(1, 1, variables)
    assert str(caught.value) == message


def test_at_global_xy_checks_converted_indexes():
    class Sly(int):
        def __lt__(self, other):
            return False

        __ge__ = __lt__

    with pytest.raises(IndexError):
        world_view().at_global_xy(1, 1, [Sly(1000)])
    with pytest.raises(OverflowError):
        world_view().at_global_xy(1, 1, [2**70])


def test_lookup_variables_interpolates_at_image_positions():
    aoi = data_set([image_grid(4, 5)]).data(0)  # x 10..30, y 20..35
    for x, y in ((12.5, 21.0), (10, 20), (29.5, 34.5), (17.25, 27.75)):
        assert aoi.lookup_variables(x, y, ["T", "x", "y", "temperature"]) == pytest.approx(
            [2 * x + 3 * y + 1, x, y, 2 * x + 3 * y + 1], rel=1e-6)
    assert aoi.lookup_variables(12.5, 21.0, "xy") == pytest.approx([12.5, 21.0])
    assert aoi.lookup_variables(12.5, 21.0, []) == []


@pytest.mark.parametrize("x, y, names", [
    (9.5, 21.0, []), (12.5, 36.0, ["T"]), (12.5, 21.0, ["T", "nope"]), (12.5, 21.0, ["sigma desc"]),
])
def test_lookup_variables_misses(x, y, names):
    assert data_set([image_grid(4, 5)]).data(0).lookup_variables(x, y, names) is None


def test_lookups_on_a_grid_of_rows_without_columns_miss():
    # A file may give rows but no columns: the AOI then holds no values at all.
    # A child interpreter runs it, so a read through the missing values is a
    # failed test, not a crashed test run.
    run_to_the_end("""
from outfile import data_set, image_grid, world_grid
ds = data_set([image_grid(5, 0), world_grid(0, 4)])
for aoi in ds:
    assert aoi.lookup_variables(10.0, 20.0, ["T"]) is None
    assert aoi.at_global_xy(0.0, 0.0, ["T"], use_tree=True) is None
assert ds.lookup_variables(10.0, 20.0, ["T"]) is None
""")


def test_lookup_variables_takes_names_only():
    aoi = data_set([image_grid(4, 5)]).data(0)
    with pytest.raises(AttributeError):
        aoi.lookup_variables(12.5, 21.0, [5])
    with pytest.raises(TypeError):
        aoi.lookup_variables("12.5", 21.0, [])



BLOCK = (44, 45, 54, 55)  # the points around (4.5, 4.5) of a 10 x 10 grid


@pytest.mark.parametrize("write", [
    lambda ds: ds[0].set_values("X", ds[0].get_values(["X"])["X"] + 100),
    lambda ds: ds.set_values({"X": ds.get_values(["X"])["X"] + 100}),
    lambda ds: [ds[0].set_value(p, "sigma", 0.0) for p in BLOCK],
], ids=["TeskData.set_values", "TeskDataSet.set_values", "set_value"])
def test_tree_searches_see_written_values(write):
    # The search tree built by the first call must not outlive the positions
    # and validity it was built from.
    ds = data_set([world_grid(10, 10)])
    for p in BLOCK:
        ds[0].set_value(p, "sigma", -1.0)
    assert ds[0].at_global_xy(0.5, 0.5, ["T"], use_tree=True) == [3.5]
    write(ds)
    answers = [(ds[0].at_global_xy(x, y, ["T"], use_tree=True), ds[0].at_global_xy(x, y, ["T"]))
               for x, y in [(4.5, 4.5), (102.25, 2.25)]]
    assert [tree for tree, _ in answers] == [every for _, every in answers] != [None, None]
