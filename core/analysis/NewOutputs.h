#pragma once

// The output variables an analysis adds to an AOI, made without values since
// the analysis writes every point. Until the analysis calls done(), every way
// out (a false result, an exception, a cancel) leaves them 0: memory reused
// from an earlier array must never pass for a result.

#include <string>
#include <vector>

#include "data/TeskData.h"

namespace kelpa {

class NewOutputs {
public:
    explicit NewOutputs(TeskData& aoi) : aoi_(aoi) {}
    ~NewOutputs();
    NewOutputs(const NewOutputs&) = delete;
    NewOutputs& operator=(const NewOutputs&) = delete;

    // Adds a variable to the AOI, its values not set; returns its index.
    // Throws std::bad_alloc, adding nothing.
    int add(TeskDataVariableType type, const std::string& name, const std::string& description);
    // The analysis has written every point of every output added.
    void done() { done_ = true; }

private:
    TeskData& aoi_;
    std::vector<int> added_;
    bool done_ = false;
};

}  // namespace kelpa
