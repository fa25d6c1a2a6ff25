"""The README's main job keeps working: it runs to the end in a fresh process."""
import subprocess
import sys
from pathlib import Path

MAIN_JOB = Path(__file__).resolve().parents[1] / "examples" / "main_job.py"


def test_main_job_runs_to_the_end(tmp_path):
    done = subprocess.run([sys.executable, str(MAIN_JOB)], cwd=tmp_path, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert "fitted strain along X: 0.002000" in done.stdout
    assert done.stdout.count("wrote and read back") == 2
