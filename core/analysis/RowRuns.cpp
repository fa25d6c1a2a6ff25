/*
 * Lays the strips' rows end to end, cuts them into equal runs, and hands out claims of at most
 * kClaimRows rows under one mutex, never across a strip boundary; a worker whose run is empty is
 * moved to another by takeOver.
 */
#include "analysis/RowRuns.h"

#include <algorithm>

namespace kelpa {

RowRuns::RowRuns(int strips, int rows, int runs, int reach)
    : rows_(rows), minSplit_(kClaimRows + 2 * int64_t(reach)) {
    const int64_t total = int64_t(strips) * rows;
    runs = std::max(runs, 1);
    for (int k = 0; k < runs; ++k) {
        // Integer division spreads the remainder: 10 rows in 3 runs give [0, 3), [3, 6), [6, 10).
        const int64_t start = total * k / runs;
        runs_.push_back({start, start, total * (k + 1) / runs});
    }
}

bool RowRuns::next(int& run, int64_t& begin, int64_t& end) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (run < 0 || runs_[size_t(run)].front == runs_[size_t(run)].end) run = takeOver();
    if (run < 0) return false;
    Run& own = runs_[size_t(run)];
    begin = own.front;
    // With 100 rows per strip, begin 195 gives stripEnd 200, so the claim ends at 200, not 203.
    const int64_t stripEnd = (begin / rows_ + 1) * rows_;
    end = std::min({begin + kClaimRows, own.end, stripEnd});
    own.front = end;
    return true;
}

// The run for a worker without one; -1 when no rows are left.
int RowRuns::takeOver() {
    int largest = -1;
    int64_t most = 0;
    for (size_t k = 0; k < runs_.size(); ++k) {
        const Run& run = runs_[k];
        if (run.front == run.start && run.front < run.end) return int(k);
        if (run.end - run.front > most) {
            most = run.end - run.front;
            largest = int(k);
        }
    }
    // Below twice minSplit_ the largest run is returned whole, and workers then share its front.
    if (largest < 0 || most < 2 * minSplit_) return largest;
    Run& split = runs_[size_t(largest)];
    const int64_t middle = split.front + most / 2;
    const Run secondHalf{middle, middle, split.end};
    split.end = middle;
    // The push_back may reallocate runs_, which leaves the reference `split` dangling.
    runs_.push_back(secondHalf);  // split is no longer valid
    return int(runs_.size()) - 1;
}

}  // namespace kelpa
