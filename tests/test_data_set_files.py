""".out files, bytes and HDF5 storage of data sets."""
import os
import shutil
import subprocess
import zlib

import h5py
import numpy as np
import pytest

import outfile
from child import run_bounded, run_python
from outfile import Aoi, Variable, grid, image
from raruded.rorivo.rorivo import TeskDataSet, TeskDataSetReader

# Variables in the order the reader puts them, so the image reads back as written.
AOIS = [
    Aoi(3, 4, [Variable("exx", np.linspace(-1, 1, 12), outfile.STRAIN, "εxx ✓"),
               Variable("X", np.arange(12) * 0.5, outfile.GLOBAL_COORDINATE, "X world"),
               Variable("sigma", [0, -1] * 6, outfile.CORRELATION, "Sigma"),
               Variable("x", np.arange(12) + 0.25, outfile.PIXEL_COORDINATE, "x pixel")], title="Ärea 😀"),
    grid(2, 3, ["u"], first=7),
]
IMAGE = image(AOIS, reference="ref_0001.tif", deformed="déf_0002.tif", metadata=b'{"aois":{"0":{"step_size":7}},"user_data":"AQID"}')


def loaded(name="fixture.out"):
    ds = TeskDataSet()
    ds.load_from_data(IMAGE, name)
    return ds


def test_an_image_written_from_the_layout_reads_back_field_by_field():
    ds = loaded()
    assert (ds.num_data(), ds.reference_image(), ds.deformed_image()) == (2, "ref_0001.tif", "déf_0002.tif")
    first = ds[0]
    assert (first.num_rows(), first.num_columns()) == (3, 4)
    assert [first.variable_description(i) for i in range(4)] == ["εxx ✓", "X world", "Sigma", "x pixel"]
    values = first.get_values(["X", "exx", "sigma", "x"])
    for v in AOIS[0].variables:
        np.testing.assert_array_equal(values[v.name], np.asarray(v.values, np.float32))
    np.testing.assert_array_equal(ds[1].get_values(["u"])["u"], 7 + np.arange(6, dtype=np.float32))


def test_bytes_out_file_and_hdf5_hold_the_same_image(tmp_path):
    ds = loaded()
    assert ds.export_raw() == IMAGE
    ds.save(str(tmp_path / "a.out"))
    assert (tmp_path / "a.out").read_bytes() == IMAGE
    ds.save(f"{tmp_path}/b.h5:out:7")
    with h5py.File(tmp_path / "b.h5", "r") as f:
        stored = f["out"]["7"]
        assert (stored.dtype, stored.shape) == (np.uint8, (len(IMAGE),))
        assert stored[()].tobytes() == IMAGE
        assert list(f) == ["out"] and list(f["out"]) == ["7"]
    for name in (str(tmp_path / "a.out"), f"{tmp_path}/b.h5:out:7"):
        again = TeskDataSet()
        again.load(name)
        assert again.export_raw() == IMAGE and again.file_name() == name


# Large enough that the HDF5 roads move it in many pieces: value blocks of
# 360 kB go straight between the entry and the variables, the small AOI and
# the fields around the blocks through the buffer.
LARGE = [grid(300, 300, ["a", "b", "c"], first=0.5), grid(2, 3, ["u"], first=7)] * 3


def test_hdf5_entries_in_many_pieces_are_what_h5py_stores_and_reads(tmp_path):
    ds = TeskDataSet()
    ds.load_from_data(image(LARGE), "large.out")
    raw = np.frombuffer(ds.export_raw(), np.uint8)
    ds.save(f"{tmp_path}/ours.h5:out:0")
    with h5py.File(tmp_path / "peer.h5", "w") as f:
        f.create_group("out").create_dataset("0", data=raw)
        f["out"].create_dataset("gzip", data=raw, chunks=(100_000,), compression="gzip")
    with h5py.File(tmp_path / "ours.h5", "r") as ours, h5py.File(tmp_path / "peer.h5", "r") as peer:
        stored, expected = ours["out"]["0"], peer["out"]["0"]
        np.testing.assert_array_equal(stored[()], raw)
        # The entry is laid out as h5py lays out the whole image given at once.
        assert stored.id.get_create_plist() == expected.id.get_create_plist()
        assert stored.id.get_type() == expected.id.get_type()
        assert (stored.shape, stored.maxshape, stored.chunks) == (expected.shape, expected.maxshape, None)
    for name in (f"{tmp_path}/ours.h5:out:0", f"{tmp_path}/peer.h5:out:0", f"{tmp_path}/peer.h5:out:gzip"):
        back = TeskDataSet()
        back.load(name)
        assert back.export_raw() == raw.tobytes() and back.file_name() == name


