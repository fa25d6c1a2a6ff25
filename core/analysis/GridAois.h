#pragma once

#include <cstddef>

#include "data/TeskData.h"
#include "data/TeskDataSet.h"

namespace kelpa {

// The data-set walk of the analyses: step(aoi) for each grid AOI in index
// order, reading the count anew at every step. Stops at the first
// false and returns it; what earlier steps did stays. True for a set without
// grid AOIs.
template <class Step>
bool forEachGridAoi(TeskDataSet& set, Step step) {
    for (int k = 0; size_t(k) < set.numData(); ++k) {
        TeskData* data = set.data(k);
        if (data->dataType() == kGridDataType && !step(*data)) return false;
    }
    return true;
}

}  // namespace kelpa
