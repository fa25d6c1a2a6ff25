#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "math/CPUInfo.h"
#include "math/ParallelRows.h"

namespace kelpa {
namespace {

TEST(ParallelRows, EveryRowOnceForAnyWorkerCount) {
    for (int workers : {1, 3, 8, 50}) {
        CPUInfo::forceThreads(workers);
        for (int rows : {0, 1, 7, 100}) {
            std::vector<std::atomic<int>> visits(size_t(rows) + 1);
            EXPECT_TRUE(forEachRowBand(rows, [&](int begin, int end) {
                for (int r = begin; r < end; ++r) ++visits[size_t(r)];
            }));
            for (int r = 0; r < rows; ++r) EXPECT_EQ(visits[size_t(r)], 1) << workers << " " << rows;
        }
    }
    CPUInfo::forceThreads(-1);
}

TEST(ParallelRows, AThrowingBandIsReportedNotPropagated) {
    CPUInfo::forceThreads(4);
    std::atomic<int> finishedRows{0};
    EXPECT_FALSE(forEachRowBand(40, [&](int begin, int end) {
        if (begin >= 20) throw std::runtime_error("band failed");
        finishedRows += end - begin;
    }));
    EXPECT_EQ(finishedRows, 20);
    CPUInfo::forceThreads(-1);
}

}  // namespace
}  // namespace kelpa
