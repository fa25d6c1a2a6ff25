"""TeskDataSet: construction, AOI views, names, and values across all AOIs."""
import numpy as np
import pytest

from child import run_to_the_end
from outfile import Aoi, Variable, data_set, grid, image_grid, world_grid
from raruded.rorivo.rorivo import TeskData, TeskDataSet, TeskDataVariableType


def two_aois():
    """AOI 0: 2 x 5 points, AOI 1: 4 x 5 points; X = 100 k + p (+1000 in AOI 1)."""
    return data_set([grid(2, 5, ["X", "Y"]), grid(4, 5, ["X", "Y"], first=1000)], name="two.out")


def stacked(name):
    k = {"X": 0, "Y": 1}[name]
    return np.concatenate([100 * k + np.arange(10), 1000 + 100 * k + np.arange(20)]).astype(np.float32)


class SubSet(TeskDataSet):
    pass


@pytest.mark.parametrize("other", [None, 0, "", [], False])
def test_false_arguments_make_an_empty_set(other):
    empty = TeskDataSet(other)
    assert (empty.num_data(), empty.matrix_size(), empty.variables(), list(empty)) == (0, 0, [], [])
    assert (empty.file_name(), empty.reference_image(), empty.deformed_image()) == (None, "", "")
    with pytest.raises(IndexError) as caught:
        empty.data(0)
    assert str(caught.value) == "Index 0 outside valid range (0, -1)"


@pytest.mark.parametrize("make, error, message", [
    (lambda: TeskDataSet(5), TypeError, "other is not a TeskDataSet"),
    (lambda: TeskDataSet([1]), TypeError, "other is not a TeskDataSet"),
    (lambda: TeskDataSet(SubSet()), TypeError, "other is not a TeskDataSet"),
    (lambda: SubSet().copy(), TypeError, "other is not a TeskDataSet"),
    (lambda: TeskDataSet(None, None), TypeError, "__cinit__() takes at most 1 positional argument (2 given)"),
    (lambda: TeskDataSet(others=None), TypeError, "__cinit__() got an unexpected keyword argument 'others'"),
])
def test_construction_errors(make, error, message):
    with pytest.raises(error) as caught:
        make()
    assert str(caught.value) == message


def test_copies_are_deep_and_keep_the_file_name():
    source = two_aois()
    for copy in (TeskDataSet(source), source.copy(), TeskDataSet(other=source)):
        assert copy.file_name() == "two.out" and copy.export_raw() == source.export_raw()
        copy[0].set_value(0, "X", -5.0)
        copy.set_file_name("other.out")
        copy.set_reference_image("ref.tif")
        assert source[0].value(0, 0) == 0.0 and source.file_name() == "two.out"
        assert source.reference_image() == ""


def test_indexing_and_iteration():
    ds = data_set([grid(1, 2, ["X"]), grid(1, 3, ["X"]), grid(1, 4, ["X"])])
    assert type(ds[2]) is TeskData and ds[2].matrix_size() == 4 and ds[1.9].matrix_size() == 3
    assert [v.matrix_size() for v in ds] == [2, 3, 4]
    assert ds.matrix_size() == 9
    for key, message in ((3, "Index 3 outside valid range (0, 2)"), (-1, "Index -1 outside valid range (0, 2)")):
        for get in (ds.data, ds.__getitem__):
            with pytest.raises(IndexError) as caught:
                get(key)
            assert str(caught.value) == message
    with pytest.raises(OverflowError, match="value too large to convert to int"):
        ds[2**31]
    with pytest.raises(OverflowError, match="value too large to convert to int"):
        ds.data(-2**31 - 1)
    with pytest.raises(TypeError):
        ds["1"]
    with pytest.raises(TypeError):
        len(ds)
    with pytest.raises(AttributeError):
        ds.anything = 1


def test_views_of_the_same_aoi_share_it():
    ds = two_aois()
    first, second = ds.data(0), ds.data(0)
    assert first is not second
    first.set_value(3, "Y", 7.5)
    assert second.value(3, 1) == 7.5 and ds[0].value(3, 1) == 7.5


