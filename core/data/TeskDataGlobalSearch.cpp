// The global point search of an AOI: values of all variables at a world
// position, found by a KD tree over the valid interior grid points or by a
// scan over every cell.

#include <cmath>
#include <limits>
#include <utility>

#include "data/TeskData.h"
#include "data/TeskDataCellInterpolation.h"
#include "data/TeskDataPrivate.h"

namespace kelpa {

namespace {

using Result = std::pair<int, std::vector<float>>;

// The arrays every cell test reads.
struct SearchArrays {
    const float* blanking;
    const float* X;
    const float* Y;
    const float* U;
    const float* V;
};

// The tree of one state over the valid interior points (a NaN blanking value
// counts as valid here) and its point map; null when no interior point is valid.
std::unique_ptr<KDTree> buildTree(const SearchArrays& a, int rows, int columns, bool deformed,
                                  std::vector<int32_t>& pointMap) {
    pointMap.clear();
    std::vector<std::vector<float>> positions;
    const size_t interior = size_t(rows - 2) * size_t(columns - 2);
    pointMap.reserve(interior);
    positions.reserve(interior);
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < columns - 1; ++c) {
            const int32_t g = r * columns + c;
            if (a.blanking[g] < 0) continue;
            pointMap.push_back(g);
            if (deformed)
                positions.push_back({a.X[g] + a.U[g], a.Y[g] + a.V[g]});
            else
                positions.push_back({a.X[g], a.Y[g]});
        }
    if (positions.empty()) return nullptr;
    return std::make_unique<KDTree>(std::make_unique<KDPointStorage<float>>(std::move(positions), 2));
}

bool inCell(std::vector<float>& values, const SearchArrays& a, const TeskData& aoi, bool deformed,
            const int (&corners)[4], float px, float py) {
    return interpolateInCell(values, deformed, corners[0], corners[1], corners[2], corners[3], a.blanking, a.X,
                             a.Y, a.U, a.V, aoi, px, py);
}

}  // namespace

std::pair<int, std::vector<float>> TeskData::extractGlobalPoint(const Vector2& position, bool deformed,
                                                                bool useTree) const {
    using T = TeskDataVariableType;
    const Result miss{-1, {}};
    SearchArrays a{};
    if (numVariables() == 0 || !findBlankingVariable(a.blanking) || !findVariable(T::GlobalCoordinate, "X", a.X) ||
        !findVariable(T::GlobalCoordinate, "Y", a.Y) || !findVariable(T::GlobalDisplacement, "U", a.U) ||
        !findVariable(T::GlobalDisplacement, "V", a.V))
        return miss;
    const int rows = d->numRows, columns = d->numColumns;
    const float px = float(position[0]), py = float(position[1]);
    std::vector<float> values;

    if (useTree && rows >= 3 && columns >= 3) {
        std::unique_ptr<KDTree>& tree = deformed ? d->search.deformedTree : d->search.referenceTree;
        std::vector<int32_t>& pointMap = deformed ? d->search.deformedPointMap : d->search.referencePointMap;
        // Without a valid interior point there is nothing to search; the next
        // search tries again, as a later change may have validated some.
        if (!tree) tree = buildTree(a, rows, columns, deformed, pointMap);
        if (!tree) return miss;
        size_t nearest = 0;
        tree->findNearest({px, py}, nearest);
        const int g = pointMap[nearest];
        const int W = columns;
        // The four cells around g: up-left, up-right, down-left, down-right.
        const int cells[4][4] = {{g - W - 1, g - W, g - 1, g},
                                 {g - W, g - W + 1, g, g + 1},
                                 {g - 1, g, g + W - 1, g + W},
                                 {g, g + 1, g + W, g + W + 1}};
        for (const auto& cell : cells)
            if (inCell(values, a, *this, deformed, cell, px, py)) return {g, std::move(values)};
        return miss;
    }

    if (rows < 2 || columns < 2) return miss;
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c) {
            const int p = r * columns + c;
            const int cell[4] = {p, p + 1, p + columns, p + columns + 1};
            if (!inCell(values, a, *this, deformed, cell, px, py)) continue;
            // Report the valid corner nearest by reference coordinates, also
            // in the deformed state; ties go to the earlier corner.
            int index = -1;
            double best = std::numeric_limits<double>::max();
            for (int corner : cell) {
                if (a.blanking[corner] < 0) continue;
                const double dx = position[0] - a.X[corner], dy = position[1] - a.Y[corner];
                const double distance = std::sqrt(dx * dx + dy * dy);
                if (distance < best) best = distance, index = corner;
            }
            return {index, std::move(values)};
        }
    return miss;
}

}  // namespace kelpa