def test_failures_part_way_through_an_entry_change_nothing(monkeypatch, tmp_path):
    ds = TeskDataSet()
    ds.load_from_data(image(LARGE), "large.out")
    raw = ds.export_raw()
    with h5py.File(tmp_path / "x.h5", "w") as f:
        out = f.create_group("out")
        out.create_dataset("0", data=np.frombuffer(IMAGE, np.uint8))
        out.create_dataset("gzip", data=np.frombuffer(raw, np.uint8), chunks=(100_000,), compression="gzip")
        damaged = out["gzip"].id.get_chunk_info(3)
    with open(tmp_path / "x.h5", "r+b") as f:
        f.seek(damaged.byte_offset)
        f.write(b"\xff" * damaged.size)
    # A damaged compressed piece: h5py's error, the set as it was.
    with pytest.raises(OSError):
        ds.load(f"{tmp_path}/x.h5:out:gzip")
    assert ds.export_raw() == raw and ds.file_name() == "large.out"

    # A piece that cannot be written: that error, the old entry as it was and
    # no temporary entry left.
    monkeypatch.setattr(h5py.h5t, "NATIVE_UINT8", "no type")
    with pytest.raises(TypeError):
        ds.save(f"{tmp_path}/x.h5:out:0")
    monkeypatch.undo()
    with h5py.File(tmp_path / "x.h5", "r") as f:
        assert sorted(f["out"]) == ["0", "gzip"] and f["out"]["0"][()].tobytes() == IMAGE
    ds[0].set_value(0, 0, -1.0)  # usable again after the failed save


PEAK_OF_THE_HDF5_ROADS = """
import sys
from raruded.rorivo.rorivo import TeskDataSet

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key + ":"))

def peak_of(call):
    before = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the resident peak starts again from the current size
    call()
    return status("VmHWM") - before

name, size = sys.argv[1], int(sys.argv[2])
ds = TeskDataSet()
print(peak_of(lambda: ds.load(name)) / size, peak_of(lambda: ds.save(name + "-copy")) / size)
"""


def test_the_hdf5_roads_hold_no_second_image(tmp_path):
    raw = np.frombuffer(image([grid(2000, 2000, ["a", "b", "c"])]), np.uint8)
    with h5py.File(tmp_path / "big.h5", "w") as f:
        out = f.create_group("out")
        out.create_dataset("0", data=raw)
        # Uncompressed chunks go straight into the set, however large: a cache
        # of one chunk would hold a second image.
        out.create_dataset("one-chunk", data=raw, chunks=raw.shape)
        out.create_dataset("8MiB-chunks", data=raw, chunks=(8 << 20,), maxshape=(None,))
        # HDF5's own chunk cache would keep 8 MiB of chunks beside the set.
        out.create_dataset("chunked", data=raw, chunks=(256 << 10,), compression="gzip")
    peaks = {}
    for index in ("0", "one-chunk", "8MiB-chunks", "chunked"):
        done = run_python(PEAK_OF_THE_HDF5_ROADS, args=[f"{tmp_path}/big.h5:out:{index}", str(raw.size)])
        assert done.returncode == 0, done.stderr
        peaks[index] = [float(fraction) * raw.size for fraction in done.stdout.split()]
    load, save = peaks["0"]
    assert load < 1.1 * raw.size and save < 0.1 * raw.size, peaks
    assert peaks["one-chunk"][0] < 1.1 * raw.size and peaks["8MiB-chunks"][0] < 1.1 * raw.size, peaks
    assert peaks["chunked"][0] - load < 3 << 20, peaks  # one chunk, inflated and as stored


def bytes_read_by(call):
    """The bytes that `call` reads from files, as the kernel counts them."""
    def counted():
        with open("/proc/self/io") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
    before = counted()
    call()
    return counted() - before


