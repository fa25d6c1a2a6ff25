"""TeskDataSetReader on project files: the data sets a project names, found in
its directory or HDF5 file."""
import os
import warnings

import pytest

from data_files import number_of, write_hdf5, write_out_files
from raruded.rorivo.rorivo import ProjectFile, TeskDataSetIO, TeskDataSetReader


def project(path, data_files):
    made = ProjectFile()
    made.create_project_file(str(path))
    made.set_data_files(data_files)
    made.save_project()
    return str(path)


def test_a_directory_project_lists_the_files_it_names_and_says_why_it_skips_the_rest(tmp_path, tmp_path_factory):
    write_out_files(tmp_path, ["a-1_0.out", "b-2_0.out", "c-3_0.out"])
    (tmp_path / "sub").mkdir()
    write_out_files(tmp_path / "sub", ["d-4_0.out"])
    (elsewhere,) = write_out_files(tmp_path_factory.mktemp("elsewhere"), ["e-5_0.out"])
    named = ["c-3_0.out", str(tmp_path / "a-1_0.out"), "sub/d-4_0.out", "missing-1_0.out", elsewhere,
             "sub/../b-2_0.out", "gone-2_0.out", "sub/gone-3_0.out"]
    path = project(tmp_path / "p.z3o", named)
    with pytest.warns(UserWarning) as caught:
        reader = TeskDataSetReader(path)
    assert reader.get_dataset_list() == [str(tmp_path / n) for n in ("a-1_0.out", "b-2_0.out", "c-3_0.out")]
    assert (reader.out_directory, reader.h5_file_path) == (str(tmp_path), None)
    (warning,) = caught
    assert str(warning.message) == (
        f'{path} skips data files not found among the ".out" files of {tmp_path}: missing-1_0.out, gone-2_0.out; '
        f"data files outside {tmp_path}, the only directory read (its subfolders are not): "
        f"sub/d-4_0.out, {elsewhere}, sub/gone-3_0.out")
    assert [number_of(ds) for ds in reader] == [0, 1, 2]


def test_an_hdf5_project_lists_only_entries_of_its_first_file(tmp_path):
    # Two files whose paths have the same length: each name is split on its own.
    write_hdf5(tmp_path / "r1.h5", ["1", "2"])
    write_hdf5(tmp_path / "r2.h5", ["2", "3"], first=10)
    path = project(tmp_path / "p.z3o", ["r1.h5:out:1", "r2.h5:out:2", "r1.h5:out:5", "a-1_0.out"])
    h5 = str(tmp_path / "r1.h5")
    with pytest.warns(UserWarning) as caught:
        reader = TeskDataSetReader(path)
    assert (reader.out_directory, reader.h5_file_path, reader.get_dataset_list()) == (None, h5, [h5 + ":out:1"])
    assert [str(warning.message) for warning in caught] == [
        f"{path} skips data files not found among the entries of {h5}: r1.h5:out:5; "
        f"data files that are not entries of {h5}, the only HDF5 file read: r2.h5:out:2, a-1_0.out"]


def test_a_project_whose_data_files_are_all_found_warns_nothing(tmp_path):
    write_out_files(tmp_path, ["a-1_0.out", "b-2_0.out"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        reader = TeskDataSetReader(project(tmp_path / "p.z3o", ["b-2_0.out", "./a-1_0.out"]))
    assert reader.get_dataset_list() == [str(tmp_path / "a-1_0.out"), str(tmp_path / "b-2_0.out")]


@pytest.mark.parametrize("name", ["missing.z3o", "bad.z3o", "old.r2a", "folder.z3o"])
def test_unusable_projects_raise_and_leave_the_reader_reset(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "bad.z3o").write_bytes(b"not a zip")
    (tmp_path / "old.r2a").write_bytes(b"")
    (tmp_path / "folder.z3o").mkdir()
    write_out_files(tmp_path, ["a-1_0.out"])
    reader = TeskDataSetReader(str(tmp_path))
    with pytest.raises(ValueError, match=f"^Could not process {name}$") as caught:
        reader.load_from_project(name)
    assert caught.value.__context__ is not None
    assert (reader.out_directory, reader.h5_file_path, reader.get_dataset_list()) == (None, None, [])
    assert not os.path.exists("missing.z3o")


def test_the_constructor_reports_a_refused_project_by_its_absolute_path(tmp_path):
    (tmp_path / "old.r2a").write_bytes(b"")
    with pytest.raises(ValueError, match=f"^Could not process {tmp_path}/old.r2a$"):
        TeskDataSetReader(str(tmp_path / "old.r2a"))


def test_a_project_without_data_files_gives_an_empty_reader(tmp_path):
    reader = TeskDataSetReader(project(tmp_path / "p.z3o", []))
    assert (reader.get_data_source(), reader.get_dataset_list()) == (None, [])


def test_a_pair_made_from_a_project_writes_into_its_directory(tmp_path):
    write_out_files(tmp_path, ["a-1_0.out", "b-2_0.out"])
    pair = TeskDataSetIO(project(tmp_path / "p.z3o", ["a-1_0.out"]))
    pair.set_output_prefix("r")
    assert [pair.save(ds) for ds in pair] == [str(tmp_path / "r_a-1_0.out")]


def test_an_interrupt_while_reading_a_project_is_not_turned_into_value_error(tmp_path, monkeypatch):
    import raruded.rorivo.rorivo as rorivo

    def interrupted(path):
        raise KeyboardInterrupt

    path = project(tmp_path / "p.z3o", [])
    monkeypatch.setattr(rorivo, "ProjectFile", interrupted)
    with pytest.raises(KeyboardInterrupt):
        TeskDataSetReader(path)
