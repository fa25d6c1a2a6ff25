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
// holds up only the small bands it took while the others take the rest, few
// enough that the per-band setup of the work stays negligible.
constexpr int kBandsPerThread = 8;

}  // namespace

bool forEachRowBand(int rows, const std::function<void(int, int)>& work) {
    if (rows < 1) return true;
    const int threadCount = std::min(std::max(CPUInfo::numCPU(), 1), rows);
    const int bands = int(std::min<int64_t>(rows, int64_t(threadCount) * kBandsPerThread));
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    auto runBands = [&] {
        for (int band = next++; band < bands; band = next++) {
            try {
                work(int(int64_t(rows) * band / bands), int(int64_t(rows) * (band + 1) / bands));
            } catch (const std::exception& e) {
                LOG_ERROR << "Worker failed: " << e.what();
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
