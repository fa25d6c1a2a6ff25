#include "calibration/StereoRig.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/FixedMatrixProducts.h"
#include "math/FixedVectorOps.h"
#include "math/Log.h"
#include "math/MatrixInversion.h"
#include "math/Svd.h"

namespace kelpa {

using namespace vecops;

namespace {

// Forward-difference step of the refinement's Jacobian, in world units.
constexpr double kPolishStep = 0.001;
constexpr int kPolishMaxTrials = 100;
// The refinement's floor, in pixels. Once the residual of both cameras
// together is this small, every point a further trial could accept reprojects
// within twice it of the current one; on exact pixels the residual gets there
// in a step, and the trials after it would only chase rounding.
constexpr double kPolishFloor = 1e-10;

const Vector3 kZero{0.0, 0.0, 0.0};

// I - w·wᵀ for a unit vector w: projects onto the plane across w.
Matrix3x3 across(const Vector3& w) {
    Matrix3x3 p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p(i, j) = (i == j ? 1.0 : 0.0) - w[i] * w[j];
    return p;
}

Matrix3x3 operator+(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 s;
    for (int k = 0; k < 9; ++k) s[k] = a[k] + b[k];
    return s;
}

// The projections of a point into both cameras and their squared distance
// from the observed pixels.
struct Reprojection {
    Vector2 q0, q1;
    double error = 0.0;

    bool atFloor() const { return error <= kPolishFloor * kPolishFloor; }
};

// The normal equations of the reprojection residual at a point: JᵀJ and Jᵀe,
// with J the derivative of both projections by the point.
struct NormalEquations {
    Matrix3x3 normal{};
    Vector3 gradient{};

    // Adds one camera: the projection q of the point x by `project`, its
    // residual e and forward-difference Jacobian columns.
    template <class Project>
    void add(const Project& project, const Vector3& x, const Vector2& q, const Vector2& e) {
        Vector2 columns[3];
        for (int k = 0; k < 3; ++k) {
            Vector3 moved = x;
            moved[k] += kPolishStep;
            columns[k] = (1.0 / kPolishStep) * (project(moved) - q);
        }
        for (int i = 0; i < 3; ++i) {
            gradient[i] += dot(columns[i], e);
            for (int j = 0; j < 3; ++j) normal(i, j) += dot(columns[i], columns[j]);
        }
    }
};

// The unit vector h that minimises |m h|: the eigenvector of the least
// eigenvalue of mᵀm, by inverse iteration on mᵀm shifted up by a hair, so that
// its LDLᵀ factors exist. Each solve shrinks the error by the ratio of the two
// least eigenvalues, so a few reach machine precision at a fraction of a
// singular value decomposition's cost. The start leans on w = 1, where finite
// points lie, with small parts along every axis, so that no structural zero
// hides the answer (parallel rays put it at w = 0). Accepted only once the
// iterates settle fast (each change at most 1e-3 of the one before, and below
// 1e-13); false otherwise, as when the two least eigenvalues are close (nearly
// parallel rays) or the factors fail: the caller then takes the decomposition.
bool least_singular_vector(const Matrix4x4& m, Vector4& h) {
    constexpr int kMaxSolves = 6;
    constexpr double kSettled = 1e-13;
    constexpr double kFastEnough = 1e-3;
    double n[4][4];
    double trace = 0.0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += m(k, i) * m(k, j);
            n[i][j] = n[j][i] = s;
        }
        trace += n[i][i];
    }
    for (int i = 0; i < 4; ++i) n[i][i] += 1e-12 * trace;
    // n = L D Lᵀ with a unit lower triangle L, kept below the diagonal of l.
    double l[4][4], d[4], inverseD[4];
    for (int j = 0; j < 4; ++j) {
        d[j] = n[j][j];
        for (int k = 0; k < j; ++k) d[j] -= l[j][k] * l[j][k] * d[k];
        if (!(d[j] > 0.0) || !std::isfinite(d[j])) return false;
        inverseD[j] = 1.0 / d[j];
        for (int i = j + 1; i < 4; ++i) {
            double s = n[i][j];
            for (int k = 0; k < j; ++k) s -= l[i][k] * l[j][k] * d[k];
            l[i][j] = s * inverseD[j];
        }
    }
    Vector4 x{{0.0123, -0.0234, 0.0345, 1.0}};
    double lastChange = std::numeric_limits<double>::infinity();
    for (int solve = 0; solve < kMaxSolves; ++solve) {
        Vector4 y = x;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < i; ++k) y[i] -= l[i][k] * y[k];
        for (int i = 0; i < 4; ++i) y[i] *= inverseD[i];
        for (int i = 3; i >= 0; --i)
            for (int k = i + 1; k < 4; ++k) y[i] -= l[k][i] * y[k];
        const double scale = 1.0 / std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2] + y[3] * y[3]);
        double change = 0.0;
        for (int i = 0; i < 4; ++i) {
            y[i] *= scale;
            change = std::max(change, std::fabs(y[i] - x[i]));
        }
        x = y;
        if (!std::isfinite(change)) return false;
        if (change <= kSettled && change <= kFastEnough * lastChange) {
            h = x;
            return true;
        }
        lastChange = change;
    }
    return false;
}

}  // namespace

