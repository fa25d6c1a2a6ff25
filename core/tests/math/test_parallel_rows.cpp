#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "math/CPUInfo.h"
#include "math/ParallelRows.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

// A row cost that makes every row worth a thread of its own.
constexpr double kHeavyRow = 1e9;

TEST(ParallelRows, EveryRowOnceForAnyWorkerCount) {
    for (int workers : {1, 3, 8, 50}) {
        CPUInfo::forceThreads(workers);
        for (double rowNanoseconds : {1.0, kHeavyRow})
            for (int rows : {0, 1, 7, 100}) {
                std::vector<std::atomic<int>> visits(size_t(rows) + 1);
                EXPECT_TRUE(forEachRowBand(rows, rowNanoseconds, [&](int begin, int end) {
                    for (int r = begin; r < end; ++r) ++visits[size_t(r)];
                }));
                for (int r = 0; r < rows; ++r) EXPECT_EQ(visits[size_t(r)], 1) << workers << " " << rows;
            }
    }
    CPUInfo::forceThreads(-1);
}

// The threads that ran bands of `rows` rows of the given cost, when each band
// takes a millisecond: long enough for every started thread to take one.
std::set<std::thread::id> threads_used(int rows, double rowNanoseconds) {
    std::mutex mutex;
    std::set<std::thread::id> used;
    EXPECT_TRUE(forEachRowBand(rows, rowNanoseconds, [&](int, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::lock_guard<std::mutex> lock(mutex);
        used.insert(std::this_thread::get_id());
    }));
    return used;
}

// Work too small to be worth a thread runs on the calling thread, in one
// band; larger work is shared, as far as it is worth. A forced thread count
// shares any work.
TEST(ParallelRows, SmallWorkStaysOnTheCallingThread) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one hardware thread";
    const std::set<std::thread::id> caller{std::this_thread::get_id()};
    EXPECT_EQ(threads_used(100, 100.0), caller);  // 10 us in all
    int bands = 0;
    EXPECT_TRUE(forEachRowBand(100, 100.0, [&](int begin, int end) {
        ++bands;
        EXPECT_EQ(begin, 0);
        EXPECT_EQ(end, 100);
    }));
    EXPECT_EQ(bands, 1);
    EXPECT_GT(threads_used(100, kHeavyRow).size(), 1u);
    // Work worth two threads gets no more than two, however many rows.
    EXPECT_LE(threads_used(100, 5e3).size(), 2u);  // 500 us in all
    CPUInfo::forceThreads(2);
    EXPECT_EQ(threads_used(100, 100.0).size(), 2u);
    CPUInfo::forceThreads(-1);
}

// Exceptions of any type end only their band: the others still run, and the
// failure is logged and reported, on the calling thread alone as well.
TEST(ParallelRows, AThrowingBandIsReportedNotPropagated) {
    test::LogCapture capture;
    // The error records logged since the last call.
    auto errors = [&] {
        std::multiset<std::string> messages;
        for (const auto& record : capture.records())
            if (record.severity == plog::error) messages.insert(record.message);
        return messages;
    };
    CPUInfo::forceThreads(4);
    std::atomic<int> finishedRows{0};
    EXPECT_FALSE(forEachRowBand(40, kHeavyRow, [&](int begin, int end) {
        if (begin >= 30) throw 42;
        if (begin >= 20) throw std::runtime_error("band failed");
        finishedRows += end - begin;
    }));
    EXPECT_EQ(finishedRows, 20);
    std::multiset<std::string> messages = errors();
    EXPECT_GT(messages.count("Worker failed: band failed"), 0u);
    EXPECT_GT(messages.count("Worker failed with an exception of unknown type"), 1u);

    // Work too small for a thread, with no count forced, runs in one band on
    // the calling thread, where the same catch must hold.
    CPUInfo::forceThreads(-1);
    std::set<std::thread::id> throwers;
    EXPECT_FALSE(forEachRowBand(40, 1.0, [&](int, int) {
        throwers.insert(std::this_thread::get_id());
        throw std::runtime_error("alone");
    }));
    EXPECT_EQ(throwers, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(errors(), std::multiset<std::string>{"Worker failed: alone"});
}

}  // namespace
}  // namespace kelpa
