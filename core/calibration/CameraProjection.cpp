// Projection of camera-frame points to pixels and the rays back. A pinhole
// camera projects in closed form and inverts its distortion iteratively; a ZOV
// camera is defined by its rays and projects by searching for the pixel whose
// ray passes through the point.

#include <cmath>

#include "calibration/Camera.h"
#include "calibration/DampedGaussNewton2.h"
#include "math/FixedVectorOps.h"
#include "math/Log.h"

namespace kelpa {

using namespace vecops;

namespace {

constexpr double kUndistortTolerance = 1e-9;
// Pixel step of the ZOV refinement's Jacobian, and its reciprocal.
constexpr double kPixelStep = 1e-5;
constexpr double kInversePixelStep = 1.0 / kPixelStep;
// Squared distance of the point from the refined ray that counts as a hit.
constexpr double kRefineGoal = 1e-8;

bool has_distortion(const CameraData& d) { return d.radialN != 0 || d.tangentialN != 0 || d.prismaticN != 0; }

// The distortion model with a ZOV block read as k1..k3, t0..t3, s0..s3.
Vector2 distort_with_block(const Vector2& p, const double* block) {
    return Camera::distortR3D2P2(p, block, block + 3, block + 7);
}

// Distances of `point` from the ray (origin, direction), along two unit axes
// across the direction.
Vector2 ray_offset(const Vector3& point, const Vector3& origin, const Vector3& direction) {
    const Vector3 a = normalised(Vector3{-direction[2], 0.0, direction[0]});
    const Vector3 b = normalised(cross(a, direction));
    const Vector3 w = point - origin;
    return {dot(w, a), dot(w, b)};
}

Linearisation2 projectUWResidual(const Vector2& u, const Vector3& point, const Camera& camera) {
    Vector3 origin, direction;
    camera.ray(u, origin, direction);
    const Vector2 e = ray_offset(point, origin, direction);
    camera.ray({u[0] + kPixelStep, u[1]}, origin, direction);
    const Vector2 jx = kInversePixelStep * (ray_offset(point, origin, direction) - e);
    camera.ray({u[0], u[1] + kPixelStep}, origin, direction);
    const Vector2 jy = kInversePixelStep * (ray_offset(point, origin, direction) - e);
    return {{dot(jx, jx), dot(jx, jy), dot(jx, jy), dot(jy, jy)}, {dot(jx, e), dot(jy, e)}, dot(e, e)};
}

}  // namespace

void Camera::ray(const Vector2& imagePoint, Vector3& origin, Vector3& direction) const {
    const double y = (imagePoint[1] - data_.cy) / data_.fy;
    const double x = (imagePoint[0] - data_.cx - data_.skew * y) / data_.fx;
    if (data_.type == CameraType::Pinhole) {
        Vector2 p{x, y};
        if (has_distortion(data_) &&
            !undistortR3D2P2(p, data_.radial, data_.tangential, data_.prismatic, kUndistortTolerance)) {
            LOG_WARNING << "Undistortion did not converge for image point " << imagePoint[0] << " "
                        << imagePoint[1] << ", using the distorted point";
            p = {x, y};
        }
        origin = {0.0, 0.0, 0.0};
        direction = {p[0], p[1], 1.0};
        return;
    }
    const Vector2 d = distort_with_block({x, y}, data_.zovBlock1);
    direction = {d[0], d[1], 1.0};
    Vector2 o{x, y};
    switch (data_.zovSystemType) {
        case ZOVSystemType::Direction11Origin5thPoly:
        case ZOVSystemType::Direction9Origin5thPoly: o = distort5thPoly({x, y}, data_.zovBlock2); break;
        case ZOVSystemType::Direction11OriginDistortion:
        case ZOVSystemType::Direction9OriginDistortion: o = distort_with_block({x, y}, data_.zovBlock2); break;
        case ZOVSystemType::Direction11Origin4thPoly:
        case ZOVSystemType::Direction9Origin4thPoly: o = distort4thPoly({x, y}, data_.zovBlock2); break;
    }
    origin = {o[0] - x, o[1] - y, 0.0};
}

bool projectUW(Vector2& imagePoint, const Vector3& point, const Camera& camera) {
    double error;
    if (!dampedGaussNewton2(imagePoint, error, 1e-24,
                            [&](const Vector2& u) { return projectUWResidual(u, point, camera); })) {
        LOG_WARNING << "Could not invert matrix in project()";
        return false;
    }
    // Judged on the point handed back, not on a rejected last trial.
    return error <= kRefineGoal;
}

// The ZOV search logs from here, so its records name `project` itself.
Vector2 Camera::project(const Vector3& point) const {
    if (point[2] == 0.0) return {0.0, 0.0};
    const double x = point[0] / point[2], y = point[1] / point[2];
    if (data_.type == CameraType::Pinhole) {
        Vector2 p{x, y};
        if (has_distortion(data_)) p = distortR3D2P2(p, data_.radial, data_.tangential, data_.prismatic);
        return {data_.fx * p[0] + data_.skew * p[1] + data_.cx, data_.fy * p[1] + data_.cy};
    }
    // The pinhole guess, with the normalised point scaled by `ratio`.
    const auto guess = [&](double ratio) {
        return Vector2{ratio * data_.fx * x + data_.cx, ratio * data_.fy * y + data_.cy};
    };
    Vector2 solution = guess(1.0);
    if (projectUW(solution, point, *this)) return solution;
    LOG_WARNING << "First projection attempt failed for point: " << point[0] << " " << point[1] << " " << point[2];

    // Continuation: find a ratio at which the search converges, then walk the
    // ratio back up to 1, carrying the motion from the guess to the solution.
    double ratio = 0.95;
    bool found = false;
    for (int step = 0; step < 10 && !found; ++step) {
        ratio = 0.95 - 0.1 * step;
        solution = guess(ratio);
        found = projectUW(solution, point, *this);
    }
    if (found) {
        Vector2 motion = solution - guess(ratio);
        LOG_INFO << "Success at ratio " << ratio << " motion " << norm(motion);
        while (ratio < 1.0) {
            solution = guess(1.0) + motion;
            if (projectUW(solution, point, *this)) {
                LOG_WARNING << "Found final value";
                return solution;
            }
            solution = guess(ratio);
            if (!projectUW(solution, point, *this)) {
                LOG_WARNING << "!!!!!!!!!!!!!!!!!!!!!!! Stuck at ratio " << ratio;
                return {0.0, 0.0};
            }
            motion = solution - guess(ratio);
            ratio += 0.1;
        }
    }
    LOG_WARNING << "!!!!!!!!!!!!!!!!!!!!!!!!!!! no solution to projection problem.";
    return {0.0, 0.0};
}

}  // namespace kelpa
