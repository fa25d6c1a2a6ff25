"""The memory a long series holds and gives back: steps of varying sizes (2-3
AOIs of 100-2000 points a side, world coordinates and displacements), each
read from a ".out" file and its strain computed (window 15), the previous
step held while the next is read and let go then, as a script's loop does;
at the end every data set is deleted. Each side runs alone in a fresh
process. Rows, in MB of resident memory (VmRSS, VmHWM) beyond the start:

- "_peak": the highest resident memory, and "_peak_per_live": that over the
  most values the loop held alive at once (two steps and their outputs);
- "_after": what stays resident once everything is deleted, and
  "_after_not_lazy": that less the pages given up with MADV_FREE (LazyFree),
  which the kernel takes back when memory is short.

The peer: np.fromfile of each file, each AOI's seven variables copied into
one float32 array (as the library holds them), and exx, eyy, exy as float32
arrays from np.gradient of U and V smoothed by scipy.ndimage.uniform_filter
over the same window. A pool of ten step files is visited in a seeded order,
so that the disk holds less than the series reads."""

import gc
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.ndimage import uniform_filter

from data_set_reads import variable_views
from outfile import CORRELATION, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, Aoi, Variable, image
from raruded.rorivo.rorivo import TeskDataSet
from timing import BENCH, is_tiny

PEER = ("np.fromfile; the AOI's variables copied into one float32 array; exx, eyy, exy from np.gradient of U, V "
        "smoothed by scipy.ndimage.uniform_filter(15)")
NAMES = ("X", "Y", "Z", "U", "V", "W")
POOL = 10
WINDOW = 15


def step_image(generator, smallest, largest):
    aois = []
    for _ in range(int(generator.integers(2, 4))):
        rows, columns = (int(n) for n in generator.integers(smallest, largest + 1, 2))
        row, column = np.mgrid[0:rows, 0:columns].astype(np.float32)
        x, y = column.ravel(), row.ravel()
        values = (x, y, 0.001 * x, 0.01 * x + 0.002 * y, 0.004 * y, 1e-5 * x * y)
        variables = [Variable(name, v, GLOBAL_COORDINATE if k < 3 else GLOBAL_DISPLACEMENT)
                     for k, (name, v) in enumerate(zip(NAMES, values))]
        aois.append(Aoi(rows, columns, variables + [Variable("sigma", np.zeros(x.size, np.float32), CORRELATION)]))
    return image(aois)


def status(key, name="/proc/self/status"):
    with open(name) as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key + ":"))


def ours(path):
    data_set = TeskDataSet()
    data_set.load(path)
    data_set.compute_strain(WINDOW)
    return data_set, sum(aoi.matrix_size() * aoi.num_variables() * 4 for aoi in data_set)


def peer(path):
    held, live = [], 0
    for views in variable_views(np.fromfile(path, np.uint8)):
        block = np.stack(list(views.values()))  # the AOI's values in one array
        rows = int(views["Y"][-1]) + 1
        u, v = (block[list(views).index(name)].reshape(rows, -1) for name in ("U", "V"))
        du_dy, du_dx = np.gradient(u)
        dv_dy, dv_dx = np.gradient(v)
        outputs = [uniform_filter(d.astype(np.float32), WINDOW) for d in (du_dx, dv_dy, 0.5 * (du_dy + dv_dx))]
        held.append((block, outputs))
        live += block.nbytes + sum(o.nbytes for o in outputs)
    return held, live


def series(side, paths):
    """In a fresh process: the loop over `paths`, then everything deleted;
    prints peak, most alive and what stays, in bytes beyond the start."""
    step = ours if side == "ours" else peer
    baseline = status("VmRSS")
    previous = None
    most_alive = 0
    for path in paths:
        current = step(path)
        most_alive = max(most_alive, current[1] + (previous[1] if previous else 0))
        previous, current = current, None
    previous = None
    gc.collect()
    after = status("VmRSS") - baseline
    print(status("VmHWM") - baseline, most_alive, after, after - status("LazyFree", "/proc/self/smaps_rollup"))


def main():
    steps, largest = (4, 60) if is_tiny() else (40, 2000)
    generator = np.random.default_rng(52)
    with tempfile.TemporaryDirectory() as folder:
        pool = []
        for k in range(POOL):
            pool.append(os.path.join(folder, f"step-{k}.out"))
            with open(pool[-1], "wb") as f:
                f.write(step_image(generator, 100 if largest > 100 else 10, largest))
        for count in (steps, 5 * steps):
            paths = [pool[int(k)] for k in generator.integers(0, POOL, count)]
            figures = {}
            for side in ("ours", "peer"):
                environment = dict(os.environ, PYTHONPATH=os.pathsep.join([str(BENCH), str(BENCH.parent / "tests")]))
                done = subprocess.run([sys.executable, "-c", f"import bench_series_memory as b; b.series({side!r}, "
                                       f"{paths!r})"], check=True, capture_output=True, text=True, env=environment)
                figures[side] = [int(n) for n in done.stdout.split()]
            (peak, alive, after, busy), (peer_peak, peer_alive, peer_after, peer_busy) = figures["ours"], figures["peer"]
            mb = 1e6
            print(f"{f'series{count}_peak':<32} {peak / mb:12.1f} {peer_peak / mb:12.1f} {peak / peer_peak:8.2f}")
            print(f"{f'series{count}_peak_per_live':<32} {peak / alive:12.2f} {peer_peak / peer_alive:12.2f} "
                  f"{(peak / alive) / (peer_peak / peer_alive):8.2f}")
            print(f"{f'series{count}_after':<32} {after / mb:12.1f} {peer_after / mb:12.1f} "
                  f"{after / max(peer_after, 1):8.2f}")
            print(f"{f'series{count}_after_not_lazy':<32} {busy / mb:12.1f} {peer_busy / mb:12.1f} "
                  f"{busy / max(peer_busy, 1):8.2f}")
    print(f"    peer: {PEER}")


if __name__ == "__main__":
    main()
