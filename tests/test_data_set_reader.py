"""TeskDataSetReader: recognising sources, listing and loading their data sets."""
import os
import warnings

import h5py
import numpy as np
import pytest

from data_files import data_image, number_of, stored_bytes, write_hdf5, write_out_files
from outfile import grid, image
from raruded.rorivo.rorivo import TeskDataSet, TeskDataSetIO, TeskDataSetReader


@pytest.fixture
def folder(tmp_path):
    """Three data files, a file of another kind, an upper-case extension and a
    subdirectory whose name ends ".out"."""
    write_out_files(tmp_path, ["b-2_0.out", "a-1_0.out", "c-3_0.out"])
    (tmp_path / "notes.txt").write_text("x")
    (tmp_path / "d-4_0.OUT").write_bytes(data_image(9))
    (tmp_path / "sub.out").mkdir()
    return tmp_path


def state(reader):
    return reader.out_directory, reader.h5_file_path, reader.get_dataset_list()


def test_a_directory_lists_its_out_entries_sorted_by_absolute_path(folder, monkeypatch):
    monkeypatch.chdir(folder.parent)
    reader = TeskDataSetReader(folder.name)
    names = [str(folder / n) for n in ("a-1_0.out", "b-2_0.out", "c-3_0.out", "sub.out")]
    assert state(reader) == (str(folder), None, names)
    assert reader.get_data_source() == str(folder)
    assert reader.get_dataset_list() is reader.dataset_list


def test_single_files_and_patterns(folder, monkeypatch):
    monkeypatch.chdir(folder)
    one = TeskDataSetReader("a-1_0.out")
    assert state(one) == (None, None, [str(folder / "a-1_0.out")]) and one.get_data_source() is None
    # One match is that file; two are listed as matched, sorted, with the
    # directory part of the first match.
    assert state(TeskDataSetReader("a-*.out")) == state(one)
    two = TeskDataSetReader(str(folder / "[bc]-*_0.out"))
    assert two.get_dataset_list() == [str(folder / "b-2_0.out"), str(folder / "c-3_0.out")]
    assert two.out_directory == str(folder) and two.h5_file_path is None
    twice = TeskDataSetReader(("a-1_0.out", "a-1_0.out", "notes.txt", "d-4_0.OUT"))
    assert state(twice) == ("", None, ["a-1_0.out", "a-1_0.out"]) and twice.get_data_source() is None


@pytest.mark.parametrize("source", [[], "missing-*.out", ["notes.txt", "d-4_0.OUT"], "nowhere"])
def test_nothing_accepted_raises_value_error(folder, monkeypatch, source):
    monkeypatch.chdir(folder)
    with pytest.raises(ValueError, match="^Cannot find any valid files$"):
        TeskDataSetReader(source)


def test_source_entries_must_be_strings(folder):
    with pytest.raises(TypeError):
        TeskDataSetReader(5)
    with pytest.raises(TypeError, match="Source entries must be str, not int"):
        TeskDataSetReader([str(folder), 3])


def test_several_sources_are_expanded_by_kind(folder, tmp_path_factory):
    other = tmp_path_factory.mktemp("h5")
    h5 = write_hdf5(other / "run.h5", ["7", "8"], first=20)
    reader = TeskDataSetReader([str(folder / "sub.out"), h5, str(folder / "a-1_0.out")])
    # The directory named "sub.out" is empty: neither it nor the HDF5 file is a name.
    assert reader.get_dataset_list() == sorted([f"{h5}:out:7", f"{h5}:out:8", str(folder / "a-1_0.out")])
    assert reader.out_directory == str(folder / "sub.out") and reader.h5_file_path is None
    assert [number_of(ds) for ds in reader] == [20, 21, 1]


def test_iteration_indexing_and_loading_by_name(folder):
    reader = TeskDataSetReader(str(folder / "*-*_0.out"))
    assert [number_of(ds) for ds in reader] == [1, 0, 2]
    assert number_of(reader[-1]) == 2 and reader[0].file_name() == str(folder / "a-1_0.out")
    with pytest.raises(IndexError) as caught:
        reader[3]
    assert caught.value.args == ()
    with pytest.raises(IndexError):
        reader[-4]
    for bad in (True, "0", 1.0, None):
        with pytest.raises(TypeError, match="Argument 'idx' has incorrect type"):
            reader[bad]
    with pytest.raises(ValueError, match="^nope not in dataset$"):
        reader.dataset("nope")
    with pytest.raises(TypeError, match="Argument 'dataset_name' has incorrect type"):
        reader.dataset(None)
    assert reader.dataset(dataset_name=str(folder / "c-3_0.out")) is not reader.dataset(str(folder / "c-3_0.out"))
    # A name added to the list becomes loadable; one that cannot be loaded ends
    # iteration with the load error at its place.
    reader.get_dataset_list().append(str(folder / "zz.out"))
    with pytest.raises(NameError, match="Unable to find file"):
        list(reader)