bool StereoRig::isNull() const { return camera0.isNull() || camera1.isNull() || transformation.isNull(); }

void StereoRig::rays(const Vector2& p0, const Vector2& p1, Vector3& o0, Vector3& d0, Vector3& o1,
                     Vector3& d1) const {
    camera0.ray(p0, o0, d0);
    Vector3 origin, direction;
    camera1.ray(p1, origin, direction);
    // The inverse transformation, Rᵀ and -Rᵀ·t, applied without building it.
    const Matrix3x3 back = transformation.rotation().matrix().transpose();
    o1 = back * origin - back * transformation.translation();
    d1 = back * direction;
}

Vector3 StereoRig::triangulMidPoint(const Vector2& p0, const Vector2& p1) const {
    Vector3 o0, d0, o1, d1;
    rays(p0, p1, o0, d0, o1, d1);
    const Vector3 normal = cross(d0, d1);
    const Matrix3x3 m{d0[0], -d1[0], normal[0], d0[1], -d1[1], normal[1], d0[2], -d1[2], normal[2]};
    Matrix3x3 inverse;
    if (!invertMatrix(inverse, m)) {
        LOG_WARNING << "Couldn't invert matrix in triangulate.";
        return kZero;
    }
    const Vector3 along = inverse * (o1 - o0);  // ray parameters s, u and the gap
    return 0.5 * ((o0 + along[0] * d0) + (o1 + along[1] * d1));
}

Vector3 StereoRig::triangulLinearLS(const Vector2& p0, const Vector2& p1) const {
    Vector3 o0, d0, o1, d1;
    rays(p0, p1, o0, d0, o1, d1);
    const Matrix3x3 across0 = across(normalised(d0)), across1 = across(normalised(d1));
    Matrix3x3 a = across0 + across1;
    if (!invertSymmetricMatrix(a)) {
        LOG_WARNING << "Triangulation failed! Returning a null 3-D point...";
        return kZero;
    }
    return a * (across0 * o0 + across1 * o1);
}

Vector3 StereoRig::triangulLinearEigen(const Vector2& p0, const Vector2& p1) const {
    Vector3 o0, d0, o1, d1;
    camera0.ray(p0, o0, d0);
    camera1.ray(p1, o1, d1);  // camera-1 frame
    const Matrix3x3& r = transformation.rotation().matrix();
    const Vector3 c = r * o0 + transformation.translation() - o1;
    const double x0 = d0[0], y0 = d0[1], x1 = d1[0], y1 = d1[1];
    // Unknown: h = (Y, 1)·w with X = o0 + Y. Two rows keep Y on ray 0, two
    // keep R·Y + c on ray 1.
    const Matrix4x4 m{
        -1.0, 0.0, x0, 0.0,
        0.0, -1.0, y0, 0.0,
        x1 * r(2, 0) - r(0, 0), x1 * r(2, 1) - r(0, 1), x1 * r(2, 2) - r(0, 2), x1 * c[2] - c[0],
        y1 * r(2, 0) - r(1, 0), y1 * r(2, 1) - r(1, 1), y1 * r(2, 2) - r(1, 2), y1 * c[2] - c[1],
    };
    Vector4 h;
    if (!least_singular_vector(m, h) && !nullSpace(h, m)) {
        LOG_WARNING << "Could not solve the homogeneous triangulation.";
        return kZero;
    }
    if (h[3] == 0.0) {
        LOG_WARNING << "Triangulated point at infinity!";
        return kZero;
    }
    return o0 + (1.0 / h[3]) * Vector3{h[0], h[1], h[2]};
}

