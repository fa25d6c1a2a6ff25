"""The README's Python examples run as written, in order, on the main job's
files, and a second time with the same result, writing only into the main
job's output folder; pasted line by line at the interactive prompt, they do
the same."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

from child import WAIT_SECONDS
from main_job_runs import ROOT, folder_contents, run_main_job


def readme_examples():
    """The README's Python blocks in order, but the live real-time client,
    which needs a measuring application to talk to."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"^```python\n(.*?)^```$", readme, re.M | re.S)
    return [block for block in blocks if "RTClient(" not in block]


@pytest.fixture(scope="module")
def workspace(tmp_path_factory):
    """A folder holding only a fresh "main-job-output", as the first command leaves it."""
    folder = tmp_path_factory.mktemp("readme")
    done = run_main_job(cwd=folder)
    assert done.returncode == 0, done.stderr
    return folder


def run_examples(folder):
    done = subprocess.run([sys.executable, "-c", "\n".join(readme_examples())], cwd=folder,
                          capture_output=True, text=True, timeout=WAIT_SECONDS)
    assert done.returncode == 0, done.stderr
    return done.stdout


# Feeds each block given on the command line to the interactive prompt line
# by line, as a paste does. The prompt reports a line it cannot take (an
# indented block followed directly by a dedented line) and goes on with the
# next: every report goes to standard error, and so does a block that leaves
# the prompt waiting for the end of a statement.
PASTE_AT_THE_PROMPT = """
import code, sys

class Prompt(code.InteractiveConsole):
    def write(self, data):
        sys.stderr.write(data)

prompt = Prompt()
for block in sys.argv[1:]:
    for line in block.splitlines():
        waiting = prompt.push(line)
    if waiting:
        sys.stderr.write("The block ends inside a statement: " + line)
"""


def paste_examples(folder):
    done = subprocess.run([sys.executable, "-c", PASTE_AT_THE_PROMPT, *readme_examples()], cwd=folder,
                          capture_output=True, text=True, timeout=WAIT_SECONDS)
    assert (done.returncode, done.stderr) == (0, "")
    return done.stdout


def test_the_readme_shows_the_examples_this_test_runs():
    examples = readme_examples()
    assert len(examples) >= 3
    assert any("ProjectFile(" in block for block in examples)
    assert any("TeskDataSetIO(" in block for block in examples)


def test_the_examples_run_twice_with_the_same_result(workspace):
    output = workspace / "main-job-output"
    from_the_job = folder_contents(output)

    printed = run_examples(workspace)
    after_one_run = folder_contents(output)
    assert run_examples(workspace) == printed
    assert folder_contents(output) == after_one_run

    assert [path.name for path in workspace.iterdir()] == ["main-job-output"]
    assert {path: after_one_run[path] for path in from_the_job} == from_the_job
    written = sorted(after_one_run.keys() - from_the_job.keys())
    # Beside the main job's steps only projects; the series writes into a folder of its own.
    assert all(path.endswith(".z3o") for path in written if path.startswith("steps/")), written
    assert any(path.endswith(".out") and Path(path).parent.name not in ("", "steps", "results")
               for path in written), written


def test_the_examples_pasted_at_the_prompt_do_what_they_do_as_a_script(workspace):
    printed = run_examples(workspace)
    written = folder_contents(workspace / "main-job-output")
    assert printed in paste_examples(workspace)  # the prompt also shows the values of expressions
    assert folder_contents(workspace / "main-job-output") == written
