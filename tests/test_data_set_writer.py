"""TeskDataSetWriter: destinations, output names and collisions."""
import os

import h5py
import pytest

from data_files import data_image, number_of, stored_bytes, write_hdf5
from raruded.rorivo.rorivo import TeskDataSet, TeskDataSetReader, TeskDataSetWriter


def named(file_name, number=0):
    data = TeskDataSet()
    data.load_from_data(data_image(number), file_name)
    return data


@pytest.fixture
def out(tmp_path):
    (tmp_path / "out").mkdir()
    return str(tmp_path / "out")


# The naming table of the writer, row for row: data set's file name, destination
# (a directory or res.h5 in it), prefix, output path relative to the directory.
WORKED_NAMES = [
    ("/in/spec-0012_0.out", "directory", None, "spec-0012_0.out"),
    ("/in/spec_0012_1.out", "directory", "new", "new_spec-0012_0.out"),
    ("/in/run.h5:out:7", "directory", None, "run-7_0.out"),
    ("/in/spec-0012_0.out", "res.h5", None, "res.h5:out:0012"),
    ("/in/run.h5:out:7", "res.h5", "p", "p_res.h5:out:7"),
]


@pytest.mark.parametrize("file_name, destination, prefix, output", WORKED_NAMES)
def test_worked_output_names(out, file_name, destination, prefix, output):
    writer = TeskDataSetWriter()
    writer.set_output(out if destination == "directory" else os.path.join(out, destination))
    writer.set_output_prefix(prefix)
    assert writer.save(named(file_name, 5)) == os.path.join(out, output)
    stored = TeskDataSet()
    stored.load(os.path.join(out, output))
    assert number_of(stored) == 5


@pytest.mark.parametrize("file_name, prefix, output", [
    ("/in/run.h5:out:7", "", "_run-7_0.out"),
    ("spec-12_34.out", None, "spec-12_0.out"),
    ("a-12_3_4.out", None, "a-12-3_0.out"),
    ("/my data/x-1_0 y.out", None, "x-1_0.out"),
    # only the file's own name counts, not the directories above it
    ("/data/run-1_2/spec-3_1.out", None, "spec-3_0.out"),
    ("/data/a.h5:out:1:out:2", None, None),
    ("/data/run-1_2/x.out", None, None),
    ("/my data/x y-1_0.out", None, None),
])
def test_output_names_in_a_directory(out, file_name, prefix, output):
    writer = TeskDataSetWriter(output_dest=out, output_prefix=prefix)
    if output is None:
        with pytest.raises(NameError, match="^Could not get index from name$"):
            writer.save(named(file_name))
        assert os.listdir(out) == []
    else:
        assert writer.save(named(file_name, 5)) == os.path.join(out, output)
        assert number_of(TeskDataSetReader(os.path.join(out, output))[0]) == 5


def test_outputs_already_written_are_never_overwritten(out):
    writer = TeskDataSetWriter(output_dest=out)
    first = writer.save(named("/a/x-1_0.out", 1))
    # another folder, the other separator, the second camera, the same name again
    for clash in ("/b/x-1_0.out", "/a/x_1_0.out", "/a/x-1_1.out", "/a/x-1_0.out"):
        with pytest.raises(FileExistsError, match="already written"):
            writer.save(named(clash, 2))
    assert os.listdir(out) == ["x-1_0.out"]
    assert number_of(TeskDataSetReader(first)[0]) == 1
    # A new destination or a reset starts a new record only for reset.
    writer.set_output(out)
    with pytest.raises(FileExistsError):
        writer.save(named("/b/x-1_0.out", 2))
    writer.reset()
    writer.set_output(out)
    assert writer.save(named("/b/x-1_0.out", 2)) == first


def test_hdf5_entries_already_written_are_never_overwritten(tmp_path):
    h5 = str(tmp_path / "res.h5")
    writer = TeskDataSetWriter(output_dest=h5)
    assert writer.save(named("/in/spec-0012_0.out", 1)) == h5 + ":out:0012"
    # another base name, the second camera, an entry: each keyed by the same index
    for clash in ("/in/other-0012_0.out", "/in/spec-0012_1.out", "/in/run.h5:out:0012"):
        with pytest.raises(FileExistsError, match="already written"):
            writer.save(named(clash, 2))
    with h5py.File(h5, "r") as f:
        assert list(f["out"]) == ["0012"]
    assert stored_bytes(h5, "0012") == data_image(1)
    assert writer.save(named("/in/other-12_0.out", 3)) == h5 + ":out:12"


