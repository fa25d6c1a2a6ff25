#pragma once

// The inside of TeskData, shared by the source files that implement it (the
// record, its codec, the variable order and the point search). Not for users.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/KDTree.h"
#include "data/TeskData.h"

namespace kelpa {

struct TeskData::Variable : TeskDataVarInfo {
    // Null when count is 0. The variables of one AOI read or copied together
    // share one block (allocateValues), each owning its part of it; a copy of
    // a variable has values of its own.
    std::shared_ptr<float[]> values;
    int32_t count = 0;

    Variable() = default;
    Variable(const TeskDataVarInfo& info) : TeskDataVarInfo(info) {}
    Variable(const Variable& other);
    Variable(Variable&&) noexcept = default;
    Variable& operator=(Variable&&) noexcept = default;
    Variable& operator=(const Variable& other) { return *this = Variable(other); }

    // count values, left uninitialised: callers fill them at once.
    void allocate(int32_t n);
};

// Gives each of `variables` its `count` values, all parts of one block, left
// uninitialised: a large AOI then lies in huge pages (LargeArrays), whatever
// the size of each variable.
void allocateValues(std::vector<TeskData::Variable>& variables);

// What the global point search derives from the grid and its variables. It is
// built lazily and dropped whole on every structural change, so no search ever
// sees a tree of an older grid.
struct TeskDataSearchCache {
    std::unique_ptr<KDTree> referenceTree;
    std::unique_ptr<KDTree> deformedTree;
    // Tree point number -> grid point index. The numbers run from 0 without
    // gaps, so a plain vector serves as the map.
    std::vector<int32_t> referencePointMap;
    std::vector<int32_t> deformedPointMap;

    void clear() {
        deformedTree.reset();
        referenceTree.reset();
        referencePointMap = {};
        deformedPointMap = {};
    }
};

struct TeskData::Private {
    std::vector<Variable> variables;
    int32_t numRows = 0;
    int32_t numColumns = 0;
    std::string title;
    int32_t dataType = kGridDataType;
    TeskDataSearchCache search;

    int32_t pointCount() const { return numRows * numColumns; }

    // Empties the record and drops the search cache.
    void reset() {
        variables.clear();
        numRows = 0;
        numColumns = 0;
        title.clear();
        dataType = kGridDataType;
        search.clear();
    }
};

}  // namespace kelpa
