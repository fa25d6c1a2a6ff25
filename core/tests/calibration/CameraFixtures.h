#pragma once

// Shared fixture of the calibration tests.

#include <limits>

#include "calibration/CameraData.h"

namespace kelpa::test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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
