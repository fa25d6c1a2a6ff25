#include "analysis/BestPlaneFit.h"

#include <cmath>

#include "analysis/WorldVariables.h"
#include "math/FixedVectorOps.h"
#include "math/Svd.h"

namespace kelpa {

using namespace vecops;

namespace {

// The second largest singular value of the scatter (a squared extent) at or
// below this share of the largest: the points lie on a line, up to the
// rounding of float coordinates, and any plane through it fits.
constexpr double kLineShare = 1e-12;

// Below this share of |v| the x and z components of v are rounding noise.
constexpr double kAlongYShare = 1e-12;

}  // namespace

Matrix3x3 alignZAxisToVector(const Vector3& v) {
    Vector3 helper{0.0, 1.0, 0.0};
    if (std::hypot(v[0], v[2]) <= kAlongYShare * norm(v))
        helper = std::abs(v[0]) <= std::abs(v[2]) ? Vector3{1.0, 0.0, 0.0} : Vector3{0.0, 0.0, 1.0};
    const Vector3 a = normalised(cross(helper, v));
    const Vector3 b = normalised(cross(v, a));
    return {a[0], a[1], a[2], b[0], b[1], b[2], v[0], v[1], v[2]};
}

std::optional<std::pair<Vector3, Vector3>> averageNormal(const Array1<Vector3>& points) {
    const size_t n = points.size();
    if (n < 3) return std::nullopt;
    Vector3 centroid{0, 0, 0};
    for (const Vector3& p : points)
        for (int j = 0; j < 3; ++j) centroid[j] += p[j] / double(n);
    Matrix3x3 scatter{};
    for (const Vector3& p : points) {
        const Vector3 d = p - centroid;
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) scatter(j, k) += d[j] * d[k];
    }
    Matrix3x3 u, v;
    Vector3 w;
    if (!isFinite(scatter) || !svd(u, w, v, scatter)) return std::nullopt;
    if (!(w[1] > kLineShare * w[0])) return std::nullopt;
    Vector3 normal{v(0, 2), v(1, 2), v(2, 2)};
    const double length = norm(normal);
    if (!(length > 0.0)) return std::nullopt;
    normal = (normal[2] < 0.0 ? -1.0 : 1.0) / length * normal;
    return std::make_pair(normal, centroid);
}

std::optional<RigidTransform> bestPlaneFit(const Array1<Vector3>& points) {
    const auto plane = averageNormal(points);
    if (!plane) return std::nullopt;
    const Matrix3x3 m = alignZAxisToVector(plane->first);
    return RigidTransform(Rotation(m), -1.0 * (m * plane->second));
}

bool computeBestPlaneFit(RigidTransform& result, const TeskDataSet& dataSet, bool ignoreDisplacement) {
    // One state for the whole set: a plane through reference points of some
    // AOIs and deformed points of others belongs to neither state.
    bool deformed = !ignoreDisplacement;
    for (int k = 0; k < int(dataSet.numData()) && deformed; ++k) {
        const auto vars = findWorldVariables(*dataSet.data(k));
        if (vars && !vars->hasDisplacement) deformed = false;
    }
    Array1<Vector3> points;
    points.reserve(size_t(dataSet.sumNumDataPoints()));
    for (int k = 0; k < int(dataSet.numData()); ++k) {
        const auto vars = findWorldVariables(*dataSet.data(k));
        if (!vars) continue;
        for (int i = 0; i < vars->count; ++i) {
            if (!vars->isValid(i)) continue;
            if (deformed)
                points.push_back({float(vars->x[i] + vars->u[i]), float(vars->y[i] + vars->v[i]),
                                  float(vars->z[i] + vars->w[i])});
            else
                points.push_back(vars->position(i));
        }
    }
    const auto plane = bestPlaneFit(points);
    if (!plane) return false;
    result = *plane;
    return true;
}

}  // namespace kelpa