def test_a_load_reads_each_chunk_of_an_entry_once(tmp_path):
    # A compressed chunk larger than HDF5's own chunk cache: every piece of a
    # load touching it would read it and inflate it whole once more.
    raw = np.frombuffer(image([grid(1200, 1000, ["a", "b"])]), np.uint8)
    with h5py.File(tmp_path / "x.h5", "w") as f:
        entry = f.create_group("out").create_dataset("0", data=raw, chunks=raw.shape, compression="gzip")
        stored = entry.id.get_storage_size()
        assert raw.size > entry.id.get_access_plist().get_chunk_cache()[1]
    name = f"{tmp_path}/x.h5:out:0"
    ds = TeskDataSet()
    for load in (lambda: ds.load(name), lambda: TeskDataSetReader(str(tmp_path / "x.h5"))[0]):
        assert bytes_read_by(load) < stored + (256 << 10)
    assert ds.export_raw() == raw.tobytes()


# An 8 MB image as other tools store it: grown from empty by a logger's
# appends (h5py then picks chunks of 1 KiB), in chunks a logger picks (8 MiB,
# larger than the image), in small chunks chosen by hand, in one chunk of
# 32 MiB, with each filter. key: (chunks, appended piece or None, creation
# options).
RECORDING = np.frombuffer(image([grid(1000, 1000, ["a"])]), np.uint8)
WRITTEN_BY_TOOLS = {
    "grown": (True, 100_000, {}),
    "grown-gzip": (True, 65_536, dict(compression="gzip", shuffle=True)),
    "grown-lzf": (True, 4096, dict(compression="lzf", fletcher32=True)),
    "grown-scaleoffset": (True, 65_536, dict(scaleoffset=0)),
    "grown-8MiB": ((8 << 20,), 1 << 20, {}),
    "1KiB": ((1024,), None, {}),
    "2KiB-gzip": ((2048,), None, dict(compression="gzip")),
    "32MiB": ((32 << 20,), None, dict(maxshape=(None,))),
}

# Loads an entry in a fresh child, then reads it through a reader.
LOAD_IN_A_CHILD = """
import sys, zlib
from raruded.rorivo.rorivo import TeskDataSet, TeskDataSetReader
data = TeskDataSet()
data.load(sys.argv[1])
print(growth())
print(zlib.crc32(data.export_raw()))
print(zlib.crc32(TeskDataSetReader(sys.argv[1].split(":out:")[0]).dataset(sys.argv[1]).export_raw()))
"""


def assert_read_as_h5py_reads_within_a_bound(path):
    """Each entry of `path`, loaded and read by a reader in a child under an
    address-space limit, is what h5py reads, and a load's peak stays under
    three times its size: the set, and the chunk a read holds, inflated and as
    stored, or the kilobytes that HDF5 holds for each small chunk one read
    touches."""
    with h5py.File(path, "r") as f:
        entries = {f"{path}:out:{key}": entry[()] for key, entry in f["out"].items()}
    for name, entry in entries.items():
        peak, crc, again, _ = run_bounded(LOAD_IN_A_CHILD, headroom=256 << 20, args=[name])
        assert int(crc) == int(again) == zlib.crc32(entry) and int(peak) < 3 * entry.size, (name, int(peak))


@pytest.mark.parametrize("libver", ["earliest", "latest"])
def test_entries_that_loggers_grow_and_small_chunks_read_within_a_bound(tmp_path, libver):
    path = tmp_path / "tools.h5"
    with h5py.File(path, "w", libver=libver) as f:
        out = f.create_group("out")
        for key, (chunks, piece, options) in WRITTEN_BY_TOOLS.items():
            if piece is None:
                out.create_dataset(key, data=RECORDING, chunks=chunks, **options)
                continue
            entry = out.create_dataset(key, shape=(0,), maxshape=(None,), dtype=np.uint8, chunks=chunks, **options)
            for start in range(0, RECORDING.size, piece):
                entry.resize((min(start + piece, RECORDING.size),))
                entry[start:] = RECORDING[start:start + piece]
        assert f["out"]["grown"].chunks == (1024,)
    assert_read_as_h5py_reads_within_a_bound(path)


