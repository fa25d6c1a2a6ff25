"""TeskDataSetIO: reading, processing and writing back through one pair."""
import os

import numpy as np
import pytest

from data_files import data_image, number_of, stored_bytes, write_hdf5, write_out_files
from raruded.rorivo.rorivo import TeskDataSet, TeskDataSetIO, TeskDataSetReader, TeskDataSetWriter


def processed(data_set):
    """The data set with "u" doubled."""
    values = data_set.get_values(["u"])
    values["u"] *= 2
    data_set.set_values(values)
    return data_set


def test_a_directory_is_read_processed_and_written_back(tmp_path):
    write_out_files(tmp_path, ["a-1_0.out", "a-2_1.out"], first=3)
    pair = TeskDataSetIO(str(tmp_path))
    outputs = [pair.save(processed(ds)) for ds in pair]
    # Outputs are written as camera 0: the camera 1 source stays beside its result.
    assert outputs == [str(tmp_path / "a-1_0.out"), str(tmp_path / "a-2_0.out")]
    assert [number_of(ds) for ds in TeskDataSetReader(str(tmp_path))] == [6, 8, 4]


def test_an_hdf5_file_gets_its_entries_replaced(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", [str(k) for k in range(5)])
    pair = TeskDataSetIO(h5)
    for ds in pair:
        assert pair.save(processed(ds)) == ds.file_name()
    assert pair.get_dataset_list() == TeskDataSetReader(h5).get_dataset_list()
    for k in range(5):
        again = TeskDataSet()
        again.load_from_data(stored_bytes(h5, str(k)), "x")
        np.testing.assert_array_equal(again.get_values(["u"])["u"], 2 * (k + np.arange(6, dtype=np.float32)))
    # With a prefix the results go into a sibling file.
    pair.set_output_prefix("p")
    assert pair.save(pair[-1]) == str(tmp_path / "p_run.h5") + ":out:4"


def test_indexing_and_argument_types(tmp_path):
    write_out_files(tmp_path, ["a-1_0.out", "a-2_0.out"])
    pair = TeskDataSetIO(source=str(tmp_path))
    assert number_of(pair[-1]) == 1 and number_of(pair.dataset(str(tmp_path / "a-1_0.out"))) == 0
    with pytest.raises(IndexError) as caught:
        pair[2]
    assert caught.value.args == ()
    for call, argument in [(lambda: pair.set_output_prefix(None), "output_prefix"), (lambda: pair[True], "idx"),
                           (lambda: pair.dataset(None), "dataset_id"), (lambda: pair.save(None), "data"),
                           (lambda: pair.load_from_hdf5(None), "h5_file_name")]:
        with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
            call()


def test_loading_another_source_moves_the_writer_with_it(tmp_path):
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir(), second.mkdir()
    write_out_files(first, ["a-1_0.out"])
    write_out_files(second, ["b-1_0.out"], first=7)
    pair = TeskDataSetIO(str(first))
    pair.set_output_prefix("p")
    pair.load_from_directory(str(second))
    assert pair.save(pair[0]) == str(second / "p_b-1_0.out")
    h5 = write_hdf5(tmp_path / "run.h5", ["3"])
    pair.load_from_hdf5(h5)
    assert pair.save(pair[0]) == str(tmp_path / "p_run.h5") + ":out:3"
    # A failed load leaves reader and writer both without a source.
    with pytest.raises(NameError):
        pair.load_from_directory(str(tmp_path / "nowhere"))
    assert pair.get_data_source() is None and pair.dataset_writer.output_dest is None
    assert sorted(os.listdir(first)) == ["a-1_0.out"]


def test_set_reader_replaces_both_or_neither(tmp_path):
    write_out_files(tmp_path, ["a-1_0.out"])
    pair = TeskDataSetIO(str(tmp_path))
    reader, writer = pair.dataset_reader, pair.dataset_writer
    empty = TeskDataSetReader(str(tmp_path))
    empty._TeskDataSetReader__reset()
    with pytest.raises(AttributeError, match="^TeskDatasetReader needs to be initialized$"):
        pair.set_reader(empty)
    assert (pair.dataset_reader, pair.dataset_writer) == (reader, writer)
    h5 = write_hdf5(tmp_path / "run.h5", ["1"])
    pair.set_reader(TeskDataSetReader(h5))
    assert pair.dataset_writer is not writer and pair.dataset_writer.output_dest == h5


def test_a_pair_without_reader_answers_none_and_ends_iteration(tmp_path):
    write_out_files(tmp_path, ["a-1_0.out"])
    pair = TeskDataSetIO(str(tmp_path))
    pair.set_reader(None)
    assert pair.dataset_reader is None
    assert (pair.get_data_source(), pair.get_dataset_list(), pair.dataset("x"),
            pair.load_from_directory(str(tmp_path))) == (None, None, None, None)
    assert list(pair) == []
    with pytest.raises(IndexError, match="has no reader"):
        pair[0]
    with pytest.raises(NameError, match="^An output destination should have been set by now$"):
        pair.save(TeskDataSetReader(str(tmp_path))[0])


def test_reset_empties_both(tmp_path):
    write_out_files(tmp_path, ["a-1_0.out"])
    pair = TeskDataSetIO(str(tmp_path))
    data = pair[0]
    pair.reset()
    assert (pair.get_dataset_list(), pair.get_data_source()) == ([], None)
    with pytest.raises(NameError, match="^An output destination should have been set by now$"):
        pair.save(data)


def test_a_single_file_source_gives_the_writer_no_destination(tmp_path):
    (path,) = write_out_files(tmp_path, ["a-1_0.out"])
    with pytest.raises(AttributeError, match="^TeskDatasetReader needs to be initialized$"):
        TeskDataSetIO(path)
    with pytest.raises(ValueError, match="^Cannot find any valid files$"):
        TeskDataSetIO(str(tmp_path / "none*.out"))


def test_class_state_and_docstrings():
    assert TeskDataSetIO.__annotations__ == {
        "dataset_reader": "TeskDataSetReader | None", "dataset_writer": "TeskDataSetWriter | None"}
    assert TeskDataSetIO.__doc__.startswith("Holds a pair of a TeskDataSetReader and a TeskDataSetWriter.")
    assert "the writer will overwrite the data in the reader source." in TeskDataSetIO.__doc__
    assert TeskDataSetIO.dataset.__doc__.startswith("TeskDataSetIO.dataset(self, str dataset_id: str) -> TeskDataSet")
    assert TeskDataSetIO.save.__doc__.startswith("TeskDataSetIO.save(self, TeskDataSet data: TeskDataSet) -> str | None")
