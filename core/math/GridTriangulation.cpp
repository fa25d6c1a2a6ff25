/*
 * Answers, for one vertex at a time, which triangles of the implied grid mesh meet there, using
 * only the blanking array to decide which points count. The answer is cached in one mutable
 * record. A repeated query for the same vertex reuses it, and a query for another vertex
 * overwrites it.
 */
#include "GridTriangulation.h"

#include "Log.h"

namespace kelpa {

GridTriangulation::GridTriangulation(int rows, int columns, const float* blanking, const float* x,
                                     const float* y, const float* z, const float* u, const float* v,
                                     const float* w)
    : rows(rows), columns(columns), blanking(blanking), x(x), y(y), z(z), u(u), v(v), w(w) {
    // All corners start at -1, so unused triangle slots never hold a valid index.
    for (auto& triangle : vertexInfo_.triangles)
        for (Index2& corner : triangle) corner = {-1, -1};
    if (!blanking && rows > 0 && columns > 0) {
        LOG_ERROR << "A grid triangulation without blanking values has no usable vertex";
    }
}

bool GridTriangulation::isUsable(int row, int column) const {
    if (!blanking || row < 0 || row >= rows || column < 0 || column >= columns) return false;
    // The 64-bit index keeps row * columns from overflowing int on large grids.
    return blanking[int64_t(row) * columns + column] >= 0.0f;
}

const GridTriangulation::VertexInfo* GridTriangulation::_getVertexInfo(const Index2& vertex) const {
    // A cache hit returns the previous answer without rereading blanking, so changed blanking
    // values are not seen for that vertex.
    if (vertex.row == vertexInfo_.vertex.row && vertex.column == vertexInfo_.vertex.column)
        return &vertexInfo_;
    vertexInfo_.vertex = vertex;
    vertexInfo_.count = 0;
    const int i = vertex.row, j = vertex.column;
    if (!isUsable(i, j)) return &vertexInfo_;

    // Neighbours in turning order; triangle k joins neighbour k and k + 1.
    const Index2 neighbours[4] = {{i - 1, j}, {i, j + 1}, {i + 1, j}, {i, j - 1}};
    bool usable[4];
    for (int k = 0; k < 4; ++k) usable[k] = isUsable(neighbours[k].row, neighbours[k].column);
    // Example: with only the up and right neighbours valid, only k = 0 passes, giving the single
    // triangle (vertex, up, right).
    for (int k = 0; k < 4; ++k) {
        const int next = (k + 1) % 4;
        if (!usable[k] || !usable[next]) continue;
        Index2* triangle = vertexInfo_.triangles[vertexInfo_.count++];
        triangle[0] = vertex;
        triangle[1] = neighbours[k];
        triangle[2] = neighbours[next];
    }
    return &vertexInfo_;
}

}  // namespace kelpa