@pytest.mark.skipif(shutil.which("h5repack") is None, reason="needs h5repack (Debian hdf5-tools)")
@pytest.mark.parametrize("options", [["-l", "CHUNK=1024"], ["-l", "CHUNK=1024", "-f", "GZIP=6"],
                                     ["-l", "CHUNK=2048", "-f", "SHUF", "-f", "GZIP=1", "-f", "FLET"],
                                     ["-f", "GZIP=6"]])
def test_entries_that_h5repack_writes_read_within_a_bound(tmp_path, options):
    with h5py.File(tmp_path / "saved.h5", "w") as f:
        f.create_group("out").create_dataset("0", data=RECORDING)
    subprocess.run(["h5repack", *options, str(tmp_path / "saved.h5"), str(tmp_path / "repacked.h5")], check=True)
    assert_read_as_h5py_reads_within_a_bound(tmp_path / "repacked.h5")


def test_hdf5_written_by_h5py_is_read(tmp_path):
    with h5py.File(tmp_path / "peer.h5", "w") as f:
        f.create_group("out").create_dataset("0", data=np.frombuffer(IMAGE, np.uint8))
        f.create_dataset("other", data=[1, 2, 3])
    ds = TeskDataSet()
    ds.load(f"{tmp_path}/peer.h5:out:0")
    assert ds.export_raw() == IMAGE


def test_a_subclass_that_loads_images_its_own_way_is_given_hdf5_images(tmp_path):
    class Recording(TeskDataSet):
        def load_from_data(self, buffer, file_name):
            self.seen = (buffer, file_name)
            super().load_from_data(buffer, file_name)

    name = f"{tmp_path}/s.h5:out:0"
    loaded().save(name)
    ds = Recording()
    ds.load(name)
    assert ds.seen == (IMAGE, name) and ds.export_raw() == IMAGE and ds.file_name() == name


def test_save_without_a_name_uses_the_loaded_one(tmp_path):
    name = str(tmp_path / "dir.h5") + ":out:k"
    loaded().save(name)
    ds = TeskDataSet()
    ds.load(name)
    ds[0].set_value(0, "X", 42.0)
    ds.save()
    ds.save(f"{tmp_path}/dir.h5:out:j")
    assert ds.file_name() == name  # save never changes it
    with h5py.File(tmp_path / "dir.h5", "r") as f:
        assert sorted(f["out"]) == ["j", "k"]
        assert f["out"]["k"][()].tobytes() == f["out"]["j"][()].tobytes() == ds.export_raw() != IMAGE

    plain = TeskDataSet()
    with pytest.raises(NameError, match="^A file name is required$"):
        plain.save()
    plain.set_file_name(str(tmp_path / "named.out"))
    plain.save()
    assert (tmp_path / "named.out").read_bytes() == TeskDataSet().export_raw()


@pytest.mark.parametrize("name, expected", [
    ("dir/f.h5:out:7", ["dir/f.h5", "7"]),
    ("f.h5:out:", ["f.h5", ""]),
    ("a.h5:out:b:out:c", None),
    ("a.H5:out:b", None),
    ("a.hdf5:out:b", None),
    ("a.h5", None),
    ("a.h5:in:b", None),
])
def test_hdf5_names(name, expected):
    assert TeskDataSet()._TeskDataSet__is_hdf5(name) == expected


@pytest.mark.parametrize("name", ["a.h5:out:b:out:c", "a.H5:out:b", "missing.out"])
def test_plain_names_that_cannot_be_read(tmp_path, name):
    ds = loaded()
    path = str(tmp_path / name)
    with pytest.raises(NameError) as caught:
        ds.load(path)
    assert str(caught.value) == f"Unable to find file: {path} or file is corrupted"
    assert ds.file_name() == "fixture.out"


def make_hdf5(path, layout):
    with h5py.File(path, "w") as f:
        for name, value in layout.items():
            if isinstance(value, dict):
                group = f.create_group(name)
                for member, data in value.items():
                    if isinstance(data, dict):
                        group.create_group(member)
                    else:
                        group.create_dataset(member, data=data)
            else:
                f.create_dataset(name, data=value)


