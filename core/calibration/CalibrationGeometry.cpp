// The geometry of a calibration: its fundamental matrix, triangulation,
// reprojection and confidence. The camera models work in virtual image
// coordinates; the inverse mappings connect them to the real images.

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "calibration/Calibration3D.h"
#include "calibration/Calibration3DPrivate.h"
#include "math/FixedVectorOps.h"
#include "math/Homography.h"
#include "math/Log.h"
#include "math/MatrixInversion.h"

namespace kelpa {

using namespace vecops;

namespace {

constexpr int kHomographySamples = 33;        // per side of the sampling grid
constexpr double kHomographyInset = 0.001;    // keeps the samples off the domain's edges
constexpr double kConfidenceStep = 0.001;     // pixels
constexpr double kConfidenceScale = 1.0 / kConfidenceStep;

const Matrix3x3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// A null mapping is the identity; `out` is written only on success.
bool mapPoint(const SplineTransform& mapping, Vector2& out, const Vector2& in) {
    if (mapping.isNull()) {
        out = in;
        return true;
    }
    bool ok = false;
    const Vector2 value = mapping.eval(in, &ok);
    if (ok) out = value;
    return ok;
}

// Camera::project gives (0, 0) when it cannot project.
bool projected(const Vector2& q) {
    return isFinite(q) && !(q[0] == 0.0 && q[1] == 0.0);
}

// The homography taking virtual image coordinates to real ones that best
// matches a real-to-virtual mapping, from a 33 x 33 grid over its domain.
// The identity, with a warning, when it cannot be fitted.
Matrix3x3 fitHomography(const SplineTransform& mapping) {
    const Rect& domain = mapping.splineX().definitionDomain();
    std::vector<std::pair<Vector2, Vector2>> pairs;
    if (domain.isSet() && domain.width() > 2 * kHomographyInset && domain.height() > 2 * kHomographyInset) {
        const double stepX = (domain.width() - 2 * kHomographyInset) / (kHomographySamples - 1);
        const double stepY = (domain.height() - 2 * kHomographyInset) / (kHomographySamples - 1);
        pairs.reserve(kHomographySamples * kHomographySamples);
        double y = domain.tly + kHomographyInset;
        for (int row = 0; row < kHomographySamples; ++row, y += stepY) {
            double x = domain.tlx + kHomographyInset;
            for (int column = 0; column < kHomographySamples; ++column, x += stepX) {
                const Vector2 real{x, y};
                bool ok = false;
                const Vector2 virt = mapping.eval(real, &ok);
                if (ok) pairs.emplace_back(virt, real);
            }
        }
    }
    Matrix3x3 h{};
    if (pairs.empty() || !homographyEstimation(h, pairs)) {
        LOG_WARNING << "Homography estimation failed.";
        return kIdentity;
    }
    return h;
}

// The real image point of a point in a camera's frame; false, `real`
// untouched, when the projection or the mapping fails.
bool projectToReal(Vector2& real, const Camera& camera, const Vector3& point, const SplineTransform& virtualToReal) {
    const Vector2 q = camera.project(point);
    return projected(q) && mapPoint(virtualToReal, real, q);
}

// Squared distance between the real image point of a projection and the
// observed one; NaN when the projection or the mapping fails.
double reprojectionError(const Camera& camera, const Vector3& point, const SplineTransform& virtualToReal,
                         const Vector2& observed) {
    Vector2 real;
    if (!projectToReal(real, camera, point, virtualToReal)) return std::numeric_limits<double>::quiet_NaN();
    const Vector2 e = real - observed;
    return dot(e, e);
}

}  // namespace

Matrix3x3 Calibration3D::fundamentalMatrix() const {
    if (d->fundamentalValid) return d->fundamental;
    const StereoRig stereo = rig();
    if (stereo.isNull()) return Matrix3x3{};
    // Real pixel = H·K·(normalised point): the inverse of H·K normalises the
    // real image points that the essential matrix relates.
    const Matrix3x3 h0 = d->fwd0.isNull() ? kIdentity : fitHomography(d->fwd0);
    const Matrix3x3 h1 = d->fwd1.isNull() ? kIdentity : fitHomography(d->fwd1);
    Matrix3x3 a0, a1;
    if (!invertMatrix(a0, h0 * stereo.camera0.intrinsicMatrix()) ||
        !invertMatrix(a1, h1 * stereo.camera1.intrinsicMatrix())) {
        LOG_WARNING << "Camera matrix not invertible: no fundamental matrix";
        return Matrix3x3{};
    }
    d->fundamental = a1.transpose() * stereo.essentialMatrix() * a0;
    d->fundamentalValid = true;
    return d->fundamental;
}

bool Calibration3D::realToVirtual0(Vector2& out, const Vector2& in) const { return mapPoint(d->fwd0, out, in); }

bool Calibration3D::realToVirtual1(Vector2& out, const Vector2& in) const { return mapPoint(d->fwd1, out, in); }

bool Calibration3D::virtualToReal0(Vector2& out, const Vector2& in) const { return mapPoint(d->rev0, out, in); }

bool Calibration3D::virtualToReal1(Vector2& out, const Vector2& in) const { return mapPoint(d->rev1, out, in); }

bool Calibration3D::triangulate(Vector3& point, const Vector2& p0, const Vector2& p1, double* error0,
                                double* error1) const {
    Vector2 q0, q1;
    if (!realToVirtual0(q0, p0) || !realToVirtual1(q1, p1)) return false;
    const StereoRig stereo = rig();
    if (stereo.isNull()) return false;
    // The triangulation gives the origin (the camera centre, never a seen
    // point) when it cannot solve.
    const Vector3 x = stereo.triangulNonLinearLS(q0, q1);
    if (!isFinite(x) || (x[0] == 0.0 && x[1] == 0.0 && x[2] == 0.0)) return false;
    if (error0 && error1) {
        *error0 = reprojectionError(stereo.camera0, x, d->rev0, p0);
        *error1 = reprojectionError(stereo.camera1, stereo.transformation * x, d->rev1, p1);
    }
    point = d->entry0.inverse * x;
    return true;
}

bool Calibration3D::reproject(Vector2& p0, Vector2& p1, const Vector3& point) const {
    const StereoRig stereo = rig();
    if (stereo.isNull()) return false;
    const Vector3 x = d->entry0.transformation * point;
    return projectToReal(p0, stereo.camera0, x, d->rev0) &&
           projectToReal(p1, stereo.camera1, stereo.transformation * x, d->rev1);
}

bool Calibration3D::computeConfidence(Vector3& confidence, const Vector2& p0, const Vector2& p1,
                                      const Matrix4x4& weights) {
    const Vector2 dx{kConfidenceStep, 0.0}, dy{0.0, kConfidenceStep};
    const std::pair<Vector2, Vector2> inputs[5] = {
        {p0, p1}, {p0 + dx, p1}, {p0 + dy, p1}, {p0, p1 + dx}, {p0, p1 + dy},
    };
    Vector3 x[5];
    for (int i = 0; i < 5; ++i)
        if (!triangulate(x[i], inputs[i].first, inputs[i].second)) return false;
    // Row i: derivative of the world point by p0.x, p0.y, p1.x, p1.y.
    Matrix4x3 j;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) j(i, k) = kConfidenceScale * x[i + 1][k] - kConfidenceScale * x[0][k];
    const Matrix3x3 s = j.transpose() * weights * j;
    confidence = {std::sqrt(s(0, 0)), std::sqrt(s(1, 1)), std::sqrt(s(2, 2))};
    return true;
}

}  // namespace kelpa