def test_prefix_on_an_hdf5_destination_is_applied_once(tmp_path):
    h5 = str(tmp_path / "res.h5")
    writer = TeskDataSetWriter(output_dest=h5, output_prefix="p")
    assert writer.output_dest == str(tmp_path / "p_res.h5")
    writer.set_output_prefix("p")
    writer.set_output_prefix("q")
    assert writer.output_dest == str(tmp_path / "q_res.h5")
    assert writer.save(named("/in/run.h5:out:7")) == str(tmp_path / "q_res.h5") + ":out:7"
    writer.set_output_prefix(None)
    assert writer.output_dest == h5
    writer.set_output_prefix("")
    assert writer.output_dest == str(tmp_path / "_res.h5")
    with pytest.raises(ValueError, match="path separator"):
        writer.set_output_prefix("../x")
    assert writer.output_prefix == ""


def test_destination_from_a_reader(tmp_path, out):
    h5 = write_hdf5(tmp_path / "run.h5", ["1", "2"])
    reader = TeskDataSetReader(h5)
    writer = TeskDataSetWriter(reader, out, "p")
    assert (writer.output_dest, writer.dest_is_h5, writer.output_prefix) == (str(tmp_path / "p_run.h5"), True, "p")
    writer = TeskDataSetWriter(reader=reader)
    # Written back under the same key, replacing the entry.
    assert writer.save(named(f"{h5}:out:2", 9)) == f"{h5}:out:2"
    assert stored_bytes(h5, "2") == data_image(9)
    other = TeskDataSetReader(h5)
    other.load_from_directory(out)
    writer.set_reader(other)
    assert (writer.output_dest, writer.dest_is_h5) == (out, False)
    other._TeskDataSetReader__reset()
    with pytest.raises(AttributeError, match="^TeskDatasetReader needs to be initialized$"):
        writer.set_reader(other)
    assert (writer.output_dest, writer.dest_is_h5) == (out, False)


def test_set_output(tmp_path, out):
    writer = TeskDataSetWriter()
    assert (writer.output_dest, writer.output_prefix, writer.dest_is_h5) == (None, None, False)
    (tmp_path / "dir.h5").mkdir()
    writer.set_output(str(tmp_path / "dir.h5"))
    assert (writer.output_dest, writer.dest_is_h5) == (str(tmp_path / "dir.h5"), False)
    for refused in (str(tmp_path / "x.H5"), str(tmp_path / "nowhere"), str(tmp_path / "x.out")):
        with pytest.raises(AttributeError, match="^Only HDF5 files and directories can be used as output destination$"):
            writer.set_output(refused)
    assert writer.output_dest == str(tmp_path / "dir.h5")
    with pytest.raises(TypeError, match="Argument 'output_dest' has incorrect type"):
        writer.set_output(None)


def test_save_failures(tmp_path, out):
    writer = TeskDataSetWriter()
    with pytest.raises(NameError, match="^A filename is required$"):
        writer.save(TeskDataSet())
    with pytest.raises(NameError, match="^An output destination should have been set by now$"):
        writer.save(named("/a/x-1_0.out"))
    for bad in (None, "x"):
        with pytest.raises(TypeError, match="Argument 'data' has incorrect type"):
            writer.save(bad)
    writer.set_output(out)
    os.mkdir(os.path.join(out, "x-1_0.out"))
    with pytest.raises(OSError, match="^Unable to save file: " + os.path.join(out, "x-1_0.out")) as caught:
        writer.save(named("/a/x-1_0.out"))
    assert isinstance(caught.value.__context__, OSError)
    # A failed save is not an output: once the way is free it can be written.
    os.rmdir(os.path.join(out, "x-1_0.out"))
    assert writer.save(named("/a/x-1_0.out"))
    # A key that would leave the directory is no index.
    with pytest.raises(NameError, match="^Could not get index from name$"):
        writer.save(named("/a/run.h5:out:../../x"))


def test_class_state_and_docstrings():
    assert TeskDataSetWriter.__annotations__ == {
        "output_dest": "str | None", "output_prefix": "str | None", "dest_is_h5": "bool"}
    assert TeskDataSetWriter.__doc__.startswith("Writes TeskDataSet to a specified output.")
    assert TeskDataSetWriter.save.__doc__.startswith("TeskDataSetWriter.save(self, TeskDataSet data: TeskDataSet) -> str")
    assert TeskDataSetWriter.__init__.__doc__.startswith(
        "TeskDataSetWriter.__init__(self, reader: TeskDataSetReader | None = None, "
        "str output_dest: str | None = None, str output_prefix: str | None = None) -> None")


def test_an_interrupt_during_save_is_not_turned_into_os_error(out):
    class Interrupted(TeskDataSet):
        def save(self, file_name=None):
            raise KeyboardInterrupt

    data = Interrupted()
    data.load_from_data(data_image(0), "/a/x-1_0.out")
    writer = TeskDataSetWriter(output_dest=out)
    with pytest.raises(KeyboardInterrupt):
        writer.save(data)
    # Nothing was written, so the output is still free.
    assert writer.save(named("/a/x-1_0.out")) == os.path.join(out, "x-1_0.out")
