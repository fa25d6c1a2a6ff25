"""TeskDataSet.get_values / set_values on a stack of AOIs against numpy doing
the same copies in the same run:

- get_values: numpy building the same record array (np.zeros of the record
  dtype, then each AOI's variable columns assigned into their fields);
- get_values of one variable: np.concatenate of its AOI columns;
- set_values from a dict of contiguous columns: np.copyto of each column's
  AOI slices into per-AOI variable arrays;
- set_values from a record array: np.copyto of each field's AOI slices;
- add_variable with a float64 column: np.zeros of each AOI's new variable
  and np.copyto of the column's AOI slice into it.
"""

import numpy as np

from timing import interleaved_medians, is_tiny, median_seconds, print_row
from outfile import data_set, grid

NAMES = [f"v{k}" for k in range(10)]


def main():
    side, repeats = (20, 3) if is_tiny() else (1000, 7)
    aois = 4
    ds = data_set([grid(side, side, NAMES, first=k) for k in range(aois)])
    records = ds.get_values(NAMES)
    columns = {name: records[name].copy() for name in NAMES}
    points = side * side
    label = f"{aois}x{side}x{side}x{len(NAMES)}"
    # The peer's AOI variables: one contiguous float32 array per AOI and name.
    variables = [{name: columns[name][a * points:(a + 1) * points].copy() for name in NAMES} for a in range(aois)]
    dtype = records.dtype

    def peer_get():
        built = np.zeros(aois * points, dtype=dtype)
        for a, held in enumerate(variables):
            for name in NAMES:
                built[name][a * points:(a + 1) * points] = held[name]
        return built

    def peer_copy(source):
        for a, held in enumerate(variables):
            for name in NAMES:
                np.copyto(held[name], source[name][a * points:(a + 1) * points])

    print_row(f"get_values_{label}", median_seconds(lambda: ds.get_values(NAMES), repeats),
              median_seconds(peer_get, repeats))
    print_row(f"get_values_one_{label}", *interleaved_medians(
        [lambda: ds.get_values(NAMES[:1]), lambda: np.concatenate([held[NAMES[0]] for held in variables])], repeats))
    print_row(f"set_values_records_{label}", median_seconds(lambda: ds.set_values(records), repeats),
              median_seconds(lambda: peer_copy(records), repeats))
    print_row(f"set_values_dict_{label}", median_seconds(lambda: ds.set_values(columns), repeats),
              median_seconds(lambda: peer_copy(columns), repeats))

    column = columns[NAMES[0]].astype(np.float64)

    def peer_add():
        added = [np.zeros(points, np.float32) for _ in range(aois)]
        for a, target in enumerate(added):
            np.copyto(target, column[a * points:(a + 1) * points], casting="same_kind")
        return added

    def ours_add():
        adding = ds.copy()  # a fresh set, so every run adds the same variable
        return median_seconds(lambda: adding.add_variable("new", "new", values=column), 1)

    print_row(f"add_variable_{label}", np.median([ours_add() for _ in range(repeats)]),
              median_seconds(peer_add, repeats))


if __name__ == "__main__":
    main()
