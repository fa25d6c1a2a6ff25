"""Arguments that the Python classes take of exactly one builtin type are
refused with one text on every Python version, subclasses included."""

import pytest

from argument_errors import check_type_error
from raruded.rorivo.rorivo import (ProjectFile, TeskDataSetIO, TeskDataSetReader, TeskDataSetWriter,
                                   change_file_extension)


class Text(str):
    pass


class Items(list):
    pass


@pytest.mark.parametrize("call, name, expected, given", [
    (lambda folder: ProjectFile(Text("a.z3o")), "source", "str", "Text"),
    (lambda folder: ProjectFile().load(None), "source", "str", "NoneType"),
    (lambda folder: ProjectFile().create_project_file(b"a.z3o"), "file_name", "str", "bytes"),
    (lambda folder: ProjectFile().set_data_files(Items()), "data_files", "list", "Items"),
    (lambda folder: ProjectFile().set_aoi_polygon_masks([], True, 10), "width", "int", "bool"),
    (lambda folder: ProjectFile().set_aoi_polygon_masks([], 10, 10.0), "height", "int", "float"),
    (lambda folder: TeskDataSetReader(folder)[True], "idx", "int", "bool"),
    (lambda folder: TeskDataSetReader(folder).load_from_directory(Text(folder)), "directory", "str", "Text"),
    (lambda folder: TeskDataSetIO(folder)[0.0], "idx", "int", "float"),
    (lambda folder: TeskDataSetIO(folder).set_output_prefix(None), "output_prefix", "str", "NoneType"),
    (lambda folder: TeskDataSetWriter(output_dest=Text(folder)), "output_dest", "str", "Text"),
    (lambda folder: change_file_extension(Text("a_0.out"), "csv"), "full_file_name", "str", "Text"),
])
def test_exactly_typed_arguments(tmp_path, call, name, expected, given):
    with pytest.raises(TypeError) as caught:
        call(str(tmp_path))
    check_type_error(caught.value, name, expected, given)
