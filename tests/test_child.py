"""The child runner: a child that fails says how it ended, so that a test
killed by its hang guard reads as such and not as a bare assertion."""
import pytest

from child import run_bounded, run_to_the_end


@pytest.mark.parametrize("code, named", [
    ("import os, signal\nos.kill(os.getpid(), signal.SIGALRM)", r"killed by SIGALRM \(its \d+ s alarm\)"),
    ("import os, signal\nos.kill(os.getpid(), signal.SIGSEGV)", r"killed by SIGSEGV"),
    ("raise SystemExit(3)", r"exit status 3"),
], ids=["alarm", "crash", "exit"])
def test_a_failed_child_names_its_signal_or_exit_status(code, named):
    for run in (run_bounded, run_to_the_end):
        with pytest.raises(AssertionError, match=named):
            run(code)
