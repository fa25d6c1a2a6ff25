#pragma once

// The rigid-body motion between the deformed and the reference state of
// measured points: the transform T with T(def_i) ≈ ref_i in the least-squares
// sense. Closed-form start by singular value decomposition, refined by a
// damped Gauss-Newton iteration over the rotation vector and the translation.

#include <cstdint>

#include "data/TeskDataSet.h"
#include "math/FixedMatrix.h"
#include "math/RigidTransform.h"
#include "math/Vector.h"

namespace kelpa {

// An 8-bit image used as a mask: the pixel at column x and row y is
// pixels[y * bytesPerRow + x]; non-zero means inside.
struct ByteImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
    const uint8_t* pixels = nullptr;
};

// Fits the first numPts pairs (all of ref when numPts < 1). On success writes
// the transform and the rms residual of its pairs, sqrt(E / (3 n)); on
// failure (fewer than 3 pairs, arrays shorter than numPts, a failed
// decomposition or inversion, non-finite points) leaves both as they were.
bool fitRigidTransform(RigidTransform& result, double& rms, const Array1<Vector3>& ref,
                       const Array1<Vector3>& def, int numPts);

// The same over every valid point of the AOIs with a blanking variable, "X",
// "Y", "Z" and "U", "V", "W": reference (X, Y, Z) against deformed
// (X + U, Y + V, Z + W).
bool fitRigidTransform(RigidTransform& result, double& rms, const TeskDataSet& dataSet);

// The fit over the valid points whose pixel position ("x", "y") lies inside
// the mask (a mask without width or height is not used), in 3-D world (cs 1)
// or image coordinates ("x_c", "y_c", "u_c", "v_c"). A null transform when no
// fit was made: fewer than 7 pairs, a mask whose rows or pixels are missing,
// or a failed fit.
RigidTransform computeRigidTrafo(const TeskDataSet& dataSet, const ByteImage& mask, CsDataSystemType cs);

}  // namespace kelpa
