/*
 * Starts count - 1 threads, each running the guarded task for its own first row, runs worker 0 on
 * the calling thread, then runs here any share whose thread could not start, and joins all threads
 * before returning.
 */
#include "analysis/RowWorkers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "math/CPUInfo.h"
#include "math/Log.h"

namespace kelpa {

bool runOnRows(int rows, const std::function<void(int, int)>& task) {
    if (rows < 1) return true;
    // With 8 CPUs and 3 rows, 3 workers run.
    const int count = std::max(1, std::min(CPUInfo::numCPU(), rows));
    std::atomic<bool> failed{false};
    const auto guarded = [&](int first) {
        try {
            task(first, count);
        } catch (const std::exception& e) {
            LOG_ERROR << "A worker failed: " << e.what();
            failed = true;
        } catch (...) {
            LOG_ERROR << "A worker failed";
            failed = true;
        }
    };

    std::vector<std::thread> threads;
    std::vector<int> notStarted;
    // With the capacity reserved, a failing emplace_back can only mean the thread did not start.
    threads.reserve(size_t(count));
    for (int k = 1; k < count; ++k) {
        try {
            threads.emplace_back(guarded, k);
        } catch (const std::system_error&) {
            notStarted.push_back(k);
        }
    }
    guarded(0);
    for (int k : notStarted) guarded(k);
    for (std::thread& t : threads) t.join();
    return !failed;
}

}  // namespace kelpa
