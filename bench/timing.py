"""Timing helpers for the Python benchmarks: the median of repeated runs,
alone or interleaved with other runs, the timings of a C++ benchmark program
and one result row ``name  ours  peer  ratio`` (seconds; ratio = ours / peer),
optionally followed by one indented line saying what the peer does."""

import gc
import pathlib
import statistics
import subprocess
import sys
import time

PROGRAMS = pathlib.Path(__file__).resolve().parent.parent / "build" / "bench" / "bench"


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


def print_row(name, ours, peer, peer_does=None):
    ratio = ours / peer if peer > 0 else 0.0
    print(f"{name:<32} {ours:12.6f} {peer:12.6f} {ratio:8.2f}")
    if peer_does:
        print(f"    peer: {peer_does}")
