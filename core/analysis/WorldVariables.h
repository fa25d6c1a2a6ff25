#pragma once

// The 3-D world variables of one AOI that the transformations and the fits
// read and rewrite, found once per AOI.

#include <optional>

#include "data/TeskData.h"
#include "math/FixedMatrix.h"

namespace kelpa {

struct WorldVariables {
    float* x = nullptr;  // "X", "Y", "Z" of type GlobalCoordinate
    float* y = nullptr;
    float* z = nullptr;
    const float* blanking = nullptr;  // the first Correlation variable
    // "U", "V", "W" of type GlobalDisplacement: all three or none.
    float* u = nullptr;
    float* v = nullptr;
    float* w = nullptr;
    // "SIGMA_X", "SIGMA_Y", "SIGMA_Z" of type GlobalDisplacement: all three or none.
    float* sigmaX = nullptr;
    float* sigmaY = nullptr;
    float* sigmaZ = nullptr;
    int count = 0;  // points per variable
    // Flags rather than pointer tests: an AOI without points has null values.
    bool hasDisplacement = false;
    bool hasSigma = false;

    // A NaN blanking value fails the test too.
    bool isValid(int i) const { return blanking[i] >= 0.0f; }
    Vector3 position(int i) const { return {x[i], y[i], z[i]}; }
    Vector3 displacement(int i) const { return {u[i], v[i], w[i]}; }
    Vector3 sigma(int i) const { return {sigmaX[i], sigmaY[i], sigmaZ[i]}; }
    // Stores rounded to the nearest float.
    void setPosition(int i, const Vector3& p) const { store(x, y, z, i, p); }
    void setDisplacement(int i, const Vector3& d) const { store(u, v, w, i, d); }
    void setSigma(int i, const Vector3& s) const { store(sigmaX, sigmaY, sigmaZ, i, s); }

private:
    static void store(float* a, float* b, float* c, int i, const Vector3& value) {
        a[i] = float(value[0]);
        b[i] = float(value[1]);
        c[i] = float(value[2]);
    }
};

// The coordinates and the blanking variable, which every user needs, and the
// optional groups; empty when a needed variable is missing.
std::optional<WorldVariables> findWorldVariables(TeskData& aoi);
// For readers. The record is the writers' one, so its pointers are not const:
// a const AOI's values must not be written through them.
std::optional<WorldVariables> findWorldVariables(const TeskData& aoi);

}  // namespace kelpa