def test_variable_lists_line_up_over_aois():
    ds = data_set([
        Aoi(1, 2, [Variable("X", [1, 2], 1, "x world"), Variable("Y", [1, 2], 1, "y world")]),
        Aoi(1, 2, [Variable("Y", [1, 2], 4, "y again"), Variable("Z", [1, 2], 1, "z world")])])
    assert ds.variables() == ["X", "Y", "Z"]
    assert ds.variable_descriptions() == ["x world", "y world", "z world"]
    assert ds.variables_types() == [TeskDataVariableType.GlobalCoordinate] * 3


def test_names_and_images():
    ds = TeskDataSet()
    ds.set_reference_image("réf-ü-😀.tif")
    ds.set_deformed_image("def.tif")
    ds.set_file_name("a.out")
    assert (ds.reference_image(), ds.deformed_image(), ds.file_name()) == ("réf-ü-😀.tif", "def.tif", "a.out")
    ds.set_file_name(None)
    assert ds.file_name() is None and ds.reference_image() == "réf-ü-😀.tif"


@pytest.mark.parametrize("call, error, message", [
    (lambda ds: ds.set_reference_image(None), AttributeError, "'NoneType' object has no attribute 'encode'"),
    (lambda ds: ds.set_deformed_image(3), TypeError,
     "Argument 'file_name' has incorrect type (expected str, got int)"),
    (lambda ds: ds.set_file_name(b"a"), TypeError,
     "Argument 'file_name' has incorrect type (expected str, got bytes)"),
    (lambda ds: ds.num_data(1), TypeError, "num_data() takes exactly 0 positional arguments (1 given)"),
])
def test_name_argument_errors(call, error, message):
    with pytest.raises(error) as caught:
        call(TeskDataSet())
    assert str(caught.value) == message


# --- Values across all AOIs

def test_get_values_stacks_the_aois():
    array = two_aois().get_values(["Y", "X"])
    assert array.shape == (30,) and array.dtype == np.dtype([("Y", np.float32), ("X", np.float32)])
    np.testing.assert_array_equal(array["X"], stacked("X"))
    np.testing.assert_array_equal(array["Y"], stacked("Y"))
    assert two_aois().get_values("XY").dtype.names == ("X", "Y")


def test_get_values_of_an_empty_set_looks_nothing_up():
    array = TeskDataSet().get_values(["X", "anything", "\udcff"])  # the last one cannot be encoded
    assert array.shape == (0,) and array.dtype.names == ("X", "anything", "\udcff")


def test_names_are_encoded_in_turn():
    # An unencodable name fails only when its turn comes, after the names before it.
    for ds in (two_aois(), two_aois()[0]):
        with pytest.raises(ValueError, match="^Could not find variable missing$"):
            ds.get_values(["missing", "\udcff"])
        with pytest.raises(UnicodeEncodeError):
            ds.get_values(["X", "\udcff"])


def test_a_name_missing_in_one_aoi():
    ds = data_set([grid(1, 2, ["X", "Y"]), grid(1, 2, ["X"])])
    before = ds.export_raw()
    for call in (lambda: ds.get_values(["X", "Y"]), lambda: ds.set_values({"X": np.ones(4), "Y": np.ones(4)})):
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == "Could not find variable Y"
    assert ds.export_raw() == before  # set_values checks every name before writing


def test_set_values_writes_back_what_get_values_reads():
    ds = two_aois()
    array = ds.get_values(["X", "Y"])
    array["X"] *= 2
    array["Y"] = 0.1
    ds.set_values(array)
    np.testing.assert_array_equal(ds.get_values(["X"])["X"], 2 * stacked("X"))
    assert ds[1].value(19, 1) == 0.10000000149011612
    ds.set_values({"Y": list(range(30))})
    assert ds[0].value(9, 1) == 9.0 and ds[1].value(0, 1) == 10.0


