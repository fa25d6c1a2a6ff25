"""The shared extension-type rules as TeskData and TeskDataSet follow them:
signature lines and summaries, the overridable pointer check, pickling and
object flags."""
import gc
import pickle
import weakref

import pytest

from outfile import data_set, grid
from raruded.rorivo.rorivo import TeskData, TeskDataSet

MODULE = "raruded.rorivo.rorivo"

# (function, signature line, summary line)
SIGNATURES = [
    (TeskData.clear, "TeskData.clear(self) -> None", "Clears this object of all data."),
    (TeskData.copy, "TeskData.copy(self) -> TeskData", "Returns a copy of this."),
    (TeskData.num_rows, "TeskData.num_rows(self) -> int", "Returns the number of rows in the data matrix."),
    (TeskData.matrix_size, "TeskData.matrix_size(self) -> int", "Returns the size of the data matrix."),
    (TeskData.variable_name, "TeskData.variable_name(self, int n) -> str", "Returns the name of a variable."),
    (TeskData.variable_type, "TeskData.variable_type(self, int n) -> TeskDataVariableType",
     "Returns the type of a variable."),
    (TeskData.variable_index, "TeskData.variable_index(self, str variable) -> int",
     "Returns the index of a variable specified by its name."),
    (TeskData.value, "TeskData.value(self, int n, int variable_index) -> float",
     "Returns the value of a variable at a specific position."),
    (TeskData.values, "TeskData.values(self, int n, vector[int] variable_ids) -> list[float]",
     "Returns the values of a set of variables at a specific position."),
    (TeskData.set_value, "TeskData.set_value(self, int n, variable_index, float value) -> None",
     "Sets the value of a variable at a specific position."),
    (TeskData.set_values, "TeskData.set_values(self, variable_index, vector[float] values) -> None",
     "Sets all the values of a variable."),
    (TeskData.get_values, "TeskData.get_values(self, variables) -> np.ndarray",
     "Returns a numpy array of a set of variables."),
    (TeskData.as_array, "TeskData.as_array(self, variables) -> np.ndarray", None),
    (TeskData.find_minimum, "TeskData.find_minimum(self, variable_index) -> tuple[float, int] | tuple[None, None]",
     "Returns the minimum value and its position for a given variable in the dataset."),
    (TeskData.at_global_xy,
     "TeskData.at_global_xy(self, float x, float y, variable_list, bool use_tree=False) -> list[float] | None",
     "Returns the values of a set of variables at a specific global position."),
    (TeskData.lookup_variables, "TeskData.lookup_variables(self, float x, float y, variable_list) -> list[float] | None",
     "Returns the values of a set of variables at a specific pixel position."),
    (TeskData._TeskData__check_thisptr, "TeskData.__check_thisptr(self)", None),
    (TeskDataSet.copy, "TeskDataSet.copy(self) -> TeskDataSet", "Returns a copy of this."),
    (TeskDataSet.variables_types, "TeskDataSet.variables_types(self) -> list[TeskDataVariableType]",
     "Returns a list of the variables types."),
    (TeskDataSet.file_name, "TeskDataSet.file_name(self) -> str | None",
     "Returns TeskDataSet file name or None if empty."),
    (TeskDataSet.set_file_name, "TeskDataSet.set_file_name(self, str file_name) -> None",
     "Sets the file name of this TeskDataSet."),
    (TeskDataSet.data, "TeskDataSet.data(self, int n) -> TeskData", "Returns the data for the requested AOI."),
    (TeskDataSet.load_from_data, "TeskDataSet.load_from_data(self, bytes buffer, str file_name) -> None",
     "Loads data from a byte array into this object."),
    (TeskDataSet.load, "TeskDataSet.load(self, str file_name) -> None",
     "Loads a Tesk-3D data file into this object."),
    (TeskDataSet.save, "TeskDataSet.save(self, str file_name=None) -> None",
     "Saves the TeskDataSet to an out file or HDF5 dataset."),
    (TeskDataSet.export_raw, "TeskDataSet.export_raw(self) -> bytes",
     "Returns the raw data of the TeskDataSet in the Tesk-3D format."),
    (TeskDataSet._TeskDataSet__is_hdf5, "TeskDataSet.__is_hdf5(self, file_name)", None),
    (TeskDataSet.get_values, "TeskDataSet.get_values(self, variables) -> np.ndarray",
     "Returns a numpy array for the variables for all AOIs."),
    (TeskDataSet.set_values, "TeskDataSet.set_values(self, variables) -> None",
     "Sets the values for an existing variable in the dataset."),
    (TeskDataSet.triangulation, "TeskDataSet.triangulation(self, int sub_sample=1) -> np.ndarray | None",
     "Returns a triangulation for the dataset."),
    (TeskDataSet.range, "TeskDataSet.range(self, str variable) -> tuple[double, double]",
     "Returns the range of values for a variable."),
    (TeskDataSet.sum_range, "TeskDataSet.sum_range(self, str variable_0, str variable_1) -> tuple[double, double]",
     "Returns the range of the sum of two variables."),
    (TeskDataSet.add_variables, "TeskDataSet.add_variables(self, variables) -> list[str]",
     "Adds new variables to every AOI contained in the dataset."),
    (TeskDataSet.add_variable,
     "TeskDataSet.add_variable(self, str variable_name, str variable_description, "
     "variable_type=TeskDataVariableType.Unknown, vector[float] values=[]) -> str",
     "Adds a variable to all AOIs in the dataset."),
    (TeskDataSet.at_global_xy,
     "TeskDataSet.at_global_xy(self, float x, float y, variable_list, bool use_tree=False) -> list[float] | None",
     "Returns the values of a set of variables at a specific global position."),
]


