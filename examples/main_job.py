"""The main job: the road a user takes through a test's measurement steps.

It makes sample steps of its own (a flat plate, tilted in the measuring
volume, under a growing homogeneous stretch plus a small rigid motion and a
little noise), saves them as ".out" files, as entries of one HDF5 file and as
the data files of a project file, and then, step by step: loads it, computes
the strain, smooths the out-of-plane displacement, transforms it into the
frame of the best plane through the first step's points, reads the fields as
numpy arrays and saves the result. It prints a short summary and draws the
major principal strain of the last step.

Each run writes its files afresh, so running it again into the same folder
gives the same files, but for the time of the save that the project archive
stamps on its document.

    python examples/main_job.py [OUTPUT_FOLDER]     (default: main-job-output)
"""
import argparse
import sys
import time
from pathlib import Path

import numpy as np

from out_image import CORRELATION, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, Aoi, Variable, image
from raruded.rorivo.rorivo import ProjectFile, RigidTransformation, TeskDataSet

STEPS = 4
STRETCH_PER_STEP = 0.0025   # engineering strain along the specimen's x axis
POISSON = 0.3               # the plate narrows by this much of the stretch along y
ROWS, COLUMNS, PITCH = 81, 121, 0.5   # grid points and their spacing in mm
NOISE = 0.0005              # mm, standard deviation of the displacement noise
STRAIN_WINDOW = 15          # grid points along each side of the strain's smoothing window
W_WINDOW = 7                # the same for the smoothing of the out-of-plane displacement W


def rotation(ax, ay, az):
    """The rotation matrix Rz Ry Rx of angles in degrees."""
    a, b, c = np.radians([ax, ay, az])
    rx = np.array([[1, 0, 0], [0, np.cos(a), -np.sin(a)], [0, np.sin(a), np.cos(a)]])
    ry = np.array([[np.cos(b), 0, np.sin(b)], [0, 1, 0], [-np.sin(b), 0, np.cos(b)]])
    rz = np.array([[np.cos(c), -np.sin(c), 0], [np.sin(c), np.cos(c), 0], [0, 0, 1]])
    return rz @ ry @ rx


# Where the specimen sits in the measuring volume.
SPECIMEN_TO_WORLD = rotation(25.0, -10.0, 5.0)
SPECIMEN_ORIGIN = np.array([-20.0, 15.0, 400.0])


def sample_step(step, rng):
    """The ".out" image of step `step`: specimen coordinates stretched by
    step * STRETCH_PER_STEP, moved by a small rigid motion, placed in the
    measuring volume."""
    row, column = np.mgrid[0:ROWS, 0:COLUMNS]
    plate = np.stack([PITCH * column.ravel(), PITCH * row.ravel(), np.zeros(row.size)])
    plate -= plate.mean(axis=1, keepdims=True)
    stretch = step * STRETCH_PER_STEP
    deformed = np.diag([1 + stretch, 1 - POISSON * stretch, 1.0]) @ plate
    deformed = rotation(0.05 * step, -0.03 * step, 0.1 * step) @ deformed + np.array([[0.02], [-0.01], [0.05]]) * step
    reference = SPECIMEN_TO_WORLD @ plate + SPECIMEN_ORIGIN[:, None]
    displacement = SPECIMEN_TO_WORLD @ (deformed - plate) + rng.normal(0.0, NOISE, plate.shape)
    variables = [Variable(name, values, GLOBAL_COORDINATE, f"{name} position [mm]")
                 for name, values in zip("XYZ", reference)]
    variables += [Variable(name, values, GLOBAL_DISPLACEMENT, f"{name} displacement [mm]")
                  for name, values in zip("UVW", displacement)]
    variables.append(Variable("sigma", np.full(row.size, 0.01), CORRELATION, "correlation error [pixel]"))
    return image([Aoi(ROWS, COLUMNS, variables, title="plate")],
                 reference="camera_0_step_0000.tif", deformed=f"camera_0_step_{step:04d}.tif")


def fresh_hdf5_file(path):
    """`path`, with the file of an earlier run removed: saving an entry adds
    to an HDF5 file, so a second run would otherwise double it."""
    path.unlink(missing_ok=True)
    return path


def make_sample_steps(folder):
    """Saves the sample steps as ".out" files, as entries of steps.h5 and as
    the data files of the project steps.z3o; returns the names of the ".out"
    files."""
    rng = np.random.default_rng(7)
    hdf5_file = fresh_hdf5_file(folder / "steps.h5")
    project = ProjectFile()
    project.create_project_file(str(folder / "steps.z3o"))
    names, deformed_images = [], []
    for step in range(1, STEPS + 1):
        data_set = TeskDataSet()
        data_set.load_from_data(sample_step(step, rng), None)
        name = folder / f"step-{step:04d}_0.out"
        data_set.save(str(name))
        data_set.save(f"{hdf5_file}:out:{step}")
        names.append(str(name))
        deformed_images.append(data_set.deformed_image())
    # Named relative to the project file, against which readers resolve them.
    project.set_data_files([Path(name).name for name in names])
    project.set_reference_image(data_set.reference_image())
    project.set_deformed_images(deformed_images)
    project.save_project()
    return names