@pytest.mark.parametrize("length", [29, 31, 0])
def test_set_values_needs_exactly_one_value_per_point(length):
    ds = two_aois()
    before = ds.export_raw()
    with pytest.raises(IndexError) as caught:
        ds.set_values({"X": np.zeros(30), "Y": np.zeros(length)})
    assert str(caught.value) == f"Size mismatch. Matrix size is 30 while values are {length}."
    assert ds.export_raw() == before


@pytest.mark.parametrize("variables, error, message", [
    ([1.0, 2.0], ValueError, "Expected dict or numpy structured array."),
    (np.zeros(30), TypeError, "'NoneType' object is not iterable"),
])
def test_set_values_argument_errors(variables, error, message):
    with pytest.raises(error) as caught:
        two_aois().set_values(variables)
    assert str(caught.value) == message


def test_empty_set_values_and_variables():
    empty = TeskDataSet()
    assert empty.set_values({"X": []}) is None
    assert empty.add_variable("A", "a") == "" and empty.add_variables({"A": "a"}) == [""]
    assert empty.num_data() == 0


def test_add_variable_spreads_values_over_the_stack():
    ds = two_aois()
    values = np.linspace(0, 1, 30)
    assert ds.add_variable("Z", "z", TeskDataVariableType.Strain, values) == "Z"
    for aoi in ds:
        assert aoi.variable_type(aoi.variable_index("Z")) == TeskDataVariableType.Strain
    np.testing.assert_array_equal(ds.get_values(["Z"])["Z"], values.astype(np.float32))
    ds.add_variable("W", "w")
    np.testing.assert_array_equal(ds.get_values(["W"])["W"], np.zeros(30, np.float32))


def test_add_variable_checks_the_length_before_adding():
    ds = two_aois()
    before = ds.export_raw()
    with pytest.raises(IndexError) as caught:
        ds.add_variable("Z", "z", TeskDataVariableType.Strain, [1.0] * 29)
    assert str(caught.value) == "Size mismatch. Matrix size is 30 while values are 29."
    assert ds.export_raw() == before
    with pytest.raises(IndexError):
        TeskDataSet().add_variable("Z", "z", values=[1.0])


@pytest.mark.parametrize("values", ["np.ones(8_000_000, np.float32)", "[]"], ids=["given", "zero"])
def test_add_variable_that_runs_out_of_memory_adds_nothing(values):
    # The first AOI's new variable fits under the address-space limit, the
    # second's does not: the first must not keep it. A fixed mmap threshold
    # returns freed blocks at once, so the limit counts what is in use; each
    # case runs in a process of its own, where the library keeps no freed
    # arrays that could make room.
    run_to_the_end(f"""
        import resource
        import numpy as np
        from outfile import data_set, grid

        values = {values}
        ds = data_set([grid(2000, 2000, ["a"]), grid(2000, 2000, ["a"])])
        with open("/proc/self/status") as f:
            size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size + (24 << 20), resource.RLIM_INFINITY))
        try:
            ds.add_variable("n", "new", values=values)
            raise AssertionError("added")
        except MemoryError:
            pass
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        assert [aoi.num_variables() for aoi in ds] == [2, 2]
    """, environment={"MALLOC_MMAP_THRESHOLD_": "131072"})


def test_added_names_are_unique_in_every_aoi():
    ds = data_set([grid(1, 2, ["A"]), grid(1, 2, ["B", "A_1"])])
    assert ds.add_variables({"A": "first", "B": "second"}) == ["A_2", "B_1"]
    assert [[aoi.variable_name(i) for i in range(aoi.num_variables())] for aoi in ds] == [
        ["A", "sigma", "A_2", "B_1"], ["B", "A_1", "sigma", "A_2", "B_1"]]
    assert ds.add_variable("x\0y", "d") == "x"  # stored names end at a zero character


