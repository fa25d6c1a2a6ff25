"""change_file_extension: the file name of a data set under another extension."""
import pytest

from raruded.rorivo.rorivo import change_file_extension


@pytest.mark.parametrize("name, extension, expected", [
    ("/d/spec-0012_0.out", "csv", "/d/spec-0012_0.csv"),
    ("/d/spec-0012_0.out", ".csv", "/d/spec-0012_0.csv"),
    ("/d/run_out.h5:out:12", "csv", "/d/run-12_0.csv"),
    ("/d/run.h5:out:12", ".txt", "/d/run-12_0.txt"),
    ("/d/spec", "csv", "/d/spec.csv"),
    ("a:b:c", "csv", "a-c_0.csv"),
    ("C:/d/run.h5:out:4", "out", "C:/d/run-4_0.out"),
    ("/d/_out.h5:out:7", "out", "/d/-7_0.out"),
    ("/d/a:b.out", "csv", "/d/a:b.csv"),
    ("/d/ä ö.out", "csv", "/d/ä ö.csv"),
])
def test_names_of_files_and_hdf5_entries(name, extension, expected):
    assert change_file_extension(name, extension) == expected
    assert change_file_extension(full_file_name=name, extension=extension) == expected


@pytest.mark.parametrize("name, extension", [
    ("", "csv"), ("/d/a.out", ""),
    # keys that would put the derived file outside the HDF5 file's directory
    ("/d/run.h5:out:../../x", "out"), ("/d/run.h5:out:a/b", "out"), ("/d/run.h5:out:..", "out"),
    ("/d/run.h5:out:.", "out"), ("/d/run.h5:out:", "out"), ("/d/run.h5:out:..\\x", "out"),
])
def test_refused_names_raise_value_error_naming_both_arguments(name, extension):
    with pytest.raises(ValueError) as caught:
        change_file_extension(name, extension)
    assert str(caught.value) == f"Error in changing the extension for '{name}' to '{extension}'."


class Text(str):
    pass


@pytest.mark.parametrize("arguments, given", [
    ((None, "csv"), "NoneType"), (("a.out", None), "NoneType"), ((b"a.out", "csv"), "bytes"),
    ((Text("a.out"), "csv"), "Text"),
])
def test_arguments_must_be_exactly_str(arguments, given):
    with pytest.raises(TypeError, match=rf"^Argument '\w+' has incorrect type \(expected str, got {given}\)$"):
        change_file_extension(*arguments)


def test_lone_surrogates_do_not_encode():
    with pytest.raises(UnicodeEncodeError):
        change_file_extension("/d/\udc80.out", "csv")
