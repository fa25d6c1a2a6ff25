"""Timing helpers for the Python benchmarks: median of repeated runs and one
result row ``name  ours  peer  ratio`` (seconds; ratio = ours / peer)."""

import statistics
import sys
import time


def is_tiny():
    return "--tiny" in sys.argv


def median_seconds(run, repeats=7):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def print_row(name, ours, peer):
    ratio = ours / peer if peer > 0 else 0.0
    print(f"{name:<32} {ours:12.6f} {peer:12.6f} {ratio:8.2f}")