class Counted(str):
    """A listed name that counts how often it is compared."""
    comparisons = 0

    def __eq__(self, other):
        Counted.comparisons += 1
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def series(tmp_path, kind):
    """A reader or a pair of a directory or an HDF5 file of 8 data sets, the
    names of the 8 and a list of 20,000 names that has them at 0, 1, 10,000
    and 19,995 to 19,999; the others name nothing."""
    keys = [f"{k:05d}" for k in (0, 1, 10_000, *range(19_995, 20_000))]
    if kind.endswith("hdf5"):
        source = write_hdf5(tmp_path / "run.h5", keys)
        name = (source + ":out:{}").format
    else:
        source = str(tmp_path)
        write_out_files(tmp_path, [key + ".out" for key in keys])
        name = (source + "/{}.out").format
    made = TeskDataSetIO(source) if kind.startswith("pair") else TeskDataSetReader(source)
    return made, [name(key) for key in keys], [Counted(name(f"{k:05d}")) for k in range(20_000)]


@pytest.mark.parametrize("kind", ["directory", "hdf5", "pair of directory", "pair of hdf5"])
def test_names_are_found_without_searching_the_list_through_its_changes(tmp_path, kind):
    made, real, listed = series(tmp_path, kind)
    reader = made.dataset_reader if kind.startswith("pair") else made
    reader.dataset_list = listed

    def answers():
        """The number of each real name's data set, None for a name not listed."""
        got = []
        for name in real:
            try:
                got.append(number_of(made.dataset(name)))
            except ValueError as error:
                assert str(error) == name + " not in dataset"
                got.append(None)
        return got

    def moved(name, to):
        del listed[listed.index(name)]
        listed.insert(to, Counted(name))

    everything = list(range(8))
    steps = [
        (lambda: None, everything),
        (lambda: listed.remove(real[2]), [0, 1, None, 3, 4, 5, 6, 7]),
        (lambda: moved(real[6], 0), [0, 1, None, 3, 4, 5, 6, 7]),
        (lambda: listed.__setitem__(listed.index(real[5]), Counted("elsewhere")), [0, 1, None, 3, 4, None, 6, 7]),
        (lambda: listed.extend([Counted(real[2]), Counted(real[5])]), everything),
        (lambda: listed.reverse(), everything),
        (lambda: setattr(reader, "dataset_list", listed[-2:] + listed[:-2]), everything),
    ]
    for change, expected in steps:
        change()
        assert answers() == expected == [k if name in reader.dataset_list else None for k, name in enumerate(real)]
        # Asked again, each name costs the dictionary's comparison and the
        # list's, and one not listed a search of the list as before.
        Counted.comparisons = 0
        assert answers() == expected
        assert Counted.comparisons <= 2 * 8 + expected.count(None) * len(reader.dataset_list)


