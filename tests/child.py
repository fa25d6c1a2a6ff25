"""Runs Python code in a child interpreter, so a crash or a changed import
state fails one test instead of the whole run. The child can import the
tests' own helpers (outfile)."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

TESTS = Path(__file__).resolve().parent


def run_python(code, *interpreter_options, args=(), environment=None, text=True, **run):
    """Runs dedented `code` with `args` as sys.argv[1:]; `environment` adds
    variables. Returns the finished subprocess.CompletedProcess."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]),
               **(environment or {}))
    return subprocess.run([sys.executable, *interpreter_options, "-c", textwrap.dedent(code), *args],
                          capture_output=True, text=text, timeout=120, env=env, **run)


def run_to_the_end(code, environment=None):
    """Runs `code`, which must finish without an error or a crash."""
    done = run_python(textwrap.dedent(code) + "\nprint('done')", environment=environment)
    assert (done.returncode, done.stdout.strip()) == (0, "done"), done.stderr
