#pragma once

// Shared fixture of the calibration tests.

#include "calibration/CameraData.h"

namespace kelpa::test {

// An undistorted pinhole record.
inline CameraData pinhole(double fx, double fy, double cx, double cy) {
    CameraData d;
    d.fx = fx;
    d.fy = fy;
    d.cx = cx;
    d.cy = cy;
    return d;
}

}  // namespace kelpa::test
