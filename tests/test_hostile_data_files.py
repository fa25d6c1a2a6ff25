"""Hostile and leftover files on the data-set roads: killed saves, FIFOs, HDF5
entries that declare more than they hold, grids without values and deeply
nested metadata. Each case that could hang or grow without bound runs in a
child process with an alarm and a memory limit."""
import base64
import os
import shlex
import shutil
import signal
import subprocess
import time
import zlib

import h5py
import numpy as np
import pytest

import outfile
from child import assert_nothing_left_beside, run_bounded, start_python
from outfile import Aoi, Variable, grid, image
from raruded.rorivo.rorivo import TeskDataSet, TeskDataSetReader


def test_a_stale_temporary_name_does_not_block_a_save(tmp_path):
    # The names an earlier writer used, one per counter, left by killed saves.
    for counter in range(3):
        (tmp_path / f"t.out.tmp.{os.getpid()}.{counter}").write_bytes(b"stale")
    TeskDataSet().save(str(tmp_path / "t.out"))
    assert (tmp_path / "t.out").read_bytes() == TeskDataSet().export_raw()


SAVE_FOREVER = """
import sys
from outfile import data_set, grid
ds = data_set([grid(1000, 1000, ["a", "b", "c", "d"])])
ds.save(sys.argv[1])
print("saved", flush=True)
while True:
    ds.save(sys.argv[1])
"""


def test_a_killed_save_leaves_no_file_beside_the_target(tmp_path):
    target = tmp_path / "t.out"
    saving = start_python(SAVE_FOREVER, target)
    try:
        assert saving.stdout.readline() == b"saved\n"
        size = target.stat().st_size
        time.sleep(0.3)  # the child spends nearly all its time inside a save
        saving.send_signal(signal.SIGKILL)
        assert saving.wait(60) == -signal.SIGKILL
    finally:
        saving.kill()
    assert_nothing_left_beside(target)
    ds = TeskDataSet()
    ds.load(str(target))
    assert ds.matrix_size() == 1_000_000 and target.stat().st_size == size


def test_fifos_are_refused_without_waiting_for_a_writer(tmp_path):
    os.mkfifo(tmp_path / "f.out")
    os.mkfifo(tmp_path / "f.h5")
    lines = run_bounded(f"""
        from raruded.rorivo.rorivo import TeskDataSet
        for name in ["{tmp_path}/f.out", "{tmp_path}/f.h5:out:1"]:
            try:
                TeskDataSet().load(name)
            except (NameError, OSError) as error:
                print(type(error).__name__, error)
        """)
    assert lines[:2] == [f"NameError Unable to find file: {tmp_path}/f.out or file is corrupted",
                         f"OSError Cannot open {tmp_path}/f.h5."]


def test_hdf5_entries_are_checked_before_they_are_read(tmp_path):
    path = tmp_path / "bomb.h5"
    with h5py.File(path, "w") as f:
        out = f.create_group("out")
        out.create_dataset("beyond-the-limit", shape=(2_500_000_000,), dtype=np.uint8)  # declared, never written
        out.create_dataset("unwritten", shape=(1_000_000_000,), dtype=np.uint8)
        out.create_dataset("float64", shape=(400_000_000,), dtype=np.float64)
        out.create_dataset("two-dimensional", data=np.zeros((2, 44), np.uint8))
        out.create_dataset("good", data=np.frombuffer(TeskDataSet().export_raw(), np.uint8))
        # A genuine image of 2000 x 2000 zeros of which only the chunks that
        # are not all zeros are stored: the rest would read as fill values.
        zeros = np.frombuffer(image([Aoi(2000, 2000, [Variable("u", np.zeros(4_000_000, np.float32))])]), np.uint8)
        sparse = out.create_dataset("sparse", shape=zeros.shape, dtype=np.uint8, chunks=(1 << 20,), compression="gzip")
        for start in range(0, len(zeros), 1 << 20):
            if zeros[start:start + (1 << 20)].any():
                sparse[start:start + (1 << 20)] = zeros[start:start + (1 << 20)]
    assert path.stat().st_size < 20_000
    refused = ["beyond-the-limit", "unwritten", "float64", "two-dimensional", "sparse"]
    lines = run_bounded(f"""
        from raruded.rorivo.rorivo import TeskDataSet
        for index in {refused!r}:
            try:
                TeskDataSet().load("{path}:out:" + index)
            except ValueError as error:
                print(error)
        TeskDataSet().load("{path}:out:good")
        print(growth() < 64 << 20)
        """)
    assert lines[:6] == [f"{path} does not contain 'out:{index}' dataset." for index in refused] + ["True"]


