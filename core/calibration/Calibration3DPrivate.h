#pragma once

// The private block of Calibration3D, shared by the files that implement it:
// the record, its geometry and its JSON form.

#include <unordered_map>

#include "calibration/Calibration3D.h"

namespace kelpa {

struct Calibration3D::Private {
    CameraEntry entry0;
    CameraEntry entry1;
    std::unordered_map<int, CameraEntry> externalCameras;  // every id but 0 and 1
    std::unordered_map<int, Vector3> magnifications;
    std::unordered_map<int, float> residualErrors;
    SplineTransform fwd0;  // camera 0, real to virtual image coordinates
    SplineTransform rev0;  // camera 0, virtual to real
    SplineTransform fwd1;
    SplineTransform rev1;
    // True while `fundamental` belongs to the current cameras and mappings.
    bool fundamentalValid = false;
    Matrix3x3 fundamental{};
};

}  // namespace kelpa
