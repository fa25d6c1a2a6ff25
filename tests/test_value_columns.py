"""Values moved column by column between stacked AOIs and numpy: AOIs larger
than one block of points and not a multiple of it, read and written through
contiguous, strided and record-field columns, against numpy doing the same."""
import numpy as np
import pytest

from outfile import data_set, grid

NAMES = ["a", "b", "c"]
SIZES = [(50, 100), (13, 231)]  # 5000 and 3003 points: blocks of 4096 end inside both


def fixture():
    return data_set([grid(rows, columns, NAMES, first=10_000 * k) for k, (rows, columns) in enumerate(SIZES)])


def expected(name):
    k = NAMES.index(name)
    return np.concatenate([10_000 * a + 100 * k + np.arange(rows * columns, dtype=np.float32)
                           for a, (rows, columns) in enumerate(SIZES)]).astype(np.float32)


def test_get_values_matches_numpy_stacking():
    ds = fixture()
    records = ds.get_values(["c", "a"])
    assert records.dtype == np.dtype([("c", np.float32), ("a", np.float32)]) and records.shape == (8003,)
    for name in ("a", "c"):
        np.testing.assert_array_equal(records[name], expected(name))
    np.testing.assert_array_equal(ds[1].get_values(["b"])["b"], expected("b")[5000:])


@pytest.mark.parametrize("names", [["b"], ["c", "a", "b"]])
def test_get_values_leaves_no_byte_of_reused_memory(names):
    # The array is allocated unfilled: a block of NaN just freed, of the same
    # size, is what the allocator hands out next.
    ds = fixture()
    for _ in range(3):
        stale = np.full(8003 * len(names), np.nan, dtype=np.float32)
        del stale
        records = ds.get_values(names)
        for name in names:
            np.testing.assert_array_equal(records[name], expected(name))


def test_set_values_from_every_kind_of_column():
    rng = np.random.default_rng(7)
    wide = rng.normal(size=(8003, 3))
    columns = {
        "a": rng.normal(size=8003).astype(np.float32),  # contiguous float32: block copies
        "b": wide[:, 1],  # strided float64: narrowed while copied
        "c": np.ascontiguousarray(wide.astype(np.float32))[:, 2],  # strided float32, used in place
    }
    ds = fixture()
    ds.set_values(columns)
    got = ds.get_values(NAMES)
    for name, column in columns.items():
        np.testing.assert_array_equal(got[name], column.astype(np.float32))

    records = np.zeros(8003, dtype=[("pad", np.float64), ("c", np.float32), ("a", np.float32)])
    records["a"], records["c"] = -expected("a"), 2 * expected("c")
    ds.set_values(records[["a", "c"]])
    got = ds.get_values(NAMES)
    np.testing.assert_array_equal(got["a"], -expected("a"))
    np.testing.assert_array_equal(got["c"], 2 * expected("c"))
    np.testing.assert_array_equal(got["b"], columns["b"].astype(np.float32))


# float64 columns are narrowed while they are copied: values past float32's
# range both ways, below its smallest normal and at zero, in every layout.
WIDE = np.random.default_rng(3).normal(size=(8003, 2))
WIDE[:6, 1] = [1e300, -1e300, 1e-40, -1e-300, 3.4028235e38, 0.0]
ADDED_FORMS = [
    ("float64", lambda c: c.copy()),
    ("float64 strided", lambda c: c),
    ("float64 reversed", lambda c: c[::-1].copy()[::-1]),
    ("float64 unaligned", lambda c: np.rec.fromarrays([np.zeros(c.size, np.uint8), c])["f1"]),
    ("float64 big-endian", lambda c: c.astype(">f8")),
    ("list", lambda c: c.tolist()),
    ("float32", lambda c: c.astype(np.float32)),
]


@pytest.mark.parametrize("form", [f for _, f in ADDED_FORMS], ids=[n for n, _ in ADDED_FORMS])
def test_add_variable_narrows_every_layout_like_numpy(form):
    column = WIDE[:, 1]
    with np.errstate(over="ignore"):
        expected_values = column.astype(np.float32)
        values = form(column)
    ds = fixture()
    name = ds.add_variable("n", "new", values=values)
    got = ds.get_values(NAMES + [name])
    np.testing.assert_array_equal(got[name], expected_values)
    for old in NAMES:
        np.testing.assert_array_equal(got[old], expected(old))
