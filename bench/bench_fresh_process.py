"""Reads, loads and analyses as a user's script meets them: each side alone in
a fresh process (the sides in turn, medians of 5), beside the same work of
both interleaved in this process, where one side's frees tune the allocator
for the other. Fresh rows end with the minor page faults of each side's
timed call.

- "_out_series": 60 ".out" files of 500 x 500 points and 10 variables
  through TeskDataSetReader; peer: np.fromfile of each file and a float32
  view of each variable (bench/data_set_reads.py);
- "_hdf5_series": the same 60 steps as entries of one HDF5 file through
  TeskDataSetReader; peer: h5py opening the file once, reading each entry
  whole, and the same views;
- "_out_load": TeskDataSet.load of one ".out" file of 1600 x 1600 points
  and 10 variables (102 MB); peer: np.fromfile and the same views;
- "_hdf5_load": the same image as one HDF5 entry; peer: h5py opening the
  file and reading the entry whole, and the same views;
- "load_strain", "load_smooth", "load_curvature": a 2000 x 2000 AOI loaded
  from a ".out" file and one analysis (compute_strain, smooth of "U",
  compute_curvature; window 15, the library's thread choice) in a fresh
  process; peer: the same load and analysis timed in a process that ran them
  twice before, each time letting the data set go, as a script's loop does
  (ratio: what a script that analyses one step pays over the loop).

Files go to /dev/shm where it exists, so the rows measure the roads, not the
disk."""

import os
import tempfile

from bench_strain import as_aoi, surface
from data_set_reads import (FROM_FILES, FROM_HDF5, check_steps, hdf5_entry, hdf5_series, hdf5_steps, load, out_file,
                            out_series, out_steps, reader_series, write_hdf5_series, write_out_series)
from outfile import grid, image
from timing import fresh_process_medians, in_fresh_process, interleaved_medians, is_tiny, print_row

NAMES = [f"v{k}" for k in range(10)]
ANALYSES = {
    "strain": lambda data_set: data_set.compute_strain(15),
    "smooth": lambda data_set: data_set.smooth("U", 15),
    "curvature": lambda data_set: data_set.compute_curvature(15),
}


def load_and_analyse(path, analysis):
    data_set = load(path)
    ANALYSES[analysis](data_set)
    return data_set


def write_steps(folder, name, image_bytes, steps):
    """`steps` copies of `image_bytes` as ".out" files in `folder`/`name` and
    as entries of `folder`/`name`.h5, each read alike by ours and the peer;
    returns both paths."""
    series, path = os.path.join(folder, name), os.path.join(folder, name + ".h5")
    write_out_series(series, image_bytes, steps)
    write_hdf5_series(path, image_bytes, steps)
    check_steps(series, out_steps(series))
    check_steps(path, hdf5_steps(path))
    return series, path


def read_rows(label, ours, peer, argument, peer_does, repeats):
    print_row(f"interleaved_{label}", *interleaved_medians([lambda: ours(argument), lambda: peer(argument)], repeats))
    (ours_seconds, ours_faults), (peer_seconds, peer_faults) = fresh_process_medians(
        [in_fresh_process(ours, argument), in_fresh_process(peer, argument)], repeats)
    print_row(f"fresh_{label}", ours_seconds, peer_seconds, peer_does, (ours_faults, peer_faults))


def main():
    tiny = is_tiny()
    steps, step_side, load_side, analysis_side = (4, 20, 40, 60) if tiny else (60, 500, 1600, 2000)
    repeats = 1 if tiny else 5
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as folder:
        step = image([grid(step_side, step_side, NAMES, correlation=False)])
        series, series_h5 = write_steps(folder, "series", step, steps)
        label = f"{steps}x{step_side}x{step_side}x{len(NAMES)}"
        read_rows(f"out_series_{label}", reader_series, out_series, series, FROM_FILES, repeats)
        read_rows(f"hdf5_series_{label}", reader_series, hdf5_series, series_h5, FROM_HDF5, repeats)

        one, one_h5 = write_steps(folder, "one", image([grid(load_side, load_side, NAMES, correlation=False)]), 1)
        out, entry = os.path.join(one, "step-0000.out"), one_h5 + ":out:0"
        label = f"{load_side}x{load_side}x{len(NAMES)}"
        read_rows(f"out_load_{label}", load, out_file, out, FROM_FILES, repeats)
        read_rows(f"hdf5_load_{label}", load, hdf5_entry, entry, FROM_HDF5, repeats)

        surface_file = os.path.join(folder, "surface.out")
        with open(surface_file, "wb") as f:
            f.write(image([as_aoi(surface(analysis_side))]))
        for analysis in ANALYSES:
            (fresh, fresh_faults), (warm, warm_faults) = fresh_process_medians(
                [in_fresh_process(load_and_analyse, surface_file, analysis),
                 in_fresh_process(load_and_analyse, surface_file, analysis, warm_ups=2)], repeats)
            print_row(f"load_{analysis}_{analysis_side}x{analysis_side}_w15", fresh, warm,
                      "the same load and analysis after two in the same process", (fresh_faults, warm_faults))


if __name__ == "__main__":
    main()
