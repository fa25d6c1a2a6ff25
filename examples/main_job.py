"""The main job: load a measurement step, analyse it, write the results.

A synthetic step stands in for a measured one: a flat plate of two AOIs
stretched by 0.2 % along X. The job loads it from its ".out" file, reads the
fields as numpy arrays, adds the displacement magnitude as a new variable,
looks values up at a world position, and writes the step back to a ".out"
file and into an HDF5 file, checking that both read back with the same values.
"""
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
import outfile  # noqa: E402  (writes ".out" images from the file layout)

from raruded.rorivo.rorivo import TeskDataSet, TeskDataVariableType  # noqa: E402

STRAIN = 0.002


def plate_aoi(rows, columns, x0):
    """A flat AOI in millimetres, stretched along X about x = 0."""
    row, column = np.mgrid[0:rows, 0:columns].astype(np.float32)
    x, y = x0 + 0.5 * column.ravel(), 0.5 * row.ravel()
    variables = [
        outfile.Variable("X", x, outfile.GLOBAL_COORDINATE, "x position"),
        outfile.Variable("Y", y, outfile.GLOBAL_COORDINATE, "y position"),
        outfile.Variable("U", STRAIN * x, outfile.GLOBAL_DISPLACEMENT, "x displacement"),
        outfile.Variable("V", -0.3 * STRAIN * y, outfile.GLOBAL_DISPLACEMENT, "y displacement"),
        outfile.Variable("sigma", np.full(x.size, 0.01), outfile.CORRELATION, "correlation error"),
    ]
    return outfile.Aoi(rows, columns, variables, title=f"plate at x = {x0}")


def main():
    work = Path(tempfile.mkdtemp(prefix="raruded-main-job-"))
    step_file = work / "step_0001.out"
    step_file.write_bytes(outfile.image([plate_aoi(200, 300, 0.0), plate_aoi(200, 100, 160.0)],
                                        reference="ref.tif", deformed="step_0001.tif"))

    # Load the step and read its fields.
    step = TeskDataSet()
    step.load(str(step_file))
    print(f"loaded {step_file.name}: {step.num_data()} AOIs, {step.matrix_size()} points, "
          f"variables {step.variables()}")
    fields = step.get_values(["X", "U", "V"])

    # Analyse: the strain along X from a straight-line fit of U over X, and
    # the displacement magnitude as a new variable of every AOI.
    slope = np.polyfit(fields["X"].astype(np.float64), fields["U"].astype(np.float64), 1)[0]
    print(f"fitted strain along X: {slope:.6f} (applied {STRAIN})")
    magnitude = np.hypot(fields["U"], fields["V"])
    name = step.add_variable("D", "displacement magnitude", TeskDataVariableType.GlobalDisplacement, magnitude)
    low, high = step.range(name)
    print(f"{name} ranges from {low:.5f} to {high:.5f} mm")
    print(f"U, V at (100, 50) mm: {step.at_global_xy(100.0, 50.0, ['U', 'V'], True)}")

    # Write the step as a ".out" file and into an HDF5 file; both read back the same values.
    result_file, archive = work / "step_0001_analysed.out", work / "steps.h5"
    step.save(str(result_file))
    step.save(f"{archive}:out:1")
    expected = step.get_values(step.variables())
    for stored in (str(result_file), f"{archive}:out:1"):
        again = TeskDataSet()
        again.load(stored)  # the reader puts variables in their canonical order
        assert sorted(again.variables()) == sorted(step.variables()), stored
        assert all(np.array_equal(again.get_values([n])[n], expected[n]) for n in step.variables()), stored
        print(f"wrote and read back {stored}")


if __name__ == "__main__":
    main()
