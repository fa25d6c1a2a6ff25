"""AOI views used after their set is dropped or loaded anew. Each case runs in a
child interpreter, so reading freed memory shows as a failed test, not a
crashed test run. The children run with Python's debug allocator hooks and
glibc's malloc perturbation, which fill freed blocks with junk."""
import textwrap

import pytest

from child import run_to_the_end

PRELUDE = """
import gc
import h5py
import numpy as np
from outfile import data_set, grid
from raruded.rorivo.rorivo import TeskData, TeskDataSet

def make(first=0.0):
    return data_set([grid(300, 300, ["X", "Y"], first=first), grid(2, 2, ["X", "Y"], first=first)], name="a.out")

def stale(call):
    try:
        call()
    except ValueError as error:
        assert str(error) == "This TeskData view is out of date: its TeskDataSet has been loaded again.", error
        return
    raise AssertionError("a stale view was used")
"""


def run_child(body):
    run_to_the_end(PRELUDE + textwrap.dedent(body), environment={"PYTHONMALLOC": "debug", "MALLOC_PERTURB_": "165"})


@pytest.mark.parametrize("get", ["ds.data(0)", "ds[0]", "list(ds)[0]", "next(iter(ds))"])
def test_a_view_keeps_its_set_alive(get):
    run_child(f"""
        ds = make()
        view = {get}
        del ds
        gc.collect()
        make(first=5.0)  # reuses freed memory, if any was freed
        assert view.value(89999, 1) == 100 + 89999
        view.set_value(0, "X", 3.0)
        assert view.get_values(["X"])["X"][0] == 3.0
        copy = view.copy()
        del view
        gc.collect()
        assert copy.value(0, 0) == 3.0
        """)


RELOADS = {
    "load_from_data": "ds.load_from_data(make(first=5.0).export_raw(), 'b.out')",
    "load out": "ds.load(out_name)",
    "load hdf5": "ds.load(h5_name)",
}


@pytest.mark.parametrize("reload", RELOADS.values(), ids=RELOADS.keys())
def test_views_from_before_a_load_refuse_to_run(tmp_path, reload):
    run_child(f"""
        out_name, h5_name = {str(tmp_path / "b.out")!r}, {str(tmp_path / "b.h5") + ":out:0"!r}
        make(first=5.0).save(out_name)
        make(first=5.0).save(h5_name)
        ds = make()
        views = [ds.data(0), ds[1], *ds]
        {reload}
        make()  # reuses the freed AOIs' memory, if a view still pointed there
        for view in views:
            for call in (view.num_rows, view.copy, lambda: view.value(0, 0), lambda: view.set_value(0, 0, 1.0),
                         lambda: view.get_values(["X"]), lambda: view.set_values(0, [0.0] * 4),
                         lambda: view.find_minimum(0), view.clear, lambda: TeskData(view),
                         lambda: view.at_global_xy(0, 0, []), lambda: view.lookup_variables(0, 0, []),
                         view._TeskData__check_thisptr):
                stale(call)
        fresh = ds.data(0)
        assert fresh.value(0, 0) == 5.0 and fresh.num_rows() == 300
        """)


def test_failed_loads_keep_views_valid():
    run_child("""
        ds = make()
        view = ds[0]
        for bad in (b"", ds.export_raw()[:-100_000]):
            try:
                ds.load_from_data(bad, "x")
            except ValueError:
                pass
        try:
            ds.load("/nonexistent/x.out")
        except NameError:
            pass
        assert view.value(1, 0) == 1.0
        """)



# Arguments whose Python code loads the set anew in the middle of a call: the
# call must not go on with the AOIs the load freed.
RELOADING_ARGUMENTS = """
from raruded.rorivo import rorivo

class Reload:
    def __init__(self, result=None):
        self.result = result
    def __call__(self, *args):
        ds.load_from_data(data_set([grid(1, 1, ["X"])]).export_raw(), "b.out")
        return self.result
class Index:
    def __int__(self):
        return Reload(1)()
class Column:
    def __iter__(self):
        return iter(Reload([1.0] * 90004)())
class Names:
    def __len__(self):
        return 1
    def __iter__(self):
        return iter(Reload(["X"])())
class Name:
    def encode(self, codec):
        return Reload(b"X")()
class Text(str):
    def encode(self, codec):
        return Reload(b"X")()
class Type:
    @property
    def value(self):
        return Reload(1)()

def fails(error, call):
    try:
        call()
    except error:
        return
    raise AssertionError("no " + error.__name__)

ds = make()
view = ds[0]
"""

RELOADING_CALLS = {
    "set_value": "stale(lambda: view.set_value(89999, Index(), 5.0))",
    "TeskData.set_values": "stale(lambda: view.set_values(Index(), [1.0] * 90000))",
    "TeskData.get_values": "stale(lambda: view.get_values(Names()))",
    "find_minimum": "stale(lambda: view.find_minimum(Text('X')))",
    "lookup_variables": "stale(lambda: view.lookup_variables(1, 1, [Name()]))",
    "TeskDataSet.set_values": "fails(IndexError, lambda: ds.set_values({'X': Column()}))",
    "TeskDataSet.get_values": "assert len(ds.get_values(Names())) == 1",
    "add_variable": "fails(IndexError, lambda: ds.add_variable('A', 'a', Type(), [1.0] * 90004))",
    "variables_types": "rorivo.TeskDataVariableType = Reload()\nassert ds.variables_types() == [None] * 3",
}


@pytest.mark.parametrize("call", RELOADING_CALLS.values(), ids=RELOADING_CALLS.keys())
def test_arguments_that_load_the_set_anew_do_not_reach_freed_aois(call):
    run_child(RELOADING_ARGUMENTS + call)


def test_other_threads_keep_off_a_set_while_an_hdf5_load_or_save_streams_it(tmp_path):
    # The entry's reads and writes let other threads run while the codec works
    # on the set: a load there would free the AOIs being written out.
    run_child(f"""
        import sys
        import threading

        sys.setswitchinterval(1e-6)
        ds = data_set([grid(1000, 1000, ["a", "b", "c"])], name="a.out")
        image = ds.export_raw()
        ours, theirs = [{str(tmp_path)!r} + f"/{{n}}.h5:out:0" for n in ("ours", "theirs")]
        ds.save(ours)
        ds.save(theirs)
        refusals = []
        running = threading.Event()

        def attempt(call):
            try:
                call()
            except (RuntimeError, ValueError) as error:
                refusals.append(str(error))

        def meddle():
            while running.is_set():
                for call in (lambda: ds.load_from_data(image, "a.out"), lambda: ds[0].value(0, 0), ds.num_data,
                             lambda: ds.save(theirs), lambda: ds.load(theirs)):
                    attempt(call)

        running.set()
        meddler = threading.Thread(target=meddle)
        meddler.start()
        try:
            for _ in range(20):
                attempt(lambda: ds.save(ours))
                attempt(lambda: ds.load(ours))
        finally:
            running.clear()
            meddler.join()
        for name in (ours, theirs):
            with h5py.File(name.split(":out:")[0], "r") as f:
                assert f["out"]["0"][()].tobytes() == image
        assert ds.export_raw() == image
        busy = "This TeskDataSet is being loaded from or saved to an HDF5 file; it can be used again once that has returned."
        assert set(refusals) == {{busy}}, set(refusals)
        """)
