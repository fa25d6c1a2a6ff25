#pragma once

// Interpolation inside one grid cell by triangles, with the positions of the
// corners taken from coordinate variables rather than from the grid: the cell
// may be any quadrilateral, in the reference or the deformed state.

#include <vector>

#include "data/TeskData.h"

namespace kelpa {

// Barycentric weights of (px, py) in the triangle A, B, C: false, weights
// untouched, when the triangle is degenerate. Otherwise the weights are
// stored and the result tells whether the point lies inside (a margin of
// 1e-8 keeps points on an edge inside).
bool pointInTriangle(float& l1, float& l2, float& l3, float px, float py, float ax, float ay, float bx,
                     float by, float cx, float cy);

// Values of all variables of `aoi` at (px, py) inside the cell whose corners
// 00, 01, 10, 11 are the point indexes a, b, c, d. A corner is at (X, Y), or at
// (X + U, Y + V) when `deformed` is set (U and V may be null otherwise), and
// takes part only when its blanking value is >= 0. The first of the triangles
// (a, b, c), (a, b, d), (a, d, c), (b, d, c) with three valid corners that holds
// the point interpolates. False, values untouched, when none does. The indexes
// must lie inside the AOI's grid.
bool interpolateInCell(std::vector<float>& values, bool deformed, int a, int b, int c, int d,
                       const float* blanking, const float* X, const float* Y, const float* U, const float* V,
                       const TeskData& aoi, float px, float py);

}  // namespace kelpa
