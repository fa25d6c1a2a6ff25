"""Hostile and leftover files on the data-set roads: killed saves, FIFOs, HDF5
entries that declare more than they hold, grids without values and deeply
nested metadata. Each case that could hang or grow without bound runs in a
child process with an alarm and a memory limit."""
import os
import signal
import time

import h5py
import numpy as np
import pytest

import outfile
from child import assert_nothing_left_beside, run_bounded, start_python
from outfile import Aoi, grid, image
from raruded.rorivo.rorivo import TeskDataSet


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
    assert path.stat().st_size < 10_000
    lines = run_bounded(f"""
        from raruded.rorivo.rorivo import TeskDataSet
        for index in ["beyond-the-limit", "unwritten", "float64", "two-dimensional"]:
            try:
                TeskDataSet().load("{path}:out:" + index)
            except ValueError as error:
                print(error)
        TeskDataSet().load("{path}:out:good")
        print(growth() < 64 << 20)
        """)
    assert lines[:5] == [f"{path} does not contain 'out:{index}' dataset."
                         for index in ["beyond-the-limit", "unwritten", "float64", "two-dimensional"]] + ["True"]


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