@pytest.mark.parametrize("layout, index, message", [
    ({}, "0", " does not contain an 'out' group."),
    ({"other": {"0": [1]}}, "0", " does not contain an 'out' group."),
    ({"out": [1, 2]}, "0", " does not contain an 'out' group."),
    ({"out": {"1": [1]}}, "0", " does not contain 'out:0' dataset."),
    ({"out": {"0": {}}}, "0", " does not contain 'out:0' dataset."),
    ({"out": {"a": {}}}, "a/b", " does not contain 'out:a/b' dataset."),
    ({"out": {"0": [1]}}, "", " does not contain 'out:' dataset."),
])
def test_hdf5_members_that_are_not_there(tmp_path, layout, index, message):
    path = str(tmp_path / "m.h5")
    make_hdf5(path, layout)
    ds = loaded()
    with pytest.raises(ValueError) as caught:
        ds.load(f"{path}:out:{index}")
    assert str(caught.value) == path + message
    assert ds.file_name() == "fixture.out" and ds.export_raw() == IMAGE
    with h5py.File(path, "w"):
        pass  # the load closed the file


@pytest.mark.parametrize("make, saving", [
    (lambda p: None, False),  # save creates a missing file
    (lambda p: p.write_bytes(b"not hdf5"), True),
    (lambda p: p.mkdir(), True),
], ids=["missing", "not-hdf5", "directory"])
def test_hdf5_files_that_cannot_be_opened(tmp_path, make, saving):
    path = tmp_path / "x.h5"
    make(path)
    ds = loaded()
    calls = [lambda: ds.load(f"{path}:out:0")] + [lambda: ds.save(f"{path}:out:0")] * saving
    for call in calls:
        with pytest.raises(OSError) as caught:
            call()
        assert str(caught.value) == f"Cannot open {path}."
        assert isinstance(caught.value.__cause__, OSError)
    assert ds.file_name() == "fixture.out"


def test_load_opens_hdf5_read_only(tmp_path):
    name = f"{tmp_path}/r.h5:out:0"
    loaded().save(name)
    # HDF5 refuses a read-write open of a file this process holds open read-only.
    with h5py.File(tmp_path / "r.h5", "r"):
        ds = TeskDataSet()
        ds.load(name)
    assert ds.export_raw() == IMAGE


def test_only_open_failures_become_oserror(monkeypatch, tmp_path):
    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(h5py, "File", interrupted)
    for call in (lambda ds: ds.load(f"{tmp_path}/k.h5:out:0"), lambda ds: ds.save(f"{tmp_path}/k.h5:out:0")):
        with pytest.raises(KeyboardInterrupt):
            call(loaded())


@pytest.mark.parametrize("index", ["", ".", "a/b", "/a", "0\0x"])
def test_unreadable_hdf5_indexes_are_refused_before_the_file_is_touched(tmp_path, index):
    path = tmp_path / "i.h5"
    with pytest.raises(ValueError) as caught:
        loaded().save(f"{path}:out:{index}")
    assert str(caught.value) == (f"Invalid dataset index '{index}' in {path}:out:{index}: "
                                 "it must be a non-empty name without '/' or zero characters.")
    assert not path.exists()


def test_failed_hdf5_write_keeps_the_old_data_set(monkeypatch, tmp_path):
    name = f"{tmp_path}/w.h5:out:0"
    loaded().save(name)

    def failing(self, *args, **kwargs):
        raise OSError("disk full")

    monkeypatch.setattr(h5py.Group, "create_dataset", failing)
    changed = loaded()
    changed[0].set_value(0, 0, -1.0)
    with pytest.raises(OSError, match="disk full"):
        changed.save(name)
    monkeypatch.undo()
    with h5py.File(tmp_path / "w.h5", "r+") as f:  # closed after the failure
        assert list(f["out"]) == ["0"] and f["out"]["0"][()].tobytes() == IMAGE


def test_failed_move_removes_the_new_data_set(monkeypatch, tmp_path):
    name = f"{tmp_path}/m.h5:out:0"
    loaded().save(name)
    monkeypatch.setattr(h5py.Group, "move", lambda self, a, b: (_ for _ in ()).throw(RuntimeError("moved")))
    with pytest.raises(RuntimeError, match="moved"):
        TeskDataSet().save(name)
    monkeypatch.undo()
    with h5py.File(tmp_path / "m.h5", "r") as f:
        assert list(f["out"]) == []