Vector3 StereoRig::triangulNonLinearLS(const Vector2& p0, const Vector2& p1) const {
    Vector3 point = triangulLinearLS(p0, p1);
    // (0, 0, 0) is the failure result (a true solution there would be camera
    // 0's own centre); refining it would only wander off.
    if (point[0] == 0.0 && point[1] == 0.0 && point[2] == 0.0) return point;
    polishPoint(point, p0, p1);
    return point;
}

bool StereoRig::polishPoint(Vector3& point, const Vector2& p0, const Vector2& p1) const {
    const auto project0 = [this](const Vector3& x) { return camera0.project(x); };
    const auto project1 = [this](const Vector3& x) { return camera1.project(transformation * x); };
    const auto reproject = [&](const Vector3& x) {
        Reprojection r{project0(x), project1(x)};
        r.error = dot(p0 - r.q0, p0 - r.q0) + dot(p1 - r.q1, p1 - r.q1);
        return r;
    };
    // The Jacobian costs three times the projections of a trial: it is built
    // only at points the search goes on from, never for a rejected trial.
    const auto linearise = [&](const Vector3& x, const Reprojection& r) {
        NormalEquations equations;
        equations.add(project0, x, r.q0, p0 - r.q0);
        equations.add(project1, x, r.q1, p1 - r.q1);
        return equations;
    };
    Reprojection current = reproject(point);
    if (!std::isfinite(current.error)) {
        LOG_WARNING << "Cannot refine a point whose reprojection error is not finite";
        return false;
    }
    if (current.atFloor()) return true;
    NormalEquations equations = linearise(point, current);
    double damping = 0.001;
    for (int trial = 0; trial < kPolishMaxTrials; ++trial) {
        Matrix3x3 damped = equations.normal;
        for (int i = 0; i < 3; ++i) damped(i, i) *= 1.0 + damping;
        if (!invertSymmetricMatrix(damped)) {
            LOG_WARNING << "Could not invert matrix in polishPoint()";
            return false;
        }
        const Vector3 candidate = point + damped * equations.gradient;
        const Reprojection next = reproject(candidate);
        if (next.error < current.error) {
            point = candidate;
            if (next.error > 0.999999 * current.error) return true;
            damping /= 7.0;
            current = next;
            if (current.atFloor()) return true;
            equations = linearise(point, current);
        } else {
            damping *= 11.0;
        }
        if (damping >= 1e8) return true;
    }
    LOG_WARNING << "Point refinement stopped after " << kPolishMaxTrials << " trials";
    return false;
}

Matrix3x3 StereoRig::essentialMatrix() const {
    const Vector3& t = transformation.translation();
    const Matrix3x3 skew{0.0, -t[2], t[1], t[2], 0.0, -t[0], -t[1], t[0], 0.0};
    return skew * transformation.rotation().matrix();
}

Matrix3x3 StereoRig::fundamentalMatrix() const {
    if (isNull()) return Matrix3x3{};
    Matrix3x3 inverse0, inverse1;
    if (!invertMatrix(inverse0, camera0.intrinsicMatrix()) || !invertMatrix(inverse1, camera1.intrinsicMatrix())) {
        LOG_WARNING << "Intrinsic matrix not invertible: no fundamental matrix";
        return Matrix3x3{};
    }
    return inverse1.transpose() * essentialMatrix() * inverse0;
}

Vector3 StereoRig::targetAngles(const RigidTransform& target) const {
    const Vector3 half = 0.5 * transformation.rotation().cardanBryant(Rotation::Rad);
    const Rotation halfway(half, Rotation::Rad);
    const Rotation seen = halfway * (target.rotation() * Rotation(0.0, 0.0, 0.0, Rotation::Deg));
    Vector3 angles = seen.cardanBryant(Rotation::Deg);
    for (int i = 0; i < 3; ++i) {
        if (angles[i] < -90.0) angles[i] += 180.0;
        else if (angles[i] > 90.0) angles[i] -= 180.0;
    }
    return angles;
}

}  // namespace kelpa