def chunk_refusal(path, key, data, chunk, bound):
    """The message of a load of entry `key` of `path`, `data` in chunks of
    `chunk` bytes, refused for more chunks than `bound` = ("chunks", most) or
    for compressed chunks larger than `bound` = ("bytes", largest)."""
    size, repacked = data.size, min(data.size, 1 << 16)
    if bound[0] == "chunks":
        why = (f"is stored in {-(-size // chunk)} chunks of {chunk} bytes; an entry of {size} bytes may have at most "
               f"{bound[1]} (one per 512 bytes, or 1024), as HDF5 spends time and memory on every chunk it reads.")
    else:
        why = (f"is stored in chunks of {chunk} bytes; an entry of {size} bytes may have chunks of at most "
               f"{bound[1]} bytes (its size, or 4194304), as HDF5 reads and inflates a chunk whole.")
    repack = f"Repack it in chunks of {repacked} bytes"
    # h5repack cannot name an entry whose name holds a comma.
    command = "." if "," in key else f", such as with: h5repack -l /out/{key}:CHUNK={repacked} IN.h5 OUT.h5"
    return f"{path}:out:{key} {why} {repack}{command}"


# A small and a large image; key: (image, chunk size or h5py's own choice,
# compression, the bound it exceeds or None). HDF5 spends kilobytes and
# microseconds on each chunk a read touches: the small image in 1-byte chunks
# took 170 MB to read in one piece, and an image of 50 MB would take minutes.
# And it inflates a compressed chunk whole: the small image in a chunk of
# 256 MiB, stored in 260 kB, took 270 MB. An uncompressed chunk costs a read
# no more than the bytes of the entry it holds, which the file stores.
SMALL = np.frombuffer(image([grid(50, 60, ["u"])]), np.uint8)
LARGE = np.frombuffer(image([grid(1100, 1000, ["u"])]), np.uint8)
CHUNKED_ENTRIES = {
    "bytes": (SMALL, 1, "gzip", ("chunks", 1024)),
    "bytes,comma": (SMALL, 1, None, ("chunks", 1024)),
    "1052-chunks": (SMALL, SMALL.size // 1025, None, ("chunks", 1024)),
    "1009-chunks": (SMALL, -(-SMALL.size // 1024), None, None),
    "511B": (LARGE, 511, "gzip", ("chunks", -(-LARGE.size // 512))),
    "512B": (LARGE, 512, "gzip", None),
    "256MiB": (SMALL, 256 << 20, "gzip", ("bytes", 4 << 20)),
    "4MiB+1-gzip": (SMALL, (4 << 20) + 1, "gzip", ("bytes", 4 << 20)),
    "4MiB+1": (SMALL, (4 << 20) + 1, None, None),
    "4MiB": (SMALL, 4 << 20, "gzip", None),
    "its-size+1": (LARGE, LARGE.size + 1, "gzip", ("bytes", LARGE.size)),
    "its-size": (LARGE, LARGE.size, "gzip", None),
    "h5py-gzip": (LARGE, True, "gzip", None),
    "h5py": (SMALL, True, None, None),
}


def create_chunked(group, key, name=None):
    """The entry `key` of CHUNKED_ENTRIES in `group`, named `name` or `key`;
    a chunk larger than the image as writers allow it, for an entry that may
    grow."""
    data, chunk, compression, _ = CHUNKED_ENTRIES[key]
    larger = chunk is not True and chunk > data.size
    group.create_dataset(name or key, data=data, chunks=chunk if chunk is True else (chunk,),
                         compression=compression, maxshape=(None,) if larger else None)


def test_entries_whose_chunks_cost_a_read_too_much_are_refused_naming_their_chunks(tmp_path):
    path = tmp_path / "chunks.h5"
    with h5py.File(path, "w") as f:
        out = f.create_group("out")
        for key in CHUNKED_ENTRIES:
            create_chunked(out, key)
    lines = run_bounded(f"""
        import zlib
        from raruded.rorivo.rorivo import TeskDataSet, TeskDataSetReader

        def loaded(name):
            data = TeskDataSet()
            data.load(name)
            return data

        reader = TeskDataSetReader("{path}")
        for k, name in enumerate(reader.get_dataset_list()):
            for load in (lambda: loaded(name), lambda: reader[k]):
                try:
                    print(zlib.crc32(load().export_raw()))
                except ValueError as error:
                    print(error)
        print(growth() < 64 << 20)
        """, headroom=256 << 20)
    expected = []
    for key in sorted(CHUNKED_ENTRIES):
        data, chunk, _, bound = CHUNKED_ENTRIES[key]
        expected += [str(zlib.crc32(data)) if bound is None else
                     chunk_refusal(path, key, data, chunk, bound)] * 2
    assert lines[:-2] == expected and lines[-2:] == ["True", ""]


@pytest.mark.skipif(shutil.which("h5repack") is None, reason="needs h5repack (Debian hdf5-tools)")
@pytest.mark.parametrize("key", ["bytes", "511B", "256MiB"])
def test_the_repacking_a_refusal_suggests_mends_its_entry_alone(tmp_path, key):
    # Neighbours that the bounds accept, of which a repacking of every entry
    # in the refused one's chunks would cut the large one in too many.
    refused, repacked = tmp_path / "refused.h5", tmp_path / "repacked.h5"
    name = f"{key} step"  # a name the shell would split
    neighbours = {"large": dict(data=LARGE, chunks=(1 << 20,), compression="gzip", shuffle=True),
                  "contiguous": dict(data=SMALL), "own-chunks": dict(data=SMALL, chunks=True)}
    with h5py.File(refused, "w") as f:
        out = f.create_group("out")
        create_chunked(out, key, name)
        for neighbour, options in neighbours.items():
            out.create_dataset(neighbour, **options)
    message, _ = run_bounded(f"""
        from raruded.rorivo.rorivo import TeskDataSet
        try:
            TeskDataSet().load("{refused}:out:{name}")
        except ValueError as error:
            print(error)
        """, headroom=256 << 20)
    command = shlex.split(message.split("such as with: ")[1])
    assert command[0] == "h5repack" and command[-2:] == ["IN.h5", "OUT.h5"], message
    subprocess.run(command[:-2] + [str(refused), str(repacked)], check=True, timeout=600)
    with h5py.File(refused, "r") as before, h5py.File(repacked, "r") as after:
        layouts = [{k: (e.chunks, e.compression, e.shuffle) for k, e in f["out"].items() if k != name}
                   for f in (before, after)]
        assert layouts[0] == layouts[1]
    for index, data in [(name, CHUNKED_ENTRIES[key][0]), ("large", LARGE), ("contiguous", SMALL),
                        ("own-chunks", SMALL)]:
        back = TeskDataSet()
        back.load(f"{repacked}:out:{index}")
        assert back.export_raw() == data.tobytes()


def test_entries_in_h5py_own_chunks_pass_the_chunk_check_at_every_size(tmp_path):
    # No image, so an entry that passes the checks fails only in decoding.
    sizes = [1, 5000, 12_289, 100_000, 3_000_000, 20_000_000]
    with h5py.File(tmp_path / "own.h5", "w") as f:
        out = f.create_group("out")
        for size in sizes:
            out.create_dataset(str(size), data=np.zeros(size, np.uint8), chunks=True, compression="gzip")
    for size in sizes:
        with pytest.raises(ValueError, match="^Unable to decode memory buffer$"):
            TeskDataSet().load(f"{tmp_path}/own.h5:out:{size}")


def test_entries_held_outside_the_file_are_refused_without_waiting(tmp_path):
    pipe, raw = tmp_path / "pipe.h5", tmp_path / "raw"
    os.mkfifo(pipe)
    os.mkfifo(raw)
    path, outside = tmp_path / "links.h5", tmp_path / "outside.h5"
    with h5py.File(path, "w") as f:
        out = f.create_group("out")
        out["linked"] = h5py.ExternalLink(str(pipe), "/out/0")
        out.create_dataset("external", shape=(1000,), dtype=np.uint8, external=[(str(raw), 0, 1000)])
        layout = h5py.VirtualLayout(shape=(1000,), dtype=np.uint8)
        layout[:] = h5py.VirtualSource(str(pipe), "/out/0", shape=(1000,))
        out.create_virtual_dataset("virtual", layout)
    with h5py.File(outside, "w") as f:
        f["out"] = h5py.ExternalLink(str(pipe), "/out")
    lines = run_bounded(f"""
        from raruded.rorivo.rorivo import TeskDataSet, TeskDataSetReader
        reader = TeskDataSetReader("{path}")
        for name in reader.get_dataset_list():
            for load in (lambda: TeskDataSet().load(name), lambda: reader.dataset(name)):
                try:
                    load()
                except ValueError as error:
                    print(error)
        for load in (lambda: TeskDataSet().load("{outside}:out:0"), lambda: TeskDataSetReader("{outside}")):
            try:
                load()
            except ValueError as error:
                print(error)
        """)
    assert lines[:8] == [f"{path} does not contain 'out:{index}' dataset."
                         for index in ("external", "linked", "virtual") for _ in range(2)] + \
        [f"{outside} does not contain an 'out' group."] * 2


def test_a_failed_hdf5_load_leaves_the_set_and_its_views_as_they_were(tmp_path):
    # Metadata of 3 MB in gzip chunks of 100 kB, one chunk inside it damaged.
    metadata = b'{"user_data":"' + base64.b64encode(np.random.default_rng(3).bytes(2_200_000)) + b'"}'
    path = tmp_path / "x.h5"
    with h5py.File(path, "w") as f:
        entry = f.create_group("out").create_dataset(
            "0", data=np.frombuffer(image([grid(2, 3, ["u"])], metadata=metadata), np.uint8), chunks=(100_000,),
            compression="gzip")
        damaged = entry.id.get_chunk_info(entry.id.get_num_chunks() - 2)
    with open(path, "r+b") as f:
        f.seek(damaged.byte_offset)
        f.write(b"\xff" * damaged.size)
    lines = run_bounded(f"""
        from outfile import data_set, grid
        ds = data_set([grid(3, 4, ["a"])], "old.out")
        view = ds[0]
        try:
            ds.load("{path}:out:0")
        except OSError as error:
            print(error)
        print(ds.file_name(), ds.num_data(), ds[0].num_rows(), view.num_rows(), view.value(1, 0))
        """)
    assert lines[:2] == [f"Cannot read {path}:out:0.", "old.out 1 3 3 1.0"]


def test_a_full_disk_fails_an_hdf5_save_and_keeps_the_file(tmp_path):
    path = tmp_path / "t.h5"
    lines = run_bounded(f"""
        import os, resource, signal
        from outfile import data_set, grid
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        ds = data_set([grid(500, 500, ["a", "b", "c", "d"])])
        ds.save("{path}:out:0")
        resource.setrlimit(resource.RLIMIT_FSIZE, (os.path.getsize("{path}") + 4096, resource.RLIM_INFINITY))
        try:
            ds.save("{path}:out:1")
        except OSError as error:
            print(error)
        ds[0].set_value(0, 0, -1.0)
        print(ds[0].value(0, 0))
        """)
    assert lines[:2] == [f"Unable to save file: {path}:out:1", "-1.0"]
    with h5py.File(path, "r") as f:
        assert list(f["out"]) == ["0"]
    back = TeskDataSet()
    back.load(f"{path}:out:0")
    assert back.matrix_size() == 250_000


def test_a_grid_without_values_that_no_variable_could_fill_is_refused(tmp_path):
    # 72 bytes: one AOI of 1 x (2^31 - 1) points, no variables, its lone
    # variable start tag and no metadata. Every variable added to it would
    # take 8 GiB.
    u32 = outfile.u32
    data = (outfile.MAGIC + outfile.VERSION + u32(outfile.AOI_COUNT) + u32(1) + u32(outfile.REFERENCE) +
            u32(0xFFFFFFFF) + u32(outfile.DEFORMED) + u32(0xFFFFFFFF) +
            b"".join(map(u32, [outfile.AOI_START, outfile.DATA_TYPE, 0xA0110002, outfile.VARIABLE_COUNT, 0,
                               outfile.ROWS, 1, outfile.COLUMNS, 2**31 - 1, outfile.VARIABLE_START])))
    assert len(data) == 72
    (tmp_path / "wide.out").write_bytes(data)
    lines = run_bounded(f"""
        from raruded.rorivo.rorivo import TeskDataSet
        ds = TeskDataSet()
        for load in (lambda: ds.load_from_data({data!r}, "wide"), lambda: ds.load("{tmp_path}/wide.out")):
            try:
                load()
            except (ValueError, NameError) as error:
                print(type(error).__name__)
        print(ds.num_data())
        """)
    assert lines[:3] == ["ValueError", "NameError", "0"]


def test_deeply_nested_metadata_drops_only_the_metadata(tmp_path):
    (tmp_path / "deep.out").write_bytes(image([grid(2, 3, ["u"])], metadata=b"[" * 5_000_000))
    lines = run_bounded(f"""
        from raruded.rorivo.rorivo import TeskDataSet
        ds = TeskDataSet()
        ds.load("{tmp_path}/deep.out")
        print(ds.num_data(), ds.get_values(["u"])["u"].tolist())
        print(growth() < 48 << 20)
        """)
    assert lines[:2] == ["1 [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]", "True"]
