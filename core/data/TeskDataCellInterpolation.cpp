/*
 * Interpolates all of an AOI's variables at a position inside one grid cell. The cell is split
 * into triangles whose corners are all valid, and the corner values are weighted barycentrically.
 * pointInTriangle supplies the weights, and interpolateInCell picks the first triangle that holds
 * the point. deformedToReference scans the cells row-major through interpolateInCell with deformed
 * corners. The first holding cell wins, so where deformed cells overlap, the lower row and then
 * the lower column decides.
 */
#include "data/TeskDataCellInterpolation.h"

#include <algorithm>

namespace kelpa {

bool pointInTriangle(float& l1, float& l2, float& l3, float px, float py, float ax, float ay, float bx,
                     float by, float cx, float cy) {
    // det is twice the signed area of A, B, C, and zero means the corners are collinear. Example:
    // A (0,0), B (1,0), C (0,1) and P (0.25,0.25) give det 1, l1 0.5, l2 0.25 and l3 0.25, which
    // rebuild P as 0.5A + 0.25B + 0.25C.
    const float det = (by - cy) * (ax - cx) + (ay - cy) * (cx - bx);
    if (det == 0.0f) return false;
    l1 = ((by - cy) * (px - cx) + (cx - bx) * (py - cy)) / det;
    l2 = ((cy - ay) * (px - cx) + (ax - cx) * (py - cy)) / det;
    l3 = 1.0f - l1 - l2;
    auto within = [](float l) { return double(l) >= -1e-8 && double(l) <= 1.00000001; };
    return within(l1) && within(l2) && within(l3);
}

bool interpolateInCell(std::vector<float>& values, bool deformed, int a, int b, int c, int d,
                       const float* blanking, const float* X, const float* Y, const float* U, const float* V,
                       const TeskData& aoi, float px, float py) {
    const int corners[4] = {a, b, c, d};
    bool valid[4];
    float cornerX[4], cornerY[4];
    // The bounds cover only the valid corners, giving a cheap reject before any triangle is
    // tested.
    float minX = 1e32f, minY = 1e32f, maxX = -1e32f, maxY = -1e32f;
    int validCount = 0;
    for (int k = 0; k < 4; ++k) {
        const int p = corners[k];
        valid[k] = blanking[p] >= 0;  // NaN is not valid here
        cornerX[k] = deformed ? X[p] + U[p] : X[p];
        cornerY[k] = deformed ? Y[p] + V[p] : Y[p];
        if (!valid[k]) continue;
        ++validCount;
        minX = std::min(minX, cornerX[k]), maxX = std::max(maxX, cornerX[k]);
        minY = std::min(minY, cornerY[k]), maxY = std::max(maxY, cornerY[k]);
    }
    if (validCount < 3) return false;
    if (px < minX || py < minY || px > maxX || py > maxY) return false;

    // Corner positions within `corners` of each candidate triangle.
    static constexpr int kTriangles[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 3, 2}, {1, 3, 2}};
    for (const auto& t : kTriangles) {
        if (!valid[t[0]] || !valid[t[1]] || !valid[t[2]]) continue;
        float l1, l2, l3;
        if (!pointInTriangle(l1, l2, l3, px, py, cornerX[t[0]], cornerY[t[0]], cornerX[t[1]], cornerY[t[1]],
                             cornerX[t[2]], cornerY[t[2]]))
            continue;
        const int p1 = corners[t[0]], p2 = corners[t[1]], p3 = corners[t[2]];
        values.resize(size_t(aoi.numVariables()));
        for (int k = 0; k < aoi.numVariables(); ++k) {
            const float* v = aoi.data(size_t(k));
            // l1 weights the triangle's first corner, l2 its second and l3 its third, in the order
            // of pointInTriangle's A, B, C.
            values[size_t(k)] = l3 * v[p3] + (l1 * v[p1] + l2 * v[p2]);
        }
        return true;
    }
    return false;
}

// Walks every cell in the deformed state; "x", "y" plus "u", "v" place the
// corners, and the interpolated "x", "y" are the reference position.
std::optional<Vector2> TeskData::deformedToReference(const Vector2& deformed) const {
    using T = TeskDataVariableType;
    const float *blanking, *x, *y, *u, *v;
    if (numVariables() == 0 || !findBlankingVariable(blanking)) return std::nullopt;
    if (!findVariable(T::PixelCoordinate, "x", x) || !findVariable(T::PixelCoordinate, "y", y) ||
        !findVariable(T::PixelDisplacement, "u", u) || !findVariable(T::PixelDisplacement, "v", v))
        return std::nullopt;
    const int rows = numRows(), n = numColumns();
    // The answer is read by name, which may differ from the variables found above.
    const int ix = varIndex("x"), iy = varIndex("y");
    // With fewer than two rows or columns there is no cell to search.
    if (rows < 2 || n < 2 || ix < 0 || iy < 0) return std::nullopt;
    const float px = float(deformed[0]), py = float(deformed[1]);
    std::vector<float> values;
    // Cell (r, c) has the corners p, p + 1 (right), p + n (below) and p + n + 1. For example, with
    // n = 4 the cell at r 1, c 2 is points 6, 7, 10, 11.
    for (int r = 0; r < rows - 1; ++r)
        for (int c = 0; c < n - 1; ++c) {
            const int p = r * n + c;
            if (interpolateInCell(values, true, p, p + 1, p + n, p + n + 1, blanking, x, y, u, v, *this, px, py))
                return Vector2{{double(values[size_t(ix)]), double(values[size_t(iy)])}};
        }
    return std::nullopt;
}

}  // namespace kelpa
