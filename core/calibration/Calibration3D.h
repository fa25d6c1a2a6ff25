#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "calibration/Camera.h"
#include "calibration/StereoRig.h"
#include "math/FixedMatrix.h"
#include "math/RigidTransform.h"
#include "math/SplineTransform.h"

namespace kelpa {

// The calibration of a stereo measuring system: the principal cameras 0 and 1
// with their transformations (world to camera frame), further cameras under
// any other id, a magnification and a residual error per camera id, and the
// inverse mappings between the real image coordinates of cameras 0 and 1 and
// the virtual ones the camera models work in (a null mapping is the
// identity).
//
// The fundamental matrix is cached inside const calls: one calibration serves
// one thread at a time, reads included.
class Calibration3D {
public:
    // One camera with its transformation and the inverse of it, kept in step.
    struct CameraEntry {
        CameraEntry() = default;
        CameraEntry(const Camera& camera, const RigidTransform& transformation);

        Camera camera{CameraType::Pinhole};
        RigidTransform transformation;  // world to camera frame
        RigidTransform inverse;         // camera frame to world
    };

    Calibration3D();
    Calibration3D(const Calibration3D& other);
    Calibration3D& operator=(const Calibration3D& other);
    virtual ~Calibration3D();

    // Places both principal cameras so that the motion from camera 0's frame
    // to camera 1's is `stereo`. With keepCamera0 and a known camera-0
    // transformation that one stays; otherwise the world frame lies halfway
    // between the cameras, turned half a turn about x.
    virtual void setStereoTransformation(const RigidTransform& stereo, bool keepCamera0);
    // Re-expresses every camera transformation for a new world frame;
    // `world` maps old world coordinates to new ones.
    virtual void setCoordinateTransformation(const RigidTransform& world);
    virtual void setCamera0(const Camera& camera, const RigidTransform& transformation);
    virtual void setCamera1(const Camera& camera, const RigidTransform& transformation);
    // Ids 0 and 1 are the principal cameras; any other id a further camera.
    virtual void setCamera(int id, const Camera& camera, const RigidTransform& transformation);
    virtual void setMagnification(int id, const Vector3& magnification);
    virtual void setResidualError(int id, float error);
    // Real-to-virtual (fwd) and virtual-to-real (rev) mappings of a camera.
    virtual void setInverseMapping0(const SplineTransform& fwd, const SplineTransform& rev);
    virtual void setInverseMapping1(const SplineTransform& fwd, const SplineTransform& rev);

    // Empties the principal part (cameras, transformations, mappings); the
    // further cameras, magnifications and residual errors stay.
    void clear();
    void clearMagnifications();
    void clearResiduals();

    // Camera 0's frame to camera 1's; null unless both transformations are set.
    RigidTransform stereoTransformation() const;
    Camera camera0() const;
    Camera camera1() const;
    // A null pinhole camera for an id without one.
    Camera camera(int id) const;
    RigidTransform transformation0() const;
    RigidTransform transformation1() const;
    // The transformation of any camera; null for an id without one.
    RigidTransform orientation(int id) const;
    // The key lists below are in ascending order.
    std::vector<int> externalCameraIds() const;
    // (-1, -1, -1) for an id without one.
    Vector3 magnification(int id) const;
    std::vector<int> magnificationKeys() const;
    // -1 for an id without one.
    float residualError(int id) const;
    std::vector<int> residualKeys() const;
    // Both principal cameras and their stereo transformation are known.
    bool isComplete() const;
    // The working view of cameras 0 and 1 and their stereo transformation.
    StereoRig rig() const;
    void getInverseMapping0(SplineTransform& fwd, SplineTransform& rev) const;
    void getInverseMapping1(SplineTransform& fwd, SplineTransform& rev) const;
    // Both real-to-virtual mappings are set.
    bool inverseMappingCalibrated() const;

    // x1ᵀ·F·x0 = 0 for matching real image points of cameras 0 and 1, with
    // the inverse mappings approximated by homographies. Zero (and not
    // cached) while the rig is null or a camera matrix cannot be inverted.
    Matrix3x3 fundamentalMatrix() const;
    // World point of real image points p0 and p1. With both error pointers
    // the squared reprojection distances in real pixels are written (NaN for
    // a camera whose reprojection fails). False, `point` untouched, when an
    // input point cannot be mapped, the rig is null or the solve fails.
    bool triangulate(Vector3& point, const Vector2& p0, const Vector2& p1, double* error0 = nullptr,
                     double* error1 = nullptr) const;
    // Real and virtual image coordinates; a null mapping copies the point.
    // False, `out` untouched, when the mapping cannot be evaluated there.
    bool realToVirtual0(Vector2& out, const Vector2& in) const;
    bool realToVirtual1(Vector2& out, const Vector2& in) const;
    bool virtualToReal0(Vector2& out, const Vector2& in) const;
    bool virtualToReal1(Vector2& out, const Vector2& in) const;
    // Real image points of a world point. False when the rig is null or a
    // projection or mapping fails; p0 may then be written already.
    bool reproject(Vector2& p0, Vector2& p1, const Vector3& point) const;
    // Per-axis spread of the triangulated point for the 4 x 4 weighting (a
    // covariance) of p0.x, p0.y, p1.x, p1.y, by finite differences.
    bool computeConfidence(Vector3& confidence, const Vector2& p0, const Vector2& p1, const Matrix4x4& weights);

    // JSON null for a calibration with nothing to write.
    nlohmann::json toJson() const;
    // Empty for anything but a JSON object; otherwise what the object validly
    // describes, each malformed member skipped with a warning. Never throws.
    static std::optional<Calibration3D> fromJson(const nlohmann::json& j);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace kelpa
