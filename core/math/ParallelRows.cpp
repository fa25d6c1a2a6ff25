#include "math/ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "math/CPUInfo.h"
#include "math/Log.h"

namespace kelpa {

namespace {

// Bands per thread: enough that a thread slowed by other load on its core
// holds up only the small bands it took while the others take the rest, and
// that the threads finish close together (with 8 each, they sat idle for some
// 6% of a pass at its end), few enough that the per-band setup of the work
// stays negligible.
constexpr int kBandsPerThread = 32;
// The work that makes a thread worth starting, in nanoseconds. Starting and
// joining one takes some 20 to 40 microseconds on a busy machine, paid one
// after the other by the calling thread; each thread gets several times that.
constexpr double kThreadNanoseconds = 200e3;

// Threads for `rows` rows of the given cost: at most one per row and
// CPUInfo::numCPU(), at least one, and as many as the work is worth unless a
// thread count is forced.
int thread_count(int rows, double rowNanoseconds) {
    const int most = std::min(std::max(CPUInfo::numCPU(), 1), rows);
    if (CPUInfo::threadsForced()) return most;
    const double worth = double(rows) * rowNanoseconds / kThreadNanoseconds;
    return worth >= 2.0 ? int(std::min<double>(worth, most)) : 1;  // NaN: 1
}

}  // namespace

bool forEachRowBand(int rows, double rowNanoseconds, const std::function<void(int, int)>& work) {
    if (rows < 1) return true;
    const int threadCount = thread_count(rows, rowNanoseconds);
    const int bands = threadCount > 1 ? int(std::min<int64_t>(rows, int64_t(threadCount) * kBandsPerThread)) : 1;
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    auto runBands = [&] {
        for (int band = next++; band < bands; band = next++) {
            try {
                work(int(int64_t(rows) * band / bands), int(int64_t(rows) * (band + 1) / bands));
            } catch (const std::exception& e) {
                LOG_ERROR << "Worker failed: " << e.what();
                ok = false;
            } catch (...) {
                LOG_ERROR << "Worker failed with an exception of unknown type";
                ok = false;
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(size_t(threadCount));
    for (int k = 1; k < threadCount; ++k) {
        try {
            threads.emplace_back(runBands);
        } catch (const std::exception&) {
            break;
        }
    }
    runBands();
    for (std::thread& thread : threads) thread.join();
    return ok;
}

}  // namespace kelpa
