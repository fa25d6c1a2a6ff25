#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/RowRuns.h"

namespace kelpa {
namespace {

constexpr int kClaim = RowRuns::kClaimRows;

// One worker's claims, as the smoothing makes them.
struct Worker {
    int run = -1;
    int64_t begin = 0, end = 0;
    bool claim(RowRuns& runs) { return runs.next(run, begin, end); }
};

// Workers of unequal speed (worker k claims k + 1 times a round) take every
// row exactly once, a claim never spans two strips nor more than kClaimRows
// rows, and a worker alone on its run gets the rows right below its last.
TEST(RowRuns, EveryRowOnceInRunsOfContiguousClaims) {
    struct Shape {
        int strips, rows, runs, reach, workers;
    };
    for (const Shape& shape : {Shape{9, 2000, 8, 7, 8}, Shape{3, 37, 8, 15, 3}, Shape{1, 100, 3, 2, 5},
                               Shape{2, 5, 64, 1, 2}, Shape{1, 1, 8, 0, 8}, Shape{4, 50, 1, 3, 1}}) {
        RowRuns runs(shape.strips, shape.rows, shape.runs, shape.reach);
        std::vector<int> taken(size_t(shape.strips) * shape.rows, 0);
        std::vector<Worker> workers(size_t(shape.workers));
        for (bool any = true; any;) {
            any = false;
            for (int k = 0; k < shape.workers; ++k)
                for (int turn = 0; turn <= k; ++turn) {
                    Worker& worker = workers[size_t(k)];
                    const int run = worker.run;
                    const int64_t last = worker.end;
                    if (!worker.claim(runs)) break;
                    any = true;
                    ASSERT_LT(worker.begin, worker.end);
                    EXPECT_LE(worker.end - worker.begin, kClaim);
                    EXPECT_EQ(worker.begin / shape.rows, (worker.end - 1) / shape.rows);
                    int walkers = 0;
                    for (const Worker& other : workers) walkers += other.run == worker.run;
                    if (worker.run == run && walkers == 1) EXPECT_EQ(worker.begin, last);
                    for (int64_t r = worker.begin; r < worker.end; ++r) ++taken[size_t(r)];
                }
        }
        for (size_t r = 0; r < taken.size(); ++r) ASSERT_EQ(taken[r], 1) << shape.strips << " " << shape.rows << " " << r;
    }
}

// A worker out of work takes an unstarted run whole, then the second half of
// the largest run left, and shares a run too short to split.
TEST(RowRuns, IdleWorkersTakeUnstartedRunsThenSplitThenShare) {
    const int reach = 2, minSplit = kClaim + 2 * reach;
    RowRuns runs(2, 100, 2, reach);  // runs of rows [0, 100) and [100, 200)
    Worker a, b;
    ASSERT_TRUE(a.claim(runs));
    EXPECT_EQ(a.begin, 0);
    while (a.end < 100) ASSERT_TRUE(a.claim(runs));
    ASSERT_TRUE(a.claim(runs));
    EXPECT_EQ(a.begin, 100);  // the run nobody started, from its start
    ASSERT_TRUE(a.claim(runs));
    const int64_t left = 200 - a.end;
    ASSERT_TRUE(b.claim(runs));
    EXPECT_NE(b.run, a.run);
    EXPECT_EQ(b.begin, a.end + left / 2);
    // b walks its half; a then splits it or, once too short, shares it.
    while (b.end < 200 && 200 - b.end >= 2 * minSplit) ASSERT_TRUE(b.claim(runs));
    while (a.claim(runs) && a.run != b.run) {
    }
    EXPECT_EQ(a.run, b.run);
    EXPECT_EQ(a.begin, b.end);
}

}  // namespace
}  // namespace kelpa
