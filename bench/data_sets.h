#pragma once

// Synthetic AOIs for the C++ benchmarks.

#include <string>

#include "data/TeskData.h"

namespace bench {

// A new side x side AOI whose variables "v0", "v1", ... (of `type`, without
// descriptions) hold value(p, k) at point p of variable k. The caller owns it.
template <class F>
kelpa::TeskData* filledAoi(int side, int variables, kelpa::TeskDataVariableType type, const std::string& title,
                           F&& value) {
    auto* aoi = new kelpa::TeskData(side, side, 0, title);
    for (int k = 0; k < variables; ++k) {
        float* values = aoi->allocateVariable(type, "v" + std::to_string(k), "");
        for (int p = 0; p < aoi->matrixSize(); ++p) values[p] = value(p, k);
    }
    return aoi;
}

}  // namespace bench
