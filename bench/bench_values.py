"""TeskDataSet.get_values / set_values on a stack of AOIs against numpy copying
the same structured array (the least any exchange of these values costs)."""

import numpy as np

from timing import is_tiny, median_seconds, print_row
from outfile import data_set, grid

NAMES = [f"v{k}" for k in range(10)]


def main():
    side, repeats = (20, 3) if is_tiny() else (1000, 7)
    ds = data_set([grid(side, side, NAMES, first=k) for k in range(4)])
    array = ds.get_values(NAMES)
    label = f"4x{side}x{side}x{len(NAMES)}"
    peer = median_seconds(array.copy, repeats)
    print_row(f"get_values_{label}", median_seconds(lambda: ds.get_values(NAMES), repeats), peer)
    print_row(f"set_values_{label}", median_seconds(lambda: ds.set_values(array), repeats), peer)
    columns = {name: array[name].copy() for name in NAMES}
    print_row(f"set_values_dict_{label}", median_seconds(lambda: ds.set_values(columns), repeats), peer)


if __name__ == "__main__":
    main()
