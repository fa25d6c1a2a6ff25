// The triangle mesh of the valid points of an AOI, sampled every step points.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "data/TeskData.h"
#include "data/TeskDataImageGrid.h"

namespace kelpa {

int* TeskData::triangulation(int& count, int step) const {
    count = 0;
    const auto grid = imageGrid(*this);
    // A step below 1 has no sub-grid (and would divide by zero).
    if (!grid || step < 1) return nullptr;
    const int n = grid->columns;
    // Sub-grid of every step-th point; rows and columns beyond its last
    // full step stay uncovered.
    const int subColumns = n / step, subRows = grid->rows / step;
    if (subColumns < 2 || subRows < 2) return nullptr;
    const int64_t capacity = int64_t(subColumns - 1) * (subRows - 1) * 2;
    if (capacity > std::numeric_limits<int>::max()) return nullptr;  // the count could not be told

    std::vector<int> indexes;
    indexes.reserve(size_t(capacity) * 3);
    auto add = [&](int a, int b, int c) { indexes.insert(indexes.end(), {a, b, c}); };
    auto valid = [&](int p) { return grid->blanking[p] >= 0; };
    for (int i = 0; i < subRows - 1; ++i)
        for (int j = 0; j < subColumns - 1; ++j) {
            const int p00 = i * step * n + j * step, p01 = p00 + step;
            const int p10 = p00 + step * n, p11 = p10 + step;
            const bool v00 = valid(p00), v01 = valid(p01), v10 = valid(p10), v11 = valid(p11);
            if (v00 && v01 && v10 && v11) {
                add(p00, p01, p10);
                add(p01, p11, p10);
            } else if (v00 && v01 && (v10 || v11)) {
                add(p00, p01, v10 ? p10 : p11);
            } else if (v10 && v11 && (v00 || v01)) {
                add(p11, p10, v00 ? p00 : p01);
            }
        }
    if (indexes.empty()) return nullptr;
    count = int(indexes.size() / 3);
    int* out = new int[indexes.size()];
    std::copy(indexes.begin(), indexes.end(), out);
    return out;
}

}  // namespace kelpa
