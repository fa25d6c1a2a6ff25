#pragma once

// Plain timing harness for the C++ benchmarks: the median of repeated runs,
// alone or interleaved with other runs, the machine's load, and one result row `name  ours  peer  ratio` (seconds; ratio = ours / peer),
// optionally followed by one indented line saying what the peer does.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

inline bool hasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

inline bool isTiny(int argc, char** argv) { return hasFlag(argc, argv, "--tiny"); }

// The median seconds of each of `runs`, timed one after the other in each of
// `repeats` rounds, so that a change of the machine's load while they run
// falls on all of them alike.
inline std::vector<double> interleavedMedians(const std::vector<std::function<void()>>& runs, int repeats = 7) {
    std::vector<std::vector<double>> times(runs.size());
    for (int i = 0; i < repeats; ++i)
        for (size_t k = 0; k < runs.size(); ++k) {
            const auto start = std::chrono::steady_clock::now();
            runs[k]();
            times[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    std::vector<double> medians;
    for (std::vector<double>& seconds : times) {
        std::sort(seconds.begin(), seconds.end());
        medians.push_back(seconds[seconds.size() / 2]);
    }
    return medians;
}

template <class F>
double medianSeconds(F&& run, int repeats = 7) {
    return interleavedMedians({std::forward<F>(run)}, repeats)[0];
}

// One line with the machine's load average over the last minute: timings of
// several workers mean little while other processes hold the cores.
inline void printLoad(const char* when) {
    double load[1];
    if (getloadavg(load, 1) == 1) std::printf("load %s: %.2f\n", when, load[0]);
}

inline void printRow(const char* name, double ours, double peer, const char* peerDoes = nullptr) {
    std::printf("%-32s %12.6f %12.6f %8.2f\n", name, ours, peer, peer > 0 ? ours / peer : 0.0);
    if (peerDoes) std::printf("    peer: %s\n", peerDoes);
}

}  // namespace bench
