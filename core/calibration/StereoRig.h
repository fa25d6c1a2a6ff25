#pragma once

#include "calibration/Camera.h"
#include "math/FixedMatrix.h"
#include "math/RigidTransform.h"

namespace kelpa {

// Two cameras and the motion between their frames: X1 = R·X0 + t maps
// camera-0 coordinates to camera-1 coordinates. Every 3-D result is in the
// camera-0 frame; image points are pixels of camera 0 and camera 1. The
// transformation fills its rotation caches in const calls, so one rig serves
// one thread at a time.
class StereoRig {
public:
    StereoRig() = default;
    StereoRig(const Camera& camera0, const Camera& camera1, const RigidTransform& transformation)
        : camera0(camera0), camera1(camera1), transformation(transformation) {}

    // True when a camera or the transformation is null.
    bool isNull() const;

    // The three linear triangulations give (0, 0, 0), with a warning, when
    // they cannot solve. Midpoint of the shortest segment between the rays:
    Vector3 triangulMidPoint(const Vector2& p0, const Vector2& p1) const;
    // The point with the least sum of squared distances to the two rays:
    Vector3 triangulLinearLS(const Vector2& p0, const Vector2& p1) const;
    // The homogeneous linear solution (null space of a 4 x 4 system):
    Vector3 triangulLinearEigen(const Vector2& p0, const Vector2& p1) const;
    // triangulLinearLS refined by polishPoint (whose outcome is not passed on).
    Vector3 triangulNonLinearLS(const Vector2& p0, const Vector2& p1) const;

    // Refines `point` in place on the reprojection error of both cameras,
    // until a step gains little or the residual is at its floor (1e-10 px).
    // False, with a warning, when the starting point does not project (its
    // error is not finite), when a damped normal matrix cannot be inverted or
    // when the cap of 100 trials is reached; the point keeps its last
    // improvement.
    bool polishPoint(Vector3& point, const Vector2& p0, const Vector2& p1) const;

    // E = [t]x·R: x1ᵀ·E·x0 = 0 for matching normalised homogeneous points.
    Matrix3x3 essentialMatrix() const;
    // F = K1⁻ᵀ·E·K0⁻¹: p1ᵀ·F·p0 = 0 for matching pixels (distortion ignored).
    // The zero matrix as the failure result: for a null rig, and with a
    // warning when an intrinsic matrix is singular.
    Matrix3x3 fundamentalMatrix() const;

    // Cardan-Bryant angles (degrees, folded into [-90, 90]) of a target seen
    // from halfway between the two cameras.
    Vector3 targetAngles(const RigidTransform& target) const;

    Camera camera0;
    Camera camera1;
    RigidTransform transformation;

private:
    // The rays of both pixels in the camera-0 frame.
    void rays(const Vector2& p0, const Vector2& p1, Vector3& o0, Vector3& d0, Vector3& o1, Vector3& d1) const;
};

}  // namespace kelpa
