"""Runs Python code in a child interpreter, so a crash or a changed import
state fails one test instead of the whole run. The child can import the
tests' own helpers (outfile)."""
import os
import re
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

TESTS = Path(__file__).resolve().parent
# Hang guards: a child's own alarm, and the parent's wait beyond it for a
# child that cannot take a signal. Minutes, so that a busy machine slows a
# test without failing it.
ALARM_SECONDS = 300
WAIT_SECONDS = 2 * ALARM_SECONDS


def child_environment(environment=None):
    """The variables of a child: ours, the tests' folder on its import path
    and `environment`."""
    return dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]),
                **(environment or {}))


def ending(returncode):
    """How a child with this exit code ended, in words."""
    if returncode < 0:
        name = signal.Signals(-returncode).name
        return f"killed by {name}" + (f" (its {ALARM_SECONDS} s alarm)" if name == "SIGALRM" else "")
    return f"exit status {returncode}"


def run_python(code, *interpreter_options, args=(), environment=None, text=True, **run):
    """Runs dedented `code` with `args` as sys.argv[1:]; `environment` adds
    variables. Returns the finished subprocess.CompletedProcess; when it
    failed, its stderr ends with how it ended, so that an assertion that
    shows stderr names the signal or exit status."""
    done = subprocess.run([sys.executable, *interpreter_options, "-c", textwrap.dedent(code), *args],
                          capture_output=True, text=text, timeout=WAIT_SECONDS, env=child_environment(environment),
                          **run)
    if done.returncode:
        last = f"\n[child: {ending(done.returncode)}]"
        done.stderr += last if text else last.encode()
    return done


def start_python(code, *args):
    """Starts dedented `code` with `args` as sys.argv[1:]; its output is a pipe
    of bytes. Returns the running subprocess.Popen."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                            stdout=subprocess.PIPE, env=child_environment())


def run_to_the_end(code, environment=None):
    """Runs `code`, which must finish without an error or a crash."""
    done = run_python(textwrap.dedent(code) + "\nprint('done')", environment=environment)
    assert (done.returncode, done.stdout.strip()) == (0, "done"), done.stderr


# Runs first in every bounded child: the module (whose libraries reserve
# address space of their own when imported), an alarm against hangs, an
# address-space limit of what the interpreter holds now plus `headroom`
# bytes, and growth() for the resident peak since then.
BOUNDED = """
import resource, signal, sys
import raruded.rorivo.rorivo
signal.alarm({alarm})

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key + ":"))

resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + {headroom}, resource.RLIM_INFINITY))
baseline = status("VmHWM")

def growth():
    return status("VmHWM") - baseline
"""


def run_bounded(code, headroom=512 << 20, **run):
    """The output lines of `code` run in a child under BOUNDED."""
    done = run_python(BOUNDED.format(headroom=headroom, alarm=ALARM_SECONDS) + textwrap.dedent(code), **run)
    assert done.returncode == 0, done.stderr
    return done.stdout.split("\n")


def assert_nothing_left_beside(target, kept=()):
    """Checks what a save killed while it wrote `target` (a pathlib.Path) left
    in its folder beside the target and the files named in `kept`: nothing
    where the file system offers unnamed files, else at most the one file
    being written, under a random name."""
    left = set(os.listdir(target.parent)) - {target.name, *kept}
    try:
        os.close(os.open(target.parent, os.O_TMPFILE | os.O_WRONLY))
    except OSError:
        assert len(left) <= 1 and all(re.fullmatch(re.escape(target.name) + r"\.tmp\.[0-9a-f]{16}", n) for n in left)
    else:
        assert not left
