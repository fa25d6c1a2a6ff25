"""TeskDataSet.transform on 4 AOIs with coordinates, displacements and
uncertainties against numpy applying the same 4x4 matrix to the same float32
arrays (in float64, rounded back to float32 as ours stores; every point
valid), and RigidTransformation.from_displacement on one AOI of point pairs
against scipy's Rotation.align_vectors on the same pairs (with the centring
and the translation that a rigid fit needs)."""

import numpy as np
from scipy.spatial.transform import Rotation as ScipyRotation

from timing import is_tiny, median_seconds, print_row
from outfile import CORRELATION, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, Aoi, Variable, data_set
from raruded.rorivo.rorivo import RigidTransformation

GROUPS = (("X", "Y", "Z"), ("U", "V", "W"), ("SIGMA_X", "SIGMA_Y", "SIGMA_Z"))


def world_aoi(side, seed):
    rng = np.random.default_rng(seed)
    n = side * side
    variables = []
    for group, type_code, scale in zip(GROUPS, (GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, GLOBAL_DISPLACEMENT),
                                       (100, 1, 0.01)):
        variables += [Variable(name, rng.uniform(-scale, scale, n).astype(np.float32), type_code)
                      for name in group]
    variables.append(Variable("sigma", np.zeros(n, dtype=np.float32), CORRELATION))
    return Aoi(side, side, variables)


def numpy_transform(blocks, transform):
    m = transform.matrix()
    r, t = m[:3, :3], m[:3, 3:]
    r2 = r * r
    for positions, displacements, sigmas in blocks:
        positions[:] = r @ positions + t
        displacements[:] = r @ displacements
        sigmas[:] = np.sqrt(r2 @ np.square(sigmas, dtype=np.float64))


def bench_transform(side, repeats):
    aois = [world_aoi(side, k) for k in range(4)]
    ds = data_set(aois)
    transform = RigidTransformation(10, -20, 30, 1, 2, 3)
    blocks = [[np.stack([v.values for v in aoi.variables[3 * g:3 * g + 3]]) for g in range(3)] for aoi in aois]
    ours = median_seconds(lambda: ds.transform(transform), repeats)
    peer = median_seconds(lambda: numpy_transform(blocks, transform), repeats)
    print_row(f"transform_4x{side}x{side}_sigma", ours, peer)


def scipy_rigid_fit(reference, deformed):
    ref_centroid, def_centroid = reference.mean(axis=0), deformed.mean(axis=0)
    rotation, _ = ScipyRotation.align_vectors(reference - ref_centroid, deformed - def_centroid)
    return rotation, ref_centroid - rotation.apply(def_centroid)


def bench_rigid_fit(side, repeats):
    # A rigid motion with measurement noise: the displacements of a turned and shifted specimen.
    aoi = world_aoi(side, 7)
    positions = np.stack([v.values for v in aoi.variables[:3]], axis=1).astype(np.float64)
    moved = ScipyRotation.from_euler("xyz", (1, -2, 3), degrees=True).apply(positions) + (0.5, -0.25, 1)
    noise = np.random.default_rng(8).normal(0, 0.01, positions.shape)
    for k in range(3):
        aoi.variables[3 + k].values = (moved - positions + noise)[:, k].astype(np.float32)
    ds = data_set([aoi])
    reference = np.stack([v.values for v in aoi.variables[:3]], axis=1).astype(np.float64)
    deformed = reference + np.stack([v.values for v in aoi.variables[3:6]], axis=1).astype(np.float64)
    transform = RigidTransformation()
    ours = median_seconds(lambda: transform.from_displacement(ds), repeats)
    peer = median_seconds(lambda: scipy_rigid_fit(reference, deformed), repeats)
    print_row(f"rigid_fit_{side * side}_pairs", ours, peer)


def main():
    side, repeats = (20, 3) if is_tiny() else (1000, 7)
    bench_transform(side, repeats)
    bench_rigid_fit(side, repeats)


if __name__ == "__main__":
    main()
