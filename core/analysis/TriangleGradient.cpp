#include "analysis/TriangleGradient.h"

#include <cmath>

#include "math/FixedVectorOps.h"
#include "math/Log.h"

namespace kelpa {

namespace {

using namespace vecops;

// A triangle whose normal is shorter than this share of |e1| |e2| (corners
// within 0.06 degrees of one line) gives gradients that only amplify noise.
constexpr double kMinSine = 1e-3;
// Below this share of |n| the normal's horizontal part is rounding noise and
// the axis perpendicular to Y is taken as X.
constexpr double kMinHorizontal = 1e-12;

// The triangle's edges e1, e2 in its own in-plane frame.
struct LocalEdges {
    double x1, y1, x2, y2;
};

// With h = |(nx, 0, nz)|: u = (nz, 0, -nx) / h and w = u x n / |n| =
// (nx ny, -h^2, nz ny) / (h |n|), so the local coordinates of e need one
// square root and one division for each axis.
bool localEdges(LocalEdges& out, const Vector3& e1, const Vector3& e2) {
    const Vector3 n = cross(e1, e2);
    const double n2 = dot(n, n);
    if (!(n2 > kMinSine * kMinSine * dot(e1, e1) * dot(e2, e2))) return false;
    const double h2 = n[0] * n[0] + n[2] * n[2];
    if (h2 > kMinHorizontal * kMinHorizontal * n2) {
        const double inverseH = 1.0 / std::sqrt(h2);
        const double inverseHN = 1.0 / std::sqrt(h2 * n2);
        auto x = [&](const Vector3& e) { return (e[0] * n[2] - e[2] * n[0]) * inverseH; };
        auto y = [&](const Vector3& e) { return (n[1] * (e[0] * n[0] + e[2] * n[2]) - e[1] * h2) * inverseHN; };
        out = {x(e1), y(e1), x(e2), y(e2)};
    } else {
        // Facing +-Y: u = X, w = X x n / |n| = (0, -nz, ny) / |n|.
        const double inverseN = 1.0 / std::sqrt(n2);
        auto y = [&](const Vector3& e) { return (e[2] * n[1] - e[1] * n[2]) * inverseN; };
        out = {e1[0], y(e1), e2[0], y(e2)};
    }
    return true;
}

}  // namespace

bool triangleGradient(Matrix2x2& h, const Vector3& referenceEdge1, const Vector3& referenceEdge2,
                      const Vector3& deformedEdge1, const Vector3& deformedEdge2) {
    // With three corners the affine fit is exact: F maps the reference edges
    // onto the deformed ones, F = [E1 E2] [e1 e2]^-1.
    LocalEdges r, d;
    if (localEdges(r, referenceEdge1, referenceEdge2) && localEdges(d, deformedEdge1, deformedEdge2)) {
        const double inverseDet = 1.0 / (r.x1 * r.y2 - r.x2 * r.y1);
        const Matrix2x2 result{{(d.x1 * r.y2 - d.x2 * r.y1) * inverseDet - 1.0,
                                (d.x2 * r.x1 - d.x1 * r.x2) * inverseDet,
                                (d.y1 * r.y2 - d.y2 * r.y1) * inverseDet,
                                (d.y2 * r.x1 - d.y1 * r.x2) * inverseDet - 1.0}};
        if (isFinite(result)) {
            h = result;
            return true;
        }
    }
    // The corner difference c - b of the reference triangle.
    LOG_WARNING << "Could not invert matrix!!! " << -referenceEdge2[0] << " " << -referenceEdge2[1] << " "
                << -referenceEdge2[2];
    return false;
}

bool analyze_triang(Matrix2x2& h, const Vector3& referenceA, const Vector3& referenceB, const Vector3& referenceC,
                    const Vector3& deformedA, const Vector3& deformedB, const Vector3& deformedC) {
    return triangleGradient(h, referenceA - referenceC, referenceB - referenceC, deformedA - deformedC,
                            deformedB - deformedC);
}

}  // namespace kelpa