def test_hdf5_entries_are_listed_in_string_order_from_a_file_opened_read_only(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", ["2", "10", "1"])
    # Held open read-only elsewhere: opening it for writing would fail.
    with h5py.File(h5, "r"):
        reader = TeskDataSetReader(h5)
        assert state(reader) == (None, h5, [f"{h5}:out:1", f"{h5}:out:10", f"{h5}:out:2"])
        assert [number_of(ds) for ds in reader] == [2, 1, 0]
    assert reader.get_data_source() == h5


def test_hdf5_loader_failures_leave_the_reader_reset(tmp_path):
    reader = TeskDataSetReader(write_hdf5(tmp_path / "run.h5", ["1"]))
    with h5py.File(tmp_path / "empty.h5", "w") as f:
        f.create_dataset("out", data=[1])
    (tmp_path / "text.h5").write_text("not hdf5")
    os.mkfifo(tmp_path / "fifo.h5")
    for name, error, message in [
            ("missing.h5", NameError, "Cannot open {}."),
            ("text.h5", NameError, "Cannot open {}."),
            ("fifo.h5", NameError, "Cannot open {}."),
            ("empty.h5", ValueError, "{} does not contain an 'out' group.")]:
        path = str(tmp_path / name)
        with pytest.raises(error) as caught:
            reader.load_from_hdf5(path)
        assert str(caught.value) == message.format(path)
        assert state(reader) == (None, None, [])


def test_hdf5_keys_that_cannot_be_loaded_are_skipped_with_a_warning(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", ["1", "x:out:y"])
    with pytest.warns(UserWarning) as caught:
        reader = TeskDataSetReader(h5)
    assert [str(warning.message) for warning in caught] == [
        f"{h5} skips entries whose key holds ':out:', which no data-set name can reach: {h5}:out:x:out:y"]
    assert reader.get_dataset_list() == [f"{h5}:out:1"]


def test_directory_loader(folder):
    reader = TeskDataSetReader(str(folder))
    with pytest.raises(NameError, match=r"^Cannot find path '/nowhere/x'\.$"):
        reader.load_from_directory("/nowhere/x")
    assert state(reader) == (None, None, [])
    reader.load_from_directory(str(folder / "sub.out"))
    assert state(reader) == (str(folder / "sub.out"), None, [])
    # A path that is no directory raises the listing's error and keeps nothing.
    with pytest.raises(NotADirectoryError):
        reader.load_from_directory(str(folder / "a-1_0.out"))
    assert state(reader) == (None, None, [])
    with pytest.raises(TypeError, match="Argument 'directory' has incorrect type"):
        reader.load_from_directory(folder)


def test_entries_read_ahead_follow_changes_of_the_file(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", [str(k) for k in range(8)])
    reader = TeskDataSetReader(h5)
    assert [number_of(reader[k]) for k in range(4)] == [0, 1, 2, 3]
    # Entries after 3 are read ahead by now; replace one of them.
    replacement = TeskDataSet()
    replacement.load_from_data(data_image(50), "x")
    replacement.save(f"{h5}:out:5")
    loaded = [reader[k] for k in range(4, 8)]
    assert [number_of(ds) for ds in loaded] == [4, 50, 6, 7]
    for k, ds in zip(range(4, 8), loaded):
        assert ds.export_raw() == stored_bytes(h5, str(k))
        assert ds.file_name() == f"{h5}:out:{k}"
    assert [number_of(reader[k]) for k in (7, 0, 6, 1, 2, 5)] == [7, 0, 6, 1, 2, 50]


def test_a_series_after_many_names_is_read_ahead_without_searching_the_list_again(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", [f"{k:03d}" for k in range(200)])
    reader = TeskDataSetReader(h5)
    series = reader.dataset_list
    reader.dataset_list = [Counted(f"{tmp_path}/earlier.h5:out:{k:05d}") for k in range(10_000)] + series
    Counted.comparisons = 0
    assert [number_of(reader[10_000 + k]) for k in range(200)] == list(range(200))
    # The first name asked for is looked for once; after it each batch read
    # ahead starts where the last data set handed out was listed.
    assert Counted.comparisons <= 10_001


def test_entries_that_are_no_byte_images_fail_as_load_fails(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", ["1", "3"])
    with h5py.File(h5, "a") as f:
        f["out"].create_dataset("2", data=np.zeros(4, np.float64))
        f["out"].create_group("4")
    reader = TeskDataSetReader(h5)
    assert number_of(reader[0]) == 0
    for k in (1, 3):
        with pytest.raises(Exception) as ours:
            reader[k]
        with pytest.raises(Exception) as direct:
            TeskDataSet().load(reader.get_dataset_list()[k])
        assert (type(ours.value), str(ours.value)) == (type(direct.value), str(direct.value))
    assert number_of(reader[2]) == 1


def test_class_state_and_docstrings():
    assert TeskDataSetReader.__annotations__ == {
        "out_directory": "str | None", "h5_file_path": "str | None", "dataset_list": "list[str]"}
    assert TeskDataSetReader.dataset_list == []
    assert TeskDataSetReader.__doc__.startswith("Holds a set of TeskDataSet from a source.")
    assert TeskDataSetReader.dataset.__doc__.startswith(
        "TeskDataSetReader.dataset(self, str dataset_name: str) -> TeskDataSet")
    assert TeskDataSetReader.__getitem__.__doc__ == "TeskDataSetReader.__getitem__(self, int idx: int) -> TeskDataSet"
    assert TeskDataSetReader._TeskDataSetReader__reset.__doc__.startswith("TeskDataSetReader.__reset(self) -> None")


def test_result_types_are_checked(folder):
    reader = TeskDataSetReader(str(folder))
    reader.h5_file_path = 5
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        reader.get_data_source()
    reader.dataset_list = ("a",)
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        reader.get_dataset_list()

    class Odd(TeskDataSetReader):
        def dataset(self, dataset_name):
            return [dataset_name]

    with pytest.raises(TypeError, match=r"^Cannot convert list to raruded\.rorivo\.rorivo\.TeskDataSet$"):
        Odd(str(folder))[0]


def test_copies_and_pickles_of_a_reader_load_on_their_own(tmp_path):
    import copy
    import pickle

    h5 = write_hdf5(tmp_path / "run.h5", [str(k) for k in range(6)])
    reader = TeskDataSetReader(h5)
    assert number_of(reader[0]) == 0 and number_of(reader[1]) == 1  # entries 2 and on read ahead
    for other in (pickle.loads(pickle.dumps(reader)), copy.copy(reader), copy.deepcopy(reader)):
        assert state(other) == state(reader)
        assert [number_of(ds) for ds in other] == list(range(6))
    assert [number_of(reader[k]) for k in range(2, 6)] == [2, 3, 4, 5]


def test_an_entry_declared_larger_than_stored_is_left_to_load(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", ["1"])
    with h5py.File(h5, "a") as f:
        f["out"].create_dataset("2", shape=(4096,), dtype=np.uint8)  # never written
    reader = TeskDataSetReader(h5)
    assert number_of(reader[0]) == 0
    with pytest.raises(ValueError) as ours:
        reader[1]
    with pytest.raises(ValueError) as direct:
        TeskDataSet().load(f"{h5}:out:2")
    assert str(ours.value) == str(direct.value)


def test_a_damaged_entry_fails_alone_and_names_itself(tmp_path):
    h5 = write_hdf5(tmp_path / "series.h5", ["01", "02", "03", "04", "05"], first=1)
    with h5py.File(h5, "a") as f:
        damaged = f["out"].create_dataset("06", data=np.frombuffer(data_image(6), np.uint8), chunks=(64,),
                                          compression="gzip")
        chunk = damaged.id.get_chunk_info(1)
    with open(h5, "r+b") as f:
        f.seek(chunk.byte_offset)
        f.write(b"\xff" * chunk.size)
    write_hdf5(h5, ["07", "08"], first=7)
    reader = TeskDataSetReader(h5)
    delivered = []
    with pytest.raises(OSError) as error:
        for step in reader:
            delivered.append(number_of(step))
    assert delivered == [1, 2, 3, 4, 5]
    assert str(error.value) == f"Cannot read {h5}:out:06."
    assert [number_of(reader[k]) for k in (6, 7)] == [7, 8]


def outcome(load):
    """What `load` gives: the image and name of its data set, or its error."""
    try:
        data = load()
    except Exception as error:
        return type(error), str(error)
    return data.export_raw(), data.file_name()


def test_the_reader_gives_what_load_gives_entry_by_entry(tmp_path):
    # Entries of several layouts read ahead in batches, and in the middle
    # entries that cannot be read: a damaged compressed chunk, bytes that are
    # no image, an entry in too many chunks and one declared larger than stored.
    h5 = write_hdf5(tmp_path / "series.h5", ["00", "01", "02"])
    large = np.frombuffer(image([grid(300, 300, ["u"])]), np.uint8)
    with h5py.File(h5, "a") as f:
        out = f["out"]
        out.create_dataset("03", data=large, chunks=True, compression="gzip")
        damaged = out.create_dataset("04", data=np.frombuffer(data_image(4), np.uint8), chunks=(64,),
                                     compression="gzip").id.get_chunk_info(1)
        out.create_dataset("05", data=np.frombuffer(b"no image", np.uint8))
        out.create_dataset("06", data=large, chunks=(16,))
        out.create_dataset("07", shape=(4096,), dtype=np.uint8)
    with open(h5, "r+b") as f:
        f.seek(damaged.byte_offset)
        f.write(b"\xff" * damaged.size)
    write_hdf5(h5, [f"{k:02d}" for k in range(8, 17)], first=8)
    with h5py.File(h5, "a") as f:
        f["out"].create_dataset("17", data=large, chunks=(100_000,))

    def loaded(name):
        data = TeskDataSet()
        data.load(name)
        return data

    reader = TeskDataSetReader(h5)
    names = reader.get_dataset_list()
    assert len(names) == 18
    delivered = [outcome(lambda: reader[k]) for k in range(len(names))]
    assert delivered == [outcome(lambda: loaded(name)) for name in names]
    assert [type(what[0]) for what in delivered] == [bytes] * 4 + [type] * 4 + [bytes] * 10
