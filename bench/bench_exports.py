"""Comma-separated text and MATLAB level-4 export of one AOI with 20
variables, against numpy.savetxt (fmt %g, the same digits) and
scipy.io.savemat (format 4) writing the same values. Both sides write into
memory (/dev/shm when there is one), so the rows compare the work of the
exports, not the disk: on a disk our exports also wait for the data to reach
it before they rename the file into place, which the peers do not. Our side
runs in the C++ program bench_exports (built by bench/run), started with
--raw."""

import os
import pathlib
import tempfile

import numpy as np
import scipy.io

from timing import is_tiny, median_seconds, print_row, raw_output


def variables(side, count):
    """The values of the C++ side: (p mod 9973) * 0.001 * (k + 1) in single precision."""
    base = (np.arange(side * side) % 9973).astype(np.float32) * np.float32(0.001)
    return [(base * np.float32(k + 1)).reshape(side, side) for k in range(count)]


MEMORY_DIRECTORY = "/dev/shm"


def main():
    output = raw_output("bench_exports")
    repeats = 1 if is_tiny() else 3
    memory = MEMORY_DIRECTORY if os.path.isdir(MEMORY_DIRECTORY) else None
    with tempfile.TemporaryDirectory(dir=memory) as directory:
        path = pathlib.Path(directory)
        for line in output.splitlines():
            kind, side, count, seconds = line.split()
            side, count = int(side), int(count)
            arrays = variables(side, count)
            if kind == "text":
                table = np.column_stack([a.ravel() for a in arrays])
                write = lambda p: np.savetxt(p, table, fmt="%g", delimiter=",")  # noqa: E731
                name = "csv_vs_numpy_savetxt"
            else:
                matrices = {f"v{k}": a for k, a in enumerate(arrays)}
                write = lambda p: scipy.io.savemat(p, matrices, format="4")  # noqa: E731
                name = "matv4_vs_scipy_savemat"
            target = path / f"peer.{kind}"
            size = f"{side}x{side}x{count}"
            print_row(f"{name}_{size}", float(seconds), median_seconds(lambda: write(target), repeats))


if __name__ == "__main__":
    main()
