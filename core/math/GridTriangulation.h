#pragma once

#include <cstdint>

#include "Vector.h"

namespace kelpa {

// A structured grid of measured points seen as a triangle mesh: each vertex
// shares up to four triangles with its valid up, right, down and left
// neighbours. The seven arrays are borrowed (rows x columns floats each,
// point (i, j) at i * columns + j) and must outlive the object. A point is
// valid when its blanking value is >= 0 (NaN is blanked). Only `blanking` is
// read here; the coordinates and displacements are held for the users that
// walk the mesh.
class GridTriangulation {
public:
    struct VertexInfo {
        Index2 vertex{-1, -1};
        int32_t count = 0;
        // Corners of up to four triangles, the vertex first; only the first
        // `count` are meaningful.
        Index2 triangles[4][3];
    };

    GridTriangulation(int rows, int columns, const float* blanking, const float* x, const float* y,
                      const float* z, const float* u, const float* v, const float* w);

    // The triangles around `vertex`, in the order up-right, right-down,
    // down-left, left-up, each present when both its neighbours are valid.
    // A vertex outside the grid or blanked has none. The record belongs to
    // this object and is rewritten by the next call for another vertex.
    const VertexInfo* _getVertexInfo(const Index2& vertex) const;

    const int32_t rows;
    const int32_t columns;
    const float* const blanking;
    const float* const x;
    const float* const y;
    const float* const z;
    const float* const u;
    const float* const v;
    const float* const w;

private:
    bool isUsable(int row, int column) const;

    mutable VertexInfo vertexInfo_;
};

}  // namespace kelpa
