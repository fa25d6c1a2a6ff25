#pragma once

// Plain timing harness for the C++ benchmarks: the median of repeated runs,
// and one result row `name  ours  peer  ratio` (seconds; ratio = ours / peer),
// optionally followed by one indented line saying what the peer does.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

inline bool hasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

inline bool isTiny(int argc, char** argv) { return hasFlag(argc, argv, "--tiny"); }

template <class F>
double medianSeconds(F&& run, int repeats = 7) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline void printRow(const char* name, double ours, double peer, const char* peerDoes = nullptr) {
    std::printf("%-32s %12.6f %12.6f %8.2f\n", name, ours, peer, peer > 0 ? ours / peer : 0.0);
    if (peerDoes) std::printf("    peer: %s\n", peerDoes);
}

}  // namespace bench
