#pragma once

// AOIs of 3-D world points for the transformation and fit tests, built in code.

#include <memory>
#include <string>
#include <vector>

#include "data/TeskData.h"
#include "math/FixedMatrix.h"

namespace kelpa::test {

// A 1 x n AOI holding the points as "X", "Y", "Z" (GlobalCoordinate), the
// displacements as "U", "V", "W" and the uncertainties as "SIGMA_X",
// "SIGMA_Y", "SIGMA_Z" (GlobalDisplacement) when given, then "sigma"
// (Correlation) 0 at every point.
inline std::unique_ptr<TeskData> makeWorldAoi(const std::vector<Vector3>& points,
                                              const std::vector<Vector3>& displacements = {},
                                              const std::vector<Vector3>& sigmas = {}) {
    using T = TeskDataVariableType;
    const int n = int(points.size());
    auto aoi = std::make_unique<TeskData>(n, 1, 0, "world");
    auto addGroup = [&](T type, const char* const (&names)[3], const std::vector<Vector3>& values) {
        for (int k = 0; k < 3; ++k) {
            float* target = aoi->allocateVariable(type, names[k], std::string(names[k]) + " [mm]");
            for (int i = 0; i < n; ++i) target[i] = float(values[size_t(i)][k]);
        }
    };
    addGroup(T::GlobalCoordinate, {"X", "Y", "Z"}, points);
    if (!displacements.empty()) addGroup(T::GlobalDisplacement, {"U", "V", "W"}, displacements);
    if (!sigmas.empty()) addGroup(T::GlobalDisplacement, {"SIGMA_X", "SIGMA_Y", "SIGMA_Z"}, sigmas);
    float* sigma = aoi->allocateVariable(T::Correlation, "sigma", "Sigma");
    for (int i = 0; i < n; ++i) sigma[i] = 0.0f;
    return aoi;
}

// The values of the variable named `name`; empty when there is none.
inline std::vector<float> valuesOf(const TeskData& aoi, const std::string& name) {
    const int k = aoi.findVariable(name);
    if (k < 0) return {};
    const float* values = aoi.data(size_t(k));
    return std::vector<float>(values, values + aoi.matrixSize());
}

// Point i of the three variables named, widened.
inline Vector3 pointOf(const TeskData& aoi, const char* a, const char* b, const char* c, int i) {
    return {valuesOf(aoi, a)[size_t(i)], valuesOf(aoi, b)[size_t(i)], valuesOf(aoi, c)[size_t(i)]};
}

}  // namespace kelpa::test
