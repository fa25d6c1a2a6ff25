"""Where the values of data sets and the working memory of the analyses lie:
a large data set in huge pages, a small one without padding, and memory that
a series of loads or a repeated analysis gives back and asks for again reused
rather than faulted in afresh. Each case runs in a child interpreter of its
own, which counts its own minor page faults: they say what time cannot."""
import textwrap

import h5py
import numpy as np
import pytest

from child import run_python
from outfile import CORRELATION, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, STRAIN, Aoi, Variable, grid, image

PRELUDE = """
import resource
import numpy as np
from raruded.rorivo.rorivo import TeskDataSet

def faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt

def status(key, name="/proc/self/status"):
    with open(name) as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key + ":"))
"""

# Faulted in 4 KiB at a time, the values of the large data set below take
# some 3500 faults, and an analysis's working grids as many. Memory reused
# takes a few dozen, most of them the file library's or the threads'.
FEW_FAULTS = 200
# In huge pages, the same values take 6 faults and the 1.7 MiB beyond them
# some 450.
HUGE_PAGE_FAULTS = 1000
# The kernel may take the pages of memory kept for reuse while the machine is
# short of memory, and the array that reuses it then faults in fresh pages:
# of several reuses, at most one counts on the machine's being left alone.


def surface(rows, columns):
    """An AOI with what the analyses need, "T" to smooth and a few blanked
    points."""
    row, column = np.mgrid[0:rows, 0:columns].astype(np.float32)
    x, y = column.ravel(), row.ravel()
    blanking = np.zeros(x.size, np.float32)
    blanking[::97] = -1
    blanking[1::89] = np.nan
    return Aoi(rows, columns, [
        Variable("X", x, GLOBAL_COORDINATE), Variable("Y", y, GLOBAL_COORDINATE),
        Variable("Z", 0.001 * (x - 400) ** 2, GLOBAL_COORDINATE),
        Variable("U", 0.01 * x + 0.002 * y, GLOBAL_DISPLACEMENT), Variable("V", 0.004 * y, GLOBAL_DISPLACEMENT),
        Variable("W", 1e-5 * x * y, GLOBAL_DISPLACEMENT), Variable("T", 2 * x + 3 * y + np.sin(x), STRAIN),
        Variable("sigma", blanking, CORRELATION)])


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Made here, so that the children start with the memory of a fresh
    process: a large data set, 600 x 600 points of 10 variables (14.4 MB), as a
    ".out" file and six entries of an HDF5 file; and "surface.out", an AOI of
    800 x 800 points of surface()."""
    folder = tmp_path_factory.mktemp("memory")
    large = np.frombuffer(image([grid(600, 600, [f"v{k}" for k in range(9)])]), np.uint8)
    large.tofile(folder / "large.out")
    with h5py.File(folder / "large.h5", "w") as f:
        group = f.create_group("out")
        for k in range(6):
            group.create_dataset(str(k), data=large)
    (folder / "surface.out").write_bytes(image([surface(800, 800)]))
    return {".out": [str(folder / "large.out")] * 6, "hdf5": [f"{folder}/large.h5:out:{k}" for k in range(6)],
            "surface": str(folder / "surface.out")}


def run_child(body, environment=None):
    """The words `body` prints, run after PRELUDE."""
    done = run_python(PRELUDE + textwrap.dedent(body), environment=environment)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def huge_pages_on_request():
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            return "[never]" not in f.read()
    except OSError:
        return False


@pytest.mark.skipif(not huge_pages_on_request(), reason="the kernel gives no huge pages")
@pytest.mark.parametrize("source", [".out", "hdf5"])
def test_a_large_data_set_is_read_into_huge_pages(files, source):
    # The second data set, read while the first is held: the file library has
    # set itself up by then.
    faulted, huge = map(int, run_child(f"""
        first = TeskDataSet()
        first.load({files[source][0]!r})
        huge_before, faults_before = status("AnonHugePages", "/proc/self/smaps_rollup"), faults()
        second = TeskDataSet()
        second.load({files[source][1]!r})
        print(faults() - faults_before, status("AnonHugePages", "/proc/self/smaps_rollup") - huge_before)
        """))
    assert faulted < HUGE_PAGE_FAULTS
    assert huge >= 12 << 20  # of 14.4 MB of values


@pytest.mark.parametrize("source", [".out", "hdf5"])
@pytest.mark.parametrize("keep_previous", [True, False], ids=["kept", "dropped"])
def test_a_series_reuses_the_memory_of_earlier_steps(files, source, keep_previous):
    # Each step after the first two, whether the one before it is still held
    # (a reader's loop) or was dropped first.
    counts = run_child(f"""
        previous = None
        for name in {files[source]!r}:
            if not {keep_previous}:
                previous = None
            before = faults()
            data = TeskDataSet()
            data.load(name)
            print(faults() - before)
            previous, data = data, None
        """)
    assert sum(int(n) >= FEW_FAULTS for n in counts[2:]) <= 1, counts


def test_small_data_sets_take_no_more_room_than_their_values():
    # 500 data sets of 3 x 4 points, kept: aligned to huge pages they would
    # take a gigabyte of address space.
    small = image([grid(3, 4, ["a", "b"])])
    grown, = run_child(f"""
        small = {small!r}
        before = status("VmSize")
        kept = []
        for _ in range(500):
            kept.append(TeskDataSet())
            kept[-1].load_from_data(small, None)
        print(status("VmSize") - before)
        """)
    assert int(grown) < 16 << 20


def test_memory_kept_for_reuse_gives_way_to_a_set_of_another_size(files, tmp_path):
    # The large set's 14.4 MB is kept once it is dropped; the address space
    # then allows 4 MB more, so the next set, of another size (13.0 MB),
    # fits only in the room of what was kept.
    (tmp_path / "other.out").write_bytes(image([grid(600, 540, [f"v{k}" for k in range(9)])]))
    made = run_child(f"""
        with open({str(tmp_path / "other.out")!r}, "rb") as f:
            other = f.read()
        large = TeskDataSet()
        large.load({files[".out"][0]!r})
        del large
        resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + (4 << 20), resource.RLIM_INFINITY))
        step = TeskDataSet()
        step.load_from_data(other, "other.out")
        print(step.data(0).matrix_size())
        """)
    assert made == [str(600 * 540)]


ANALYSES = {
    "strain": "surface.compute_strain(15, output_gradient=True, compute_tresca=True, compute_von_mises=True)",
    "smoothing": "surface.smooth('T', 15)",
    "curvature": "surface.compute_curvature(15)",
}


@pytest.mark.parametrize("call", ANALYSES.values(), ids=ANALYSES.keys())
def test_an_analysis_run_again_reuses_its_working_memory(files, call):
    # Each later call writes into the variables the first made, and works in
    # the memory the call before gave back.
    first, *again = map(int, run_child(f"""
        surface = TeskDataSet()
        surface.load({files["surface"]!r})
        for _ in range(4):
            before = faults()
            {call}
            print(faults() - before)
        """))
    assert sum(n >= FEW_FAULTS for n in again) <= 1, (first, again)


def test_new_strain_variables_are_zero_where_nothing_was_computed(files):
    # New variables are made without values and written by the analysis:
    # the points it does not compute must still read 0, as they always did.
    # glibc fills fresh memory with junk here, so a point left unwritten shows.
    zeros = run_child(f"""
        surface = TeskDataSet()
        surface.load({files["surface"]!r})
        blanking = surface.get_values(["sigma"])["sigma"]
        surface.compute_strain(15, output_gradient=True, compute_tresca=True, compute_von_mises=True)
        names = ["exx", "eyy", "exy", "fxx", "fxy", "fyx", "fyy", "e1", "e2", "gamma", "e_tresca", "e_vonmises"]
        computed = surface.get_values(names)
        invalid = ~(blanking >= 0)
        print(all(np.array_equal(computed[name][invalid], np.zeros(invalid.sum(), np.float32)) for name in names))
        """, environment={"MALLOC_PERTURB_": "165"})
    assert zeros == ["True"]


OUTPUTS = {
    "strain": ["exx", "eyy", "exy", "fxx", "fxy", "fyx", "fyy", "e1", "e2", "gamma", "e_tresca", "e_vonmises"],
    "curvature": ["cxx", "cyy", "cxy", "c1", "c2", "gamma_c"],
}


@pytest.mark.parametrize("poisoned", [0, 6, 12])
@pytest.mark.parametrize("analysis", OUTPUTS)
def test_an_analysis_that_runs_out_of_memory_leaves_no_old_values(files, analysis, poisoned):
    # Freed arrays of the size of an output, holding 7.0, are kept for reuse
    # when the analysis starts; the address space then allows it a little
    # more memory each run, so that it runs out at one point after another:
    # before its outputs, between them, in the smoothing or the fits. Each
    # output a failed run added must hold 0, not what its memory held.
    # A fixed mmap threshold returns freed heap blocks at once, so the limit
    # counts what is in use. One malloc arena, whose heap keeps 64 MiB free
    # at its top: a worker thread gets its thread-local data (the exception
    # block among them) from malloc, and glibc ends the process when it
    # finds none, so small blocks must not be what runs out.
    runs = run_child(f"""
        with open({files["surface"]!r}, "rb") as f:
            image = f.read()
        names = {OUTPUTS[analysis]!r}
        step = 800 * 800 * 4 // 2

        def poison(count):  # its set goes on return, and its arrays are kept
            held = TeskDataSet()
            held.load_from_data(image, None)
            for k in range(count):
                held.add_variable(f"p{{k}}", f"p{{k}}", values=np.full(800 * 800, 7.0, np.float32))

        for room in range(200):
            surface = TeskDataSet()
            surface.load_from_data(image, None)
            poison({poisoned})
            resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + room * step, resource.RLIM_INFINITY))
            try:
                {ANALYSES[analysis]}
                outcome = "done"
            except (MemoryError, ValueError):
                outcome = "failed"
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            aoi = surface.data(0)
            added = [name for name in names if name in {{aoi.variable_name(k) for k in range(aoi.num_variables())}}]
            values = surface.get_values(added) if added else {{}}
            stale = [name for name in added if np.any(values[name] != 0)] if outcome == "failed" else []
            print(outcome, len(added), ",".join(stale) or "-")
            if outcome == "done":
                break
        """, environment={"MALLOC_MMAP_THRESHOLD_": "131072", "MALLOC_ARENA_MAX": "1",
                                 "MALLOC_TOP_PAD_": str(64 << 20), "MALLOC_TRIM_THRESHOLD_": str(1 << 30)})
    outcomes = [runs[k:k + 3] for k in range(0, len(runs), 3)]
    failed = [(int(added), stale) for outcome, added, stale in outcomes if outcome == "failed"]
    assert outcomes[-1][0] == "done"
    assert [stale for _, stale in failed if stale != "-"] == []
    assert any(added for added, _ in failed), outcomes  # it ran out with outputs made


def test_a_series_gives_its_memory_back_once_its_data_sets_are_deleted(tmp_path):
    # Steps of varying sizes, strain on each, the previous step held while
    # the next is read. Once all are deleted only what is kept for reuse
    # (64 MiB at most with nothing in use) may stay resident beyond the
    # start, where the heap used to keep hundreds of MB.
    sides = [(900, 700), (300, 850), (640, 640), (200, 900), (880, 880), (500, 420), (760, 300), (900, 900)] * 2
    steps = []
    for k, (rows, columns) in enumerate(sides):
        steps.append(str(tmp_path / f"step-{k}.out"))
        (tmp_path / f"step-{k}.out").write_bytes(image([surface(rows, columns), surface(columns, rows)]))
    grown, = run_child(f"""
        import gc
        before = status("VmRSS")
        previous = None
        for name in {steps!r}:
            data = TeskDataSet()
            data.load(name)
            data.compute_strain(15)
            previous, data = data, None
        previous = None
        gc.collect()
        print(status("VmRSS") - before)
        """)
    assert int(grown) < (64 << 20) + (16 << 20), grown


@pytest.fixture(scope="module")
def beyond_the_floor(tmp_path_factory):
    """A ".out" file of 1500 x 1500 points of 10 variables: 90 MB of values,
    more than is kept with nothing else in use."""
    path = tmp_path_factory.mktemp("beyond") / "beyond.out"
    path.write_bytes(image([grid(1500, 1500, [f"v{k}" for k in range(9)])]))
    return str(path)


def test_memory_kept_for_reuse_is_memory_the_kernel_may_take(beyond_the_floor):
    # A second set dropped while the first is held is kept for the next
    # step, its pages given up lazily: the kernel takes them when memory is
    # short rather than killing the process, and until then they count as
    # LazyFree, not as memory in use.
    grown, = run_child(f"""
        def in_use():
            return status("RssAnon") - status("LazyFree", "/proc/self/smaps_rollup")

        first, second = TeskDataSet(), TeskDataSet()
        first.load({beyond_the_floor!r})
        before = in_use()
        second.load({beyond_the_floor!r})
        del second
        print(in_use() - before)
        """)
    assert int(grown) < 8_000_000  # of 90 MB


def test_under_an_address_space_limit_memory_kept_gives_way_to_numpy(beyond_the_floor):
    # The address space allows one more set and some room; a set loaded and
    # dropped must leave that room to a numpy array of more than its size.
    made = run_child(f"""
        first, second = TeskDataSet(), TeskDataSet()
        first.load({beyond_the_floor!r})
        resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + (140 << 20), resource.RLIM_INFINITY))
        second.load({beyond_the_floor!r})
        del second
        print(np.ones(110_000_000, np.uint8).size)
        """)
    assert made == ["110000000"]
