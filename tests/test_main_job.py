"""The README's main job runs the analyses end to end, in a fresh process,
and leaves its outputs where it says."""
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

MAIN_JOB = Path(__file__).resolve().parents[1] / "examples" / "main_job.py"
STRETCH_PER_STEP, POISSON = 0.0025, 0.3


def lagrange(stretch):
    return stretch + 0.5 * stretch ** 2


@pytest.fixture(scope="module")
def job(tmp_path_factory):
    output = tmp_path_factory.mktemp("job") / "out"
    done = subprocess.run([sys.executable, str(MAIN_JOB), str(output)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    return output, done.stdout


def test_summary_matches_the_known_stretch(job):
    _, summary = job
    rows = re.findall(r"^\s*(\d)\s+([\d.]+)%\s+(\S+)\s+\S+\.\.\S+\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+\S+s$", summary, re.M)
    assert [int(r[0]) for r in rows] == [1, 2, 3, 4], summary
    for step, _, e1, e1_expected, e2, e2_expected, z_max in rows:
        stretch = int(step) * STRETCH_PER_STEP
        assert float(e1_expected) == pytest.approx(lagrange(stretch), abs=1e-5)
        assert float(e2_expected) == pytest.approx(lagrange(-POISSON * stretch), abs=1e-5)
        assert float(e1) == pytest.approx(lagrange(stretch), abs=2e-4)
        assert float(e2) == pytest.approx(lagrange(-POISSON * stretch), abs=2e-4)
        assert float(z_max) < 0.05  # the specimen frame's plane holds the plate


def test_outputs_are_where_the_job_says(job):
    output, summary = job
    from raruded.rorivo.rorivo import TeskDataSet

    for step in range(1, 5):
        results = (output / "results" / f"step-{step:04d}_0.out", f"{output / 'results' / 'results.h5'}:out:{step}")
        for name, analysed in [(r, True) for r in results] + [(f"{output / 'steps' / 'steps.h5'}:out:{step}", False)]:
            data_set = TeskDataSet()
            data_set.load(str(name))
            assert data_set.matrix_size() == 81 * 121
            assert ("e1" in data_set.variables()) == analysed, name
    assert str(output / "results") in summary


def test_the_picture_is_a_readable_image(job):
    matplotlib_image = pytest.importorskip("matplotlib.image")
    output, summary = job
    picture = output / "major_strain.png"
    assert str(picture) in summary
    pixels = matplotlib_image.imread(picture)
    assert pixels.ndim == 3 and min(pixels.shape[:2]) > 200
    assert np.ptp(pixels[..., :3]) > 0.5  # a map, not a blank canvas
