"""Timing helpers for the Python benchmarks: the median of repeated runs,
interleaved with other runs or each alone in a fresh process, the timings of
a C++ benchmark program and one result row ``name  ours  peer  ratio``
(seconds; ratio = ours / peer), optionally with the minor page faults of both
sides and followed by one indented line saying what the peer does."""

import gc
import os
import pathlib
import statistics
import subprocess
import sys
import time

BENCH = pathlib.Path(__file__).resolve().parent
PROGRAMS = BENCH.parent / "build" / "bench" / "bench"

# Calls one function of a bench module, named with its arguments on the
# command line, after `warm_ups` untimed calls, and prints the seconds and
# minor page faults of the timed call. The module's imports come before
# the clock starts, as they come at the top of a user's script; what the call
# returns is freed only after the clock stops.
FRESH_CHILD = """
import gc, importlib, resource, sys, time
module, function, warm_ups, *arguments = sys.argv[1:]
work = getattr(importlib.import_module(module), function)
for _ in range(int(warm_ups)):
    work(*arguments)
gc.disable()
faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
start = time.perf_counter()
held = work(*arguments)
seconds = time.perf_counter() - start
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults)
"""


def is_tiny():
    return "--tiny" in sys.argv


def raw_output(program, *args):
    """The output of C++ benchmark `program` (built by bench/run) started with
    --raw, `args` and, at the tiny size, --tiny."""
    path = PROGRAMS / program
    if not path.exists():
        sys.exit(f"{path} is missing: run bench/run, which builds it")
    command = [str(path), "--raw", *map(str, args)] + (["--tiny"] if is_tiny() else [])
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def interleaved_medians(runs, repeats=7):
    """The median seconds of each of `runs`, timed one after the other in each
    of `repeats` rounds, so that a change of the machine's load while they
    run falls on all of them alike. The cyclic garbage collector is off while
    a run is timed, as timeit has it: its passes cost in proportion to what
    the script keeps alive, not to the call timed."""
    times = [[] for _ in runs]
    for _ in range(repeats):
        for run, seconds in zip(runs, times):
            collecting = gc.isenabled()
            gc.disable()
            try:
                start = time.perf_counter()
                run()
                seconds.append(time.perf_counter() - start)
            finally:
                if collecting:
                    gc.enable()
    return [statistics.median(seconds) for seconds in times]


def median_seconds(run, repeats=7):
    return interleaved_medians([run], repeats)[0]


def in_fresh_process(function, *arguments, warm_ups=0):
    """The command that calls `function` (of a module in bench/) with the
    string forms of `arguments` in a fresh interpreter, for
    fresh_process_medians; `warm_ups` untimed calls come first."""
    module = function.__module__
    if module == "__main__":
        module = pathlib.Path(sys.modules[module].__file__).stem
    return [sys.executable, "-c", FRESH_CHILD, module, function.__name__, str(warm_ups), *map(str, arguments)]


def fresh_process_medians(commands, repeats=5):
    """The median seconds and minor page faults of each of `commands` (from
    in_fresh_process), each run alone in a new process, the commands in turn
    in each of `repeats` rounds: a user's script meets its memory fresh,
    where in one process one side's frees would tune the allocator for the
    other."""
    path = os.pathsep.join([str(BENCH), str(BENCH.parent / "tests"), os.environ.get("PYTHONPATH", "")])
    environment = dict(os.environ, PYTHONPATH=path)
    runs = [[] for _ in commands]
    for _ in range(repeats):
        for command, results in zip(commands, runs):
            done = subprocess.run(command, check=True, capture_output=True, text=True, env=environment)
            seconds, faults = done.stdout.split()
            results.append((float(seconds), int(faults)))
    return [(statistics.median(s for s, _ in results), statistics.median(f for _, f in results))
            for results in runs]


def print_row(name, ours, peer, peer_does=None, faults=None):
    """With `faults`, the minor page faults of ours and the peer, after the ratio."""
    ratio = ours / peer if peer > 0 else 0.0
    counts = f"  faults {faults[0]:.0f} / {faults[1]:.0f}" if faults else ""
    print(f"{name:<32} {ours:12.6f} {peer:12.6f} {ratio:8.2f}{counts}")
    if peer_does:
        print(f"    peer: {peer_does}")
