/*
 * Holds the stored state of a stereo calibration behind the private pointer d. Cameras 0 and 1 are
 * CameraEntry records that keep each transformation beside its inverse. Further cameras,
 * magnifications and residual errors live in maps keyed by camera id, next to the four spline
 * mappings. The camera-0 and camera-1 setters, the mapping setters, setStereoTransformation, clear
 * and both copy paths reset d->fundamentalValid, so the cached fundamental matrix is rebuilt on
 * its next request. Ids without a value read back as sentinels: a null pinhole camera, a null
 * transformation, (-1, -1, -1) or -1.
 */
#include "calibration/Calibration3D.h"

#include <algorithm>

#include "calibration/Calibration3DPrivate.h"

namespace kelpa {

namespace {

// Ascending, so that what is written from the keys does not depend on the
// order in which they were set.
template <typename Map>
std::vector<int> keysOf(const Map& map) {
    std::vector<int> keys;
    keys.reserve(map.size());
    for (const auto& item : map) keys.push_back(item.first);
    // Sorting makes the result ascending whatever order the map type iterates in.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

// The inverse is computed here, once, so an entry has to be replaced whole for the pair to stay
// consistent.
Calibration3D::CameraEntry::CameraEntry(const Camera& camera, const RigidTransform& transformation)
    : camera(camera), transformation(transformation), inverse(RigidTransform::inverse(transformation)) {}

Calibration3D::Calibration3D() : d(std::make_unique<Private>()) {}

Calibration3D::Calibration3D(const Calibration3D& other) : d(std::make_unique<Private>(*other.d)) {
    // The copied Private carries the source's flag, so it is cleared here to make the copy compute
    // its own matrix.
    d->fundamentalValid = false;
}

Calibration3D& Calibration3D::operator=(const Calibration3D& other) {
    // Returning early keeps the object's valid cache when it is assigned to itself.
    if (this == &other) return *this;
    // The cache is not taken over: the target computes it afresh.
    *d = *other.d;
    d->fundamentalValid = false;
    return *this;
}

Calibration3D::~Calibration3D() = default;

void Calibration3D::setStereoTransformation(const RigidTransform& stereo, bool keepCamera0) {
    d->fundamentalValid = false;
    RigidTransform t0 = d->entry0.transformation;
    // A null camera-0 transformation forces the midpoint frame even when keepCamera0 is set.
    if (!keepCamera0 || t0.isNull()) {
        // The world frame halfway between the cameras: half the stereo
        // rotation and translation, turned half a turn about x so that the
        // cameras look along the world's -z.
        Rotation half = stereo.rotation();
        const Vector3 v = half.vector();
        half.setVector({0.5 * v[0], 0.5 * v[1], 0.5 * v[2]});
        half = Rotation(180.0, 0.0, 0.0, Rotation::Deg) * half;
        const Vector3& t = stereo.translation();
        t0 = RigidTransform::inverse(RigidTransform(half, {0.5 * t[0], 0.5 * t[1], 0.5 * t[2]}));
    }
    d->entry0 = CameraEntry(d->entry0.camera, t0);
    // Setting camera 1 to stereo · t0 gives back stereoTransformation() = entry1 · inverse(entry0)
    // = stereo · t0 · t0⁻¹ = stereo.
    d->entry1 = CameraEntry(d->entry1.camera, stereo * t0);
}

void Calibration3D::setCoordinateTransformation(const RigidTransform& world) {
    // Each new transformation applies `back` first, which maps new world coordinates to old ones,
    // and then the old world-to-camera step, so every camera still sees the same physical points.
    const RigidTransform back = RigidTransform::inverse(world);
    const auto move = [&back](CameraEntry& entry) {
        // An unknown transformation stays unknown.
        if (!entry.transformation.isNull()) entry = CameraEntry(entry.camera, entry.transformation * back);
    };
    move(d->entry0);
    move(d->entry1);
    // External cameras move with the world frame too, but magnifications and residuals are left as
    // they are.
    for (auto& item : d->externalCameras) move(item.second);
}

void Calibration3D::setCamera0(const Camera& camera, const RigidTransform& transformation) {
    d->entry0 = CameraEntry(camera, transformation);
    d->fundamentalValid = false;
}

void Calibration3D::setCamera1(const Camera& camera, const RigidTransform& transformation) {
    d->entry1 = CameraEntry(camera, transformation);
    d->fundamentalValid = false;
}

void Calibration3D::setCamera(int id, const Camera& camera, const RigidTransform& transformation) {
    // Ids 0 and 1 go through their own setters so the cache is reset; any other id inserts into
    // the map or overwrites its entry.
    if (id == 0)
        setCamera0(camera, transformation);
    else if (id == 1)
        setCamera1(camera, transformation);
    else
        d->externalCameras[id] = CameraEntry(camera, transformation);
}

// operator[] inserts or overwrites the value for this id.
void Calibration3D::setMagnification(int id, const Vector3& magnification) { d->magnifications[id] = magnification; }

void Calibration3D::setResidualError(int id, float error) { d->residualErrors[id] = error; }

void Calibration3D::setInverseMapping0(const SplineTransform& fwd, const SplineTransform& rev) {
    d->fwd0 = fwd;
    d->rev0 = rev;
    d->fundamentalValid = false;
}

void Calibration3D::setInverseMapping1(const SplineTransform& fwd, const SplineTransform& rev) {
    d->fwd1 = fwd;
    d->rev1 = rev;
    d->fundamentalValid = false;
}

void Calibration3D::clear() {
    d->fundamentalValid = false;
    // Default entries hold a null pinhole camera and a null transformation, so
    // stereoTransformation and isComplete report nothing set afterwards.
    d->entry0 = CameraEntry();
    d->entry1 = CameraEntry();
    d->fwd0 = d->rev0 = d->fwd1 = d->rev1 = SplineTransform();
}

void Calibration3D::clearMagnifications() { d->magnifications.clear(); }

void Calibration3D::clearResiduals() { d->residualErrors.clear(); }

RigidTransform Calibration3D::stereoTransformation() const {
    if (d->entry0.transformation.isNull() || d->entry1.transformation.isNull()) return RigidTransform();
    // Uses the inverse stored in entry0, so no inversion happens per call.
    return d->entry1.transformation * d->entry0.inverse;
}

Camera Calibration3D::camera0() const { return d->entry0.camera; }

Camera Calibration3D::camera1() const { return d->entry1.camera; }

Camera Calibration3D::camera(int id) const {
    if (id == 0) return d->entry0.camera;
    if (id == 1) return d->entry1.camera;
    const auto it = d->externalCameras.find(id);
    // An unknown id yields a fresh pinhole camera rather than an inserted map entry.
    return it == d->externalCameras.end() ? Camera(CameraType::Pinhole) : it->second.camera;
}

RigidTransform Calibration3D::transformation0() const { return d->entry0.transformation; }

RigidTransform Calibration3D::transformation1() const { return d->entry1.transformation; }

RigidTransform Calibration3D::orientation(int id) const {
    if (id == 0) return d->entry0.transformation;
    if (id == 1) return d->entry1.transformation;
    const auto it = d->externalCameras.find(id);
    // find rather than operator[] keeps the const lookup from adding entries.
    return it == d->externalCameras.end() ? RigidTransform() : it->second.transformation;
}

std::vector<int> Calibration3D::externalCameraIds() const { return keysOf(d->externalCameras); }

Vector3 Calibration3D::magnification(int id) const {
    const auto it = d->magnifications.find(id);
    return it == d->magnifications.end() ? Vector3{-1.0, -1.0, -1.0} : it->second;
}

std::vector<int> Calibration3D::magnificationKeys() const { return keysOf(d->magnifications); }

float Calibration3D::residualError(int id) const {
    const auto it = d->residualErrors.find(id);
    return it == d->residualErrors.end() ? -1.0f : it->second;
}

std::vector<int> Calibration3D::residualKeys() const { return keysOf(d->residualErrors); }

bool Calibration3D::isComplete() const {
    // Both transformations are checked through stereoTransformation, which is null unless both are
    // set.
    return !d->entry0.camera.isNull() && !d->entry1.camera.isNull() && !stereoTransformation().isNull();
}

StereoRig Calibration3D::rig() const { return StereoRig(d->entry0.camera, d->entry1.camera, stereoTransformation()); }

void Calibration3D::getInverseMapping0(SplineTransform& fwd, SplineTransform& rev) const {
    fwd = d->fwd0;
    rev = d->rev0;
}

void Calibration3D::getInverseMapping1(SplineTransform& fwd, SplineTransform& rev) const {
    fwd = d->fwd1;
    rev = d->rev1;
}

// Only the forward mappings are tested, so a calibration with both fwd mappings counts as
// calibrated even when a rev mapping is null.
bool Calibration3D::inverseMappingCalibrated() const { return !d->fwd0.isNull() && !d->fwd1.isNull(); }

}  // namespace kelpa
