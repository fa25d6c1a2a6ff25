// The valid points of an AOI and the means of variables over a neighbourhood.

#include "data/TeskData.h"
#include "data/TeskDataImageGrid.h"

namespace kelpa {

bool TeskData::extractAllValidIndexes(std::vector<int>& indexes) const {
    const auto grid = imageGrid(*this);
    if (!grid) return false;
    indexes.clear();
    for (int p = 0; p < matrixSize(); ++p)
        if (!(grid->blanking[p] < 0)) indexes.push_back(p);  // NaN counts as valid here
    return true;
}

namespace {

// Means of the variables over the valid points (NaN blanking counts as valid)
// that `inside` accepts; result holds one zero per name on entry.
template <class Inside>
bool averageOver(const TeskData& aoi, const ImageGrid& grid, const std::vector<std::string>& names, Vector& result,
                 Inside inside) {
    std::vector<const float*> columns(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        if (!aoi.findVariable(names[i], columns[i])) return false;
    int counted = 0;
    for (int p = 0; p < aoi.matrixSize(); ++p) {
        if (grid.blanking[p] < 0 || !inside(grid.x[p], grid.y[p])) continue;
        for (size_t i = 0; i < names.size(); ++i) result[i] += double(columns[i][p]);
        ++counted;
    }
    if (counted < 1) return false;
    for (double& v : result) v /= counted;
    return true;
}

}  // namespace

bool TeskData::lookupVariableAverage(float x, float y, float radius, const std::vector<std::string>& names,
                                     Vector& result) const {
    const auto grid = imageGrid(*this);
    const int last = matrixSize() - 1;
    if (!grid || last < 0) return false;
    // The first and the last grid point bound the AOI.
    if (x < grid->x[0] || y < grid->y[0] || x > grid->x[last] || y > grid->y[last]) return false;
    result.assign(names.size(), 0.0);
    const float r2 = radius * radius;
    return averageOver(*this, *grid, names, result, [&](float px, float py) {
        return (px - x) * (px - x) + (py - y) * (py - y) < r2;
    });
}

bool TeskData::lookupVariableAverage(float xMin, float yMin, float xMax, float yMax,
                                     const std::vector<std::string>& names, Vector& result) const {
    const auto grid = imageGrid(*this);
    if (!grid) return false;
    result.assign(names.size(), 0.0);
    return averageOver(*this, *grid, names, result,
                       [&](float px, float py) { return xMin <= px && px <= xMax && yMin <= py && py <= yMax; });
}

}  // namespace kelpa