@pytest.mark.parametrize("target", ["missing-dir/a.out", ".", ""])
def test_failed_plain_save_raises(tmp_path, target):
    name = str(tmp_path / target) if target else ""
    with pytest.raises(OSError) as caught:
        loaded().save(name)
    assert str(caught.value) == "Unable to save file: " + name


# A set just past what a data file holds: an AOI of 4096 x 4096 points with
# 32 variables, 31 of them added. Its size is that of the same set on an AOI
# of one point, counted by export_raw, and 4 bytes for each further point of
# each variable. Each road of storing it is tried in turn.
STORE_A_SET_TOO_LARGE = """
import os
import numpy as np
from outfile import Aoi, Variable, image
from raruded.rorivo.rorivo import TeskDataSet

def with_variables(rows, columns):
    data = TeskDataSet()
    data.load_from_data(image([Aoi(rows, columns, [Variable("u", np.zeros(rows * columns, np.float32))])]), None)
    for k in range(31):
        data.add_variable(f"v{k:02d}", "")
    return data

print(len(with_variables(1, 1).export_raw()) + 32 * 4 * (4096 * 4096 - 1))
data = with_variables(4096, 4096)
for store in (lambda: data.save(sys.argv[1] + "/big.out"), lambda: data.save(sys.argv[1] + "/big.h5:out:0"),
              data.export_raw):
    try:
        store()
    except Exception as error:
        print(type(error).__name__, error)
print(os.listdir(sys.argv[1]))
"""


def test_a_set_too_large_for_a_data_file_is_refused_saying_so(tmp_path):
    size, out_file, entry, raw, left = run_bounded(STORE_A_SET_TOO_LARGE, 5 << 29, args=[str(tmp_path)])[:5]
    assert int(size) > 2 ** 31 - 1
    problem = f"Data set too large for a data file: {size} bytes"
    assert out_file == f"OSError Unable to save file: {tmp_path}/big.out: {problem}"
    assert entry == raw == f"ValueError Unable to encode the data set. {problem}"
    assert left == "[]"


SAVE_UNDER_A_FILE_SIZE_LIMIT = """
import resource, signal, sys
from raruded.rorivo.rorivo import TeskDataSet
ds = TeskDataSet()
ds.load_from_data(sys.stdin.buffer.read(), "fixture.out")
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (64, resource.RLIM_INFINITY))
try:
    ds.save(sys.argv[1])
except OSError as error:
    print(error)
"""


