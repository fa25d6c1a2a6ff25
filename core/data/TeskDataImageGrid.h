#pragma once

// What the lookups by image position need of an AOI, shared by the source
// files that implement them. Not for users.

#include <optional>

#include "data/TeskData.h"

namespace kelpa {

struct ImageGrid {
    const float* x;         // image x, growing along a row
    const float* y;         // image y, growing down a column
    const float* blanking;  // the first Correlation variable
    int rows;
    int columns;
};

// The grid of a grid AOI with "x", "y" (of type PixelCoordinate,
// or of any type when anyType is set) and a blanking variable; empty otherwise.
inline std::optional<ImageGrid> imageGrid(const TeskData& aoi, bool anyType = false) {
    ImageGrid g{};
    if (aoi.dataType() != kGridDataType) return std::nullopt;
    const bool found = anyType ? aoi.findVariable("x", g.x) && aoi.findVariable("y", g.y)
                               : aoi.findVariable(TeskDataVariableType::PixelCoordinate, "x", g.x) &&
                                     aoi.findVariable(TeskDataVariableType::PixelCoordinate, "y", g.y);
    if (!found || !aoi.findBlankingVariable(g.blanking)) return std::nullopt;
    g.rows = aoi.numRows();
    g.columns = aoi.numColumns();
    return g;
}

}  // namespace kelpa
