#pragma once

// Grid AOIs whose deformed positions lie on a known surface, for the
// curvature tests.

#include <cmath>
#include <functional>
#include <memory>

#include "data/TeskData.h"

namespace kelpa::test {

// The deformed position of grid point (row, column).
using SurfacePoint = std::function<Vector3(int row, int column)>;

// A rows x columns AOI with "X", "Y", "Z" (GlobalCoordinate), "U", "V", "W"
// (GlobalDisplacement) and "sigma" (Correlation, 0: every point valid). The
// position is split into coordinates and a displacement that varies from
// point to point, so the curvature must use their sum.
inline std::unique_ptr<TeskData> makeSurfaceAoi(int rows, int columns, const SurfacePoint& position) {
    using T = TeskDataVariableType;
    auto aoi = std::make_unique<TeskData>(columns, rows, 0, "surface");
    float* coordinates[3] = {aoi->allocateVariable(T::GlobalCoordinate, "X", "X [mm]"),
                             aoi->allocateVariable(T::GlobalCoordinate, "Y", "Y [mm]"),
                             aoi->allocateVariable(T::GlobalCoordinate, "Z", "Z [mm]")};
    float* displacements[3] = {aoi->allocateVariable(T::GlobalDisplacement, "U", "U [mm]"),
                               aoi->allocateVariable(T::GlobalDisplacement, "V", "V [mm]"),
                               aoi->allocateVariable(T::GlobalDisplacement, "W", "W [mm]")};
    aoi->allocateVariable(T::Correlation, "sigma", "Sigma [mm]");
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int p = r * columns + c;
            const Vector3 deformed = position(r, c);
            for (int k = 0; k < 3; ++k) {
                const float shift = 0.125f * float(k + 1) * float((r + 2 * c) % 3 - 1);
                displacements[k][p] = shift;
                coordinates[k][p] = float(deformed[k] - shift);
            }
        }
    return aoi;
}

// Points (row, column) at spacing `step` around the centre of the grid:
// x along columns, y along rows, both 0 at the centre point.
struct GridPlacement {
    int rows;
    int columns;
    double step;
    double x(int column) const { return (column - columns / 2) * step; }
    double y(int row) const { return (row - rows / 2) * step; }
};

// Top of a sphere of radius r centred at (0, 0, -r): z = sqrt(r^2 - x^2 - y^2) - r.
inline Vector3 spherePoint(double x, double y, double r) {
    return {x, y, std::sqrt(r * r - x * x - y * y) - r};
}

// Top of a cylinder of radius r whose axis, at height -r, runs in the xy plane
// at `angle` from x.
inline Vector3 cylinderPoint(double x, double y, double r, double angle) {
    const double across = -std::sin(angle) * x + std::cos(angle) * y;
    return {x, y, std::sqrt(r * r - across * across) - r};
}

// The rotation of p by `angle` about the x axis (y towards z).
inline Vector3 turnedAboutX(const Vector3& p, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {p[0], c * p[1] - s * p[2], s * p[1] + c * p[2]};
}

}  // namespace kelpa::test