def test_failed_plain_save_keeps_the_old_file(tmp_path):
    # A file size limit below the image's size makes the write fail part way,
    # as a full disk would; it is set in a child process, which then saves.
    assert len(IMAGE) > 64
    path = tmp_path / "a.out"
    path.write_bytes(b"old contents")
    done = run_python(SAVE_UNDER_A_FILE_SIZE_LIMIT, args=[str(path)], input=IMAGE, text=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode() == f"Unable to save file: {path}\n"
    assert path.read_bytes() == b"old contents" and os.listdir(tmp_path) == [path.name]


def test_save_replaces_an_existing_out_file_whole(tmp_path):
    path = tmp_path / "a.out"
    path.write_bytes(b"x" * 100_000)
    loaded().save(str(path))
    assert path.read_bytes() == IMAGE
    assert os.listdir(tmp_path) == ["a.out"]


@pytest.mark.parametrize("bad", [IMAGE[:-200], IMAGE[:100], b"ABCD" + IMAGE[4:], b"", IMAGE[:4]],
                         ids=["in-values", "in-header", "magic", "empty", "magic-only"])
def test_failed_loads_leave_the_set_and_its_name_alone(tmp_path, bad):
    good = tmp_path / "good.out"
    good.write_bytes(IMAGE)
    broken = tmp_path / "broken.out"
    broken.write_bytes(bad)
    with h5py.File(tmp_path / "b.h5", "w") as f:
        f.create_group("out").create_dataset("0", data=np.frombuffer(bad, np.uint8))
    ds = TeskDataSet()
    ds.load(str(good))
    view = ds[0]
    for call, error in ((lambda: ds.load(str(broken)), NameError),
                        (lambda: ds.load(f"{tmp_path}/b.h5:out:0"), ValueError),
                        (lambda: ds.load_from_data(bad, "other"), ValueError)):
        with pytest.raises(error):
            call()
        assert ds.file_name() == str(good) and ds.export_raw() == IMAGE
        assert view.value(0, 1) == 0.0  # views stay valid: nothing was replaced
    ds.save()
    assert good.read_bytes() == IMAGE


def test_load_from_data_messages():
    ds = loaded()
    with pytest.raises(ValueError) as caught:
        ds.load_from_data(b"\xa2ZOL1.00", "x")
    assert str(caught.value) == "Unable to decode memory buffer"
    ds.load_from_data(TeskDataSet().export_raw(), None)
    assert ds.file_name() is None and ds.num_data() == 0


class Bytes(bytes):
    pass


@pytest.mark.parametrize("call, error, message", [
    (lambda ds: ds.load_from_data(bytearray(IMAGE), "a"), TypeError,
     "Argument 'buffer' has incorrect type (expected bytes, got bytearray)"),
    (lambda ds: ds.load_from_data(Bytes(IMAGE), "a"), TypeError,
     "Argument 'buffer' has incorrect type (expected bytes, got Bytes)"),
    (lambda ds: ds.load_from_data(IMAGE, 1), TypeError,
     "Argument 'file_name' has incorrect type (expected str, got int)"),
    (lambda ds: ds.load_from_data(None, "a"), TypeError, "expected bytes, NoneType found"),
    (lambda ds: ds.load(None), AttributeError, "'NoneType' object has no attribute 'split'"),
    (lambda ds: ds.load(b"a.out"), TypeError, "Argument 'file_name' has incorrect type (expected str, got bytes)"),
    (lambda ds: ds.save(1), TypeError, "Argument 'file_name' has incorrect type (expected str, got int)"),
    (lambda ds: ds.load("\udcff.out"), UnicodeEncodeError, None),
    (lambda ds: ds.load(), TypeError, "load() takes exactly 1 positional argument (0 given)"),
    (lambda ds: ds.save("a", "b"), TypeError, "save() takes at most 1 positional argument (2 given)"),
    (lambda ds: ds.export_raw(1), TypeError, "export_raw() takes exactly 0 positional arguments (1 given)"),
])
def test_argument_errors_change_nothing(call, error, message):
    ds = loaded()
    with pytest.raises(error) as caught:
        call(ds)
    assert message is None or str(caught.value) == message
    assert ds.file_name() == "fixture.out" and ds.export_raw() == IMAGE


@pytest.mark.parametrize("name, error, message", [
    ("a\0b.out", NameError, "Unable to find file: {} or file is corrupted"),
    ("a\0b.h5:out:0", OSError, "Cannot open {}."),
])
def test_names_with_a_zero_character_reach_no_other_file(tmp_path, name, error, message):
    # The file systems' names end at a zero character, so "a" would be used.
    (tmp_path / "a").write_bytes(IMAGE)
    path = str(tmp_path / name)
    file = path.split(":out:")[0]
    ds = TeskDataSet()
    with pytest.raises(error) as caught:
        ds.load(path)
    assert str(caught.value) == message.format(file) and ds.num_data() == 0
    with pytest.raises(OSError) as caught:
        loaded().save(path)
    assert str(caught.value) == (message if error is OSError else "Unable to save file: {}").format(file)
    assert (tmp_path / "a").read_bytes() == IMAGE and os.listdir(tmp_path) == ["a"]


@pytest.mark.parametrize("file_name, entry", [("x.h5", "{path}:out:<index>"),
                                              ("x.hdf5", "path/to/file.h5:out:<index>")])
def test_a_plain_save_never_replaces_an_hdf5_file(tmp_path, file_name, entry):
    path = tmp_path / file_name
    with h5py.File(path, "w") as f:
        out = f.create_group("out")
        for index in ("1", "2"):
            out.create_dataset(index, data=np.frombuffer(IMAGE, np.uint8))
    before = path.read_bytes()
    with pytest.raises(OSError) as caught:
        loaded().save(str(path))
    assert str(caught.value) == (f"Unable to save file: {path} is an HDF5 file; to store the data set in it, "
                                 f"name an entry of it as '{entry.format(path=path)}'")
    assert path.read_bytes() == before and os.listdir(tmp_path) == [file_name]
    with h5py.File(path, "r") as f:
        assert sorted(f["out"]) == ["1", "2"] and f["out"]["2"][()].tobytes() == IMAGE
