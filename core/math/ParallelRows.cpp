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

bool forEachRowBand(int rows, const std::function<void(int, int)>& work) {
    if (rows < 1) return true;
    const int bands = std::min(std::max(CPUInfo::numCPU(), 1), rows);
    std::atomic<bool> ok{true};
    auto runBand = [&](int band) {
        try {
            work(int(int64_t(rows) * band / bands), int(int64_t(rows) * (band + 1) / bands));
        } catch (const std::exception& e) {
            LOG_ERROR << "Worker failed: " << e.what();
            ok = false;
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(size_t(bands));
    for (int band = 1; band < bands; ++band) {
        try {
            threads.emplace_back(runBand, band);
        } catch (const std::exception&) {
            runBand(band);
        }
    }
    runBand(0);
    for (std::thread& thread : threads) thread.join();
    return ok;
}

}  // namespace kelpa