@pytest.mark.parametrize("call, error, message", [
    (lambda ds: ds.add_variable("A", "a", 1), AttributeError, "'int' object has no attribute 'value'"),
    (lambda ds: ds.add_variable(None, "a"), AttributeError, "'NoneType' object has no attribute 'encode'"),
    (lambda ds: ds.add_variable("A", None), AttributeError, "'NoneType' object has no attribute 'encode'"),
    (lambda ds: ds.add_variable("A", 1), TypeError,
     "Argument 'variable_description' has incorrect type (expected str, got int)"),
    (lambda ds: ds.add_variable("A", "a", TeskDataVariableType.Strain, ["x"]), TypeError, None),
    (lambda ds: ds.add_variable("A"), TypeError, "add_variable() takes at least 2 positional arguments (1 given)"),
])
def test_add_variable_errors_add_nothing(call, error, message):
    ds = two_aois()
    before = ds.export_raw()
    with pytest.raises(error) as caught:
        call(ds)
    assert message is None or str(caught.value) == message
    assert ds.export_raw() == before


@pytest.mark.filterwarnings("ignore:changes to cyfunction.__defaults__")
def test_add_variable_defaults_are_fixed_at_start_up():
    saved = TeskDataSet.add_variable.__defaults__
    assert saved == (TeskDataVariableType.Unknown, [])
    try:
        TeskDataSet.add_variable.__defaults__ = (TeskDataVariableType.Strain, [1.0] * 30)
        ds = two_aois()
        ds.add_variable("Z", "z")
        assert ds[0].variable_type(ds[0].variable_index("Z")) == TeskDataVariableType.Unknown
        assert not ds.get_values(["Z"])["Z"].any()
    finally:
        TeskDataSet.add_variable.__defaults__ = saved


def test_subclass_add_variable_is_used_by_add_variables():
    class Recording(TeskDataSet):
        def add_variable(self, name, description):
            return name.upper() + description

    assert Recording().add_variables({"a": "1", "b": "2"}) == ["A1", "B2"]


# --- Position lookups

def test_at_global_xy_asks_the_aois_in_order():
    ds = data_set([world_grid(4, 5), world_grid(4, 5, x0=3.0)])
    ds[1].set_values("T", np.full(20, 7.0))
    assert ds.at_global_xy(1.5, 1.5, ["T"]) == [8.5]  # AOI 0
    assert ds.at_global_xy(3.5, 1.5, ["T"], True) == [12.5]  # both hold it: AOI 0 answers
    assert ds.at_global_xy(5.5, 1.5, ["T", "X"]) == [7.0, 5.5]  # AOI 1 only
    assert ds.at_global_xy(50, 1.5, ["T"]) is None
    assert TeskDataSet().at_global_xy(0, 0, ["T"]) is None


def test_at_global_xy_answers_must_be_lists():
    class Answering(TeskData):
        def at_global_xy(self, x, y, variable_list, use_tree):
            return (x, y)

        def lookup_variables(self, x, y, variable_list):
            return (x, y)

    class Answered(TeskDataSet):
        def data(self, n):
            return Answering(yes_create_the_object_i_know_what_i_do=True) if n == 0 else super().data(n)

    ds = Answered()
    ds.load_from_data(data_set([world_grid(2, 2)]).export_raw(), None)
    for call in (ds.at_global_xy, ds.lookup_variables):
        with pytest.raises(TypeError) as caught:
            call(0, 0, [])
        assert str(caught.value) == "Expected list, got tuple"


def test_lookup_variables_asks_the_aois_in_order():
    ds = data_set([image_grid(4, 5), image_grid(4, 5, x0=25.0)])  # x 10..30 and 25..45
    ds[1].set_values("T", np.full(20, 7.0))
    assert ds.lookup_variables(12.5, 21.0, ["T"]) == [89.0]
    assert ds.lookup_variables(27.5, 21.0, ["T", "x"]) == [119.0, 27.5]  # both hold it: AOI 0 answers
    assert ds.lookup_variables(40.0, 21.0, ["T"]) == [7.0]
    assert ds.lookup_variables(50.0, 21.0, ["T"]) is None
    assert TeskDataSet().lookup_variables(0, 0, ["T"]) is None
