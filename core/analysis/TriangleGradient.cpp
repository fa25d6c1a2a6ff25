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

// The triangle's edges e1 = a - c, e2 = b - c in its own in-plane frame.
struct LocalEdges {
    double x1, y1, x2, y2;
};

bool localEdges(LocalEdges& out, const Vector3& a, const Vector3& b, const Vector3& c) {
    const Vector3 e1 = a - c;
    const Vector3 e2 = b - c;
    const Vector3 n = cross(e1, e2);
    const double n2 = dot(n, n);
    if (!(n2 > kMinSine * kMinSine * dot(e1, e1) * dot(e2, e2))) return false;
    const double length = std::sqrt(n2);
    const double horizontal = std::sqrt(n[0] * n[0] + n[2] * n[2]);
    Vector3 u{{1.0, 0.0, 0.0}};
    if (horizontal > kMinHorizontal * length) u = Vector3{{n[2] / horizontal, 0.0, -n[0] / horizontal}};
    const Vector3 w = (1.0 / length) * cross(u, n);
    out = {dot(e1, u), dot(e1, w), dot(e2, u), dot(e2, w)};
    return true;
}

}  // namespace

bool analyze_triang(Matrix2x2& h, const Vector3& referenceA, const Vector3& referenceB, const Vector3& referenceC,
                    const Vector3& deformedA, const Vector3& deformedB, const Vector3& deformedC) {
    // With three corners the affine fit is exact: F maps the reference edges
    // onto the deformed ones, F = [E1 E2] [e1 e2]^-1.
    LocalEdges r, d;
    if (localEdges(r, referenceA, referenceB, referenceC) && localEdges(d, deformedA, deformedB, deformedC)) {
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
    const Vector3 edge = vecops::operator-(referenceC, referenceB);
    LOG_WARNING << "Could not invert matrix!!! " << edge[0] << " " << edge[1] << " " << edge[2];
    return false;
}

}  // namespace kelpa
