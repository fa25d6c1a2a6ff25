"""Runs the main job (examples/main_job.py) in a child process, and records
what a folder holds, so a test can tell whether a second run changed it."""
import hashlib
import subprocess
import sys
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
MAIN_JOB = ROOT / "examples" / "main_job.py"


def run_main_job(*arguments, cwd=None):
    """The finished run of the main job with `arguments`, in `cwd`."""
    return subprocess.run([sys.executable, str(MAIN_JOB), *map(str, arguments)], cwd=cwd,
                          capture_output=True, text=True, timeout=300)


def folder_contents(folder):
    """{path relative to `folder`: digest of its content} of every file below
    it. A project archive counts by its members, since zip stamps each member
    with the time it was written."""
    contents = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file():
            if path.suffix == ".z3o":
                with zipfile.ZipFile(path) as archive:
                    content = b"".join(name.encode() + archive.read(name) for name in archive.namelist())
            else:
                content = path.read_bytes()
            contents[str(path.relative_to(folder))] = hashlib.sha256(content).hexdigest()
    return contents
