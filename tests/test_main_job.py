"""The README's main job runs the analyses end to end, in a fresh process,
leaves its outputs where it says, and gives the same files when run again."""
import re
import subprocess

import numpy as np
import pytest

from child import WAIT_SECONDS
from main_job_runs import ROOT, folder_contents, run_main_job

STRETCH_PER_STEP, POISSON = 0.0025, 0.3


def lagrange(stretch):
    return stretch + 0.5 * stretch ** 2


@pytest.fixture(scope="module")
def job(tmp_path_factory):
    output = tmp_path_factory.mktemp("job") / "out"
    done = run_main_job(output)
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
        assert float(z_max) < 0.05  # the best plane holds the plate


def test_the_summary_names_the_windows_and_the_frame(job):
    _, summary = job
    assert "window of 15 x 15 grid points" in summary and "W smoothed over 7 x 7" in summary
    assert "frame: the best plane through step 1's points" in summary


def test_outputs_are_where_the_job_says(job):
    output, summary = job
    from raruded.rorivo.rorivo import ProjectFile, TeskDataSet, TeskDataSetReader

    for step in range(1, 5):
        results = (output / "results" / f"step-{step:04d}_0.out", f"{output / 'results' / 'results.h5'}:out:{step}")
        for name, analysed in [(r, True) for r in results] + [(f"{output / 'steps' / 'steps.h5'}:out:{step}", False)]:
            data_set = TeskDataSet()
            data_set.load(str(name))
            assert data_set.matrix_size() == 81 * 121
            assert ("e1" in data_set.variables()) == analysed, name
    assert str(output / "results") in summary

    project = output / "steps" / "steps.z3o"
    assert ProjectFile(str(project)).get_data_files() == [f"step-{step:04d}_0.out" for step in range(1, 5)]
    assert TeskDataSetReader(str(project)).get_dataset_list() == \
        [str(output / "steps" / f"step-{step:04d}_0.out") for step in range(1, 5)]


def test_a_second_run_gives_the_same_files(job):
    output, summary = job
    first = folder_contents(output)
    again = run_main_job(output)
    assert again.returncode == 0, again.stderr
    assert folder_contents(output) == first
    step_times = re.compile(r"[\d.]+s$", re.M)
    assert step_times.sub("", again.stdout) == step_times.sub("", summary)


HELP = {
    "main job": lambda folder: run_main_job("--help", cwd=folder),
    # Answered before the set-up, which takes a minute the first time.
    "run-main.sh": lambda folder: subprocess.run(["bash", str(ROOT / "scripts" / "run-main.sh"), "--help"],
                                                 cwd=folder, capture_output=True, text=True,
                                                 timeout=WAIT_SECONDS),
}


@pytest.mark.parametrize("ask", HELP.values(), ids=HELP.keys())
def test_help_tells_how_to_call_it_and_runs_nothing(tmp_path, ask):
    done = ask(tmp_path)
    assert done.returncode == 0, done.stderr
    assert "usage: " in done.stdout.lower() and "[OUTPUT_FOLDER]" in done.stdout
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("output", ["a-file", "a-file/below"])
def test_an_output_path_that_cannot_be_a_folder_is_refused_in_one_line(tmp_path, output):
    (tmp_path / "a-file").write_text("kept")
    done = run_main_job(output, cwd=tmp_path)
    assert done.returncode == 1
    assert done.stdout == "" and done.stderr.count("\n") == 1 and "a-file" in done.stderr, done.stderr
    assert "Traceback" not in done.stderr
    assert (tmp_path / "a-file").read_text() == "kept"


def test_the_picture_is_a_readable_image(job):
    matplotlib_image = pytest.importorskip("matplotlib.image")
    output, summary = job
    picture = output / "major_strain.png"
    assert str(picture) in summary
    pixels = matplotlib_image.imread(picture)
    assert pixels.ndim == 3 and min(pixels.shape[:2]) > 200
    assert np.ptp(pixels[..., :3]) > 0.5  # a map, not a blank canvas