def lagrange(stretch):
    """The Lagrange strain of an engineering stretch."""
    return stretch + 0.5 * stretch ** 2


def draw_major_strain(values, path):
    """A map of the major principal strain over the specimen; False when
    matplotlib is missing."""
    try:
        import matplotlib
    except ImportError:
        return False
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(7, 4.5), layout="constrained")
    shape = (ROWS, COLUMNS)
    mesh = axes.pcolormesh(values["X"].reshape(shape), values["Y"].reshape(shape),
                           100 * values["e1"].reshape(shape), shading="gouraud", cmap="viridis")
    figure.colorbar(mesh, ax=axes, label="major principal strain e1 [%]")
    axes.set(xlabel="X in the best-plane frame [mm]", ylabel="Y in the best-plane frame [mm]", aspect="equal",
             title=f"Step {STEPS}: {100 * STRETCH_PER_STEP * STEPS:.2f} % stretch")
    figure.savefig(path, dpi=120)
    plt.close(figure)
    return True


def output_folders(output):
    """Makes the output folder with its steps/ and results/; a path that
    cannot be one ends the job with one line."""
    if output.exists() and not output.is_dir():
        sys.exit(f"main_job.py: {output} is a file, not a folder: name a folder for the job's outputs")
    try:
        for folder in (output / "steps", output / "results"):
            folder.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        sys.exit(f"main_job.py: cannot make the output folder {error.filename}: {error.strerror}")


def main(output):
    output_folders(output)
    steps = make_sample_steps(output / "steps")

    # The best plane through the first step's points: its frame has X and Y
    # in the plane and Z across it, turned in the plane as the fit finds it.
    first = TeskDataSet()
    first.load(steps[0])
    best_plane_frame = RigidTransformation()
    if not best_plane_frame.plane_fit(first, True):
        sys.exit("the plane fit of the first step failed")

    print(f"{len(steps)} steps of {first.matrix_size()} points each, written to {output / 'steps'} "
          f"(.out files, steps.h5 and the project steps.z3o)")
    print(f"strain: Lagrange, smoothed over a window of {STRAIN_WINDOW} x {STRAIN_WINDOW} grid points; "
          f"W smoothed over {W_WINDOW} x {W_WINDOW}")
    print("frame: the best plane through step 1's points (X, Y in the plane, Z across it)")
    print("strains against those of the known stretch; |Z|: distance from the best plane [mm]")
    print(f"{'step':>4}  {'stretch':>7}  {'e1 mean':>8}  {'e1 min..max':>17}  {'expected':>8}  {'e2 mean':>8}  "
          f"{'expected':>8}  {'|Z| max':>7}  {'time':>6}")
    results_file = fresh_hdf5_file(output / "results" / "results.h5")
    for step, name in enumerate(steps, start=1):
        start = time.perf_counter()
        data_set = TeskDataSet()
        data_set.load(name)
        data_set.compute_strain(window_size=STRAIN_WINDOW)
        data_set.smooth("W", window_size=W_WINDOW)
        data_set.transform(best_plane_frame)
        values = data_set.get_values(["X", "Y", "Z", "e1", "e2"])
        data_set.save(str(output / "results" / Path(name).name))
        data_set.save(f"{results_file}:out:{step}")
        seconds = time.perf_counter() - start

        stretch = step * STRETCH_PER_STEP
        e1 = values["e1"]
        print(f"{step:>4}  {100 * stretch:>6.2f}%  {e1.mean():>8.5f}  {e1.min():>8.5f}..{e1.max():<7.5f}  "
              f"{lagrange(stretch):>8.5f}  "
              f"{values['e2'].mean():>8.5f}  {lagrange(-POISSON * stretch):>8.5f}  "
              f"{np.abs(values['Z']).max():>7.3f}  {seconds:>5.2f}s")

    print(f"results written to {output / 'results'} (.out files and results.h5)")
    picture = output / "major_strain.png"
    if draw_major_strain(values, picture):
        print(f"map of the major principal strain in the best-plane frame: {picture}")
    else:
        print("matplotlib is not installed: no map drawn (pip install matplotlib)")


def arguments():
    parser = argparse.ArgumentParser(
        description="Makes sample measurement steps of a stretched plate, computes their strain, "
                    "smooths, transforms into the best-plane frame and saves the results.")
    parser.add_argument("output", nargs="?", default="main-job-output", metavar="OUTPUT_FOLDER",
                        help="where the steps, results and picture go (default: %(default)s); "
                             "made when missing, its files of an earlier run are replaced")
    return parser.parse_args()


if __name__ == "__main__":
    main(Path(arguments().output))
