#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace kelpa {

// The rows of several column strips laid end to end, strip after strip
// (row r of strip s is number s * rows + r), shared among workers in runs:
// each worker walks down its own run a few rows at a time, so that what it
// formed for one row can serve the next ones too. A worker whose run is done
// takes a run nobody started, else the second half of the largest run left,
// else shares what is left of that one: the workers then finish close
// together, and a run is cut only where that pays.
class RowRuns {
public:
    // The rows a worker takes at a time: few enough that the last ones leave
    // the others idle only briefly, enough that taking them costs nothing.
    static constexpr int kClaimRows = 8;

    // `runs` runs of equal length. A worker starting on rows in the middle
    // of a run first forms again what `reach` rows above them give, so runs
    // shorter than twice kClaimRows + 2 reach are not split.
    RowRuns(int strips, int rows, int runs, int reach);

    // The next rows [begin, end), all of one strip, for the worker walking run
    // `run` (-1 before its first call); `run` changes when the worker moves to
    // another. False when no rows are left. Safe to call from any thread.
    bool next(int& run, int64_t& begin, int64_t& end);

private:
    struct Run {
        int64_t start, front, end;  // the rows [front, end) of [start, end) are left
    };
    int takeOver();

    std::mutex mutex_;
    std::vector<Run> runs_;
    int rows_;
    int64_t minSplit_;
};

}  // namespace kelpa
