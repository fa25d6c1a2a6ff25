#include <cmath>
#include <utility>
#include <vector>

#include "analysis/CurvatureSurface.h"
#include "math/FixedVectorOps.h"
#include "math/GridTriangulation.h"
#include "math/ParallelRows.h"
#include "math/Log.h"

namespace kelpa {
namespace {

using namespace vecops;

// Below this squared length the unit normals of a point's triangles disagree
// too much (or one was degenerate, giving NaN) for a tangent plane.
constexpr double kMinSquaredNormal = 0.1;

// The sum of the normals faces +z unless the surface is seen edge-on from z.
constexpr double kEdgeOnZ = 1e-6;

Vector3 at(const CurvatureSurface& s, int row, int column) {
    const int64_t p = int64_t(row) * s.columns + column;
    return {s.x[size_t(p)], s.y[size_t(p)], s.z[size_t(p)]};
}

// The mean of the unit normals of the vertex's triangles, each turning the
// same way in the grid; (0, 0, 0) without triangles, NaN when a triangle has
// no area.
Vector3 vertexNormal(const CurvatureSurface& s, const GridTriangulation::VertexInfo& info) {
    Vector3 sum{0.0, 0.0, 0.0};
    for (int t = 0; t < info.count; ++t) {
        const Index2* corner = info.triangles[t];
        const Vector3 d0 = at(s, corner[0].row, corner[0].column);
        const Vector3 d1 = at(s, corner[1].row, corner[1].column);
        const Vector3 d2 = at(s, corner[2].row, corner[2].column);
        const Vector3 n = cross(d2 - d0, d1 - d0);
        sum = sum + (1.0 / norm(n)) * n;
    }
    return info.count ? (1.0 / info.count) * sum : sum;
}

// +1 or -1: the orientation that makes the normals face the viewer. Flipping
// each triangle towards +z instead would make the normals of a surface facing
// +-y cancel where their z components change sign.
double facingSign(const Vector3& sum) {
    if (std::fabs(sum[2]) > kEdgeOnZ * norm(sum)) return sum[2] < 0.0 ? -1.0 : 1.0;
    const int dominant = std::fabs(sum[0]) > std::fabs(sum[1]) ? 0 : 1;
    return sum[dominant] < 0.0 ? -1.0 : 1.0;
}

}  // namespace

bool buildCurvatureSurface(int rows, int columns, const CurvatureInputs& in, CurvatureSurface& s) {
    s.rows = rows;
    s.columns = columns;
    const size_t count = size_t(int64_t(rows) * columns);
    for (auto* a : {&s.x, &s.y, &s.z}) *a = makeLargeArray<double>(count);
    for (auto* a : {&s.nx, &s.ny, &s.nz, &s.mask}) *a = makeLargeArray<float>(count);
    // The points of the rows [rowBegin, rowEnd).
    const auto points = [columns](int rowBegin, int rowEnd) {
        return std::make_pair(size_t(int64_t(rowBegin) * columns), size_t(int64_t(rowEnd) * columns));
    };

    // Rough times of one point, in nanoseconds, by which the rows are shared
    // out: its deformed position and no normal yet, its normal, the normal's
    // orientation.
    constexpr double kPositionNanoseconds = 3.0, kNormalNanoseconds = 100.0, kOrientNanoseconds = 1.0;
    bool ok = forEachRowBand(rows, kPositionNanoseconds * columns, [&](int rowBegin, int rowEnd) {
        const auto [begin, end] = points(rowBegin, rowEnd);
        for (size_t p = begin; p < end; ++p) {
            s.x[p] = double(in.x[p]) + double(in.u[p]);
            s.y[p] = double(in.y[p]) + double(in.v[p]);
            s.z[p] = double(in.z[p]) + double(in.w[p]);
            s.nx[p] = s.ny[p] = s.nz[p] = 0.0f;
            s.mask[p] = -1.0f;
        }
    });

    // The normals of every row, and their sums per row, added up in row order
    // afterwards so that the orientation does not depend on the workers.
    std::vector<Vector3> rowSums(size_t(rows), Vector3{0.0, 0.0, 0.0});
    ok = ok && forEachRowBand(rows, kNormalNanoseconds * columns, [&](int rowBegin, int rowEnd) {
        // The triangulation caches its last vertex: one per worker.
        const GridTriangulation grid(rows, columns, in.blanking, in.x, in.y, in.z, in.u, in.v, in.w);
        for (int r = rowBegin; r < rowEnd; ++r)
            for (int c = 0; c < columns; ++c) {
                const GridTriangulation::VertexInfo& info = *grid._getVertexInfo({r, c});
                if (!info.count) {
                    LOG_WARNING << "############# not enough triangle neighbors";
                    continue;
                }
                const Vector3 n = vertexNormal(s, info);
                if (!(dot(n, n) > kMinSquaredNormal)) continue;  // NaN fails
                const size_t p = size_t(int64_t(r) * columns + c);
                s.nx[p] = float(n[0]);
                s.ny[p] = float(n[1]);
                s.nz[p] = float(n[2]);
                s.mask[p] = 0.0f;
                rowSums[size_t(r)] = rowSums[size_t(r)] + n;
            }
    });
    if (!ok) return false;

    Vector3 sum{0.0, 0.0, 0.0};
    for (const Vector3& rowSum : rowSums) sum = sum + rowSum;
    const float sign = float(facingSign(sum));
    ok = forEachRowBand(rows, kOrientNanoseconds * columns, [&](int rowBegin, int rowEnd) {
        const auto [begin, end] = points(rowBegin, rowEnd);
        for (size_t p = begin; p < end; ++p) {
            if (s.mask[p] >= 0) {
                s.nx[p] *= sign;
                s.ny[p] *= sign;
                s.nz[p] *= sign;
            } else {
                s.x[p] = s.y[p] = s.z[p] = 0.0;
            }
        }
    });
    return ok;
}

}  // namespace kelpa