@pytest.mark.parametrize("function, signature, summary", SIGNATURES, ids=[r[1].split("(")[0] for r in SIGNATURES])
def test_signature_and_summary_lines(function, signature, summary):
    lines = function.__doc__.split("\n")
    assert lines[0] == signature
    assert lines[1:3] == (["", summary] if summary else [])
    assert function.__qualname__ == signature.split("(")[0] and function.__module__ == MODULE
    assert function.__annotations__ == ({"return": signature.split(" -> ")[1]} if " -> " in signature else {})


def test_docstring_sections():
    assert TeskData.variable_index.__doc__.split("\n")[4:] == [
        "Args: ", "    variable: The variable to search for.", "",
        "Returns:", "    int : Position in the array if found, else -1."]
    assert TeskData.variable_type.__doc__.endswith("Returns:\n     The type of the variable.")
    assert TeskData.set_values.__doc__.split("\n")[4:] == [
        "Args:", "    variable_index: The variable to change. Can be the variable name or index.",
        "    values: The values to set."]
    assert TeskDataSet.get_values.__doc__.split("\n")[3:5] == [
        "", "The triangulation() function returns indices into this array."]
    # What follows the documented lines adds forms and errors below them.
    assert TeskDataSet.save.__doc__.split("\n")[5:7] == [
        "    file_name: The name of the file to save this TeskDataSet. To save in an hdf5 file, the file name",
        "        should follow the format 'path/to/file.h5:out:index', where index is the dataset index."]
    assert TeskData.__doc__ == (
        "Holds all the data for an AOI in a TeskDataSet.\n\n"
        "    This class should be used if you want to work on a specific AOI only. In most cases, working with a\n"
        "    TeskDataSet is prefered since that includes and affects the whole dataset.\n    ")


def check_failed(self):
    raise RuntimeError("checked " + type(self).__name__)


class CheckedData(TeskData):
    _TeskData__check_thisptr = check_failed


class CheckedSet(TeskDataSet):
    _TeskDataSet__check_thisptr = check_failed


DATA_CALLS = [
    lambda d: d.clear(), lambda d: d.copy(), lambda d: d.num_rows(), lambda d: d.num_columns(),
    lambda d: d.num_variables(), lambda d: d.matrix_size(), lambda d: d.variable_name(0),
    lambda d: d.variable_description(0), lambda d: d.variable_type(0), lambda d: d.variable_index("X"),
    lambda d: d.value(0, 0), lambda d: d.values(0, [0]), lambda d: d.set_value(0, 0, 1.0),
    lambda d: d.set_values(0, []), lambda d: d.get_values(["X"]), lambda d: d.as_array(["X"]),
    lambda d: d.find_minimum(0), lambda d: d.find_maximum("X"), lambda d: d.at_global_xy(0, 0, [0]),
    lambda d: d.lookup_variables(0, 0, ["X"]),
]

SET_CALLS = [
    lambda s: s.copy(), lambda s: s.variables(), lambda s: s.variable_descriptions(), lambda s: s.variables_types(),
    lambda s: s.file_name(), lambda s: s.set_file_name("a"), lambda s: s.reference_image(),
    lambda s: s.set_reference_image("a"), lambda s: s.deformed_image(), lambda s: s.set_deformed_image("a"),
    lambda s: s.num_data(), lambda s: s.data(0), lambda s: s.matrix_size(), lambda s: s[0],
    lambda s: s.load_from_data(b"", None), lambda s: s.load("a.out"), lambda s: s.save("a.out"),
    lambda s: s.export_raw(), lambda s: s.get_values(["X"]), lambda s: s.set_values({}),
    lambda s: s.triangulation(), lambda s: s.range("X"), lambda s: s.sum_range("X", "Y"),
    lambda s: s.add_variables({}), lambda s: s.add_variable("a", "b"), lambda s: s.at_global_xy(0, 0, []),
    lambda s: s.lookup_variables(0, 0, []),
]


@pytest.mark.parametrize("call", DATA_CALLS)
def test_data_methods_call_the_overridable_check(capsys, call):
    with pytest.raises(RuntimeError, match="^checked CheckedData$"):
        call(CheckedData(yes_create_the_object_i_know_what_i_do=True))


@pytest.mark.parametrize("call", SET_CALLS)
def test_set_methods_call_the_overridable_check(call):
    with pytest.raises(RuntimeError, match="^checked CheckedSet$"):
        call(CheckedSet())


def test_arguments_are_converted_before_the_check():
    empty = CheckedData(yes_create_the_object_i_know_what_i_do=True)
    for call, error in ((lambda: empty.value("a", 0), TypeError), (lambda: empty.set_values(0, [None]), TypeError),
                        (lambda: empty.variable_index(1), TypeError), (lambda: empty.at_global_xy("a", 0, []), TypeError)):
        with pytest.raises(error):
            call()
    for call in (lambda: CheckedSet().load(1), lambda: CheckedSet().sum_range("X", 1)):
        with pytest.raises(TypeError, match="has incorrect type"):
            call()
    with pytest.raises(TypeError, match="^an integer is required$"):
        CheckedSet().triangulation("a")


def test_objects_refuse_pickling_and_are_not_gc_tracked():
    view = data_set([grid(2, 2, ["X"])]).data(0)
    for obj in (TeskDataSet(), view, view.copy()):
        with pytest.raises(TypeError, match="^no default __reduce__ due to non-trivial __cinit__$"):
            pickle.dumps(obj)
        assert not gc.is_tracked(obj)
        with pytest.raises(TypeError):
            weakref.ref(obj)
        with pytest.raises(AttributeError):
            obj.extra = 1
        assert obj  # no length or truth operation of their own
