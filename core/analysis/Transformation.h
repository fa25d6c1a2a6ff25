#pragma once

// Moving a whole data set into another coordinate frame with one rigid
// transformation p' = R p + t.

#include "data/TeskDataSet.h"
#include "math/FixedMatrix.h"
#include "math/RigidTransform.h"

namespace kelpa {

// Rewrites the valid points of every AOI in place and records the transform
// in the set's list of transformations when it changed at least one AOI.
//
// World system (cs 1): needs "X", "Y", "Z" and a blanking variable; "U", "V",
// "W" and "SIGMA_X", "SIGMA_Y", "SIGMA_Z" are used when all three of a group
// exist. Full mode moves the coordinates, rotates the displacements and
// propagates the uncertainties; displacement-only mode moves the deformed
// state p + d alone (U, V, W := T(p + d) - p) and needs the displacements.
// Image system (any other cs): "x_c", "y_c", "u_c", "v_c" by name, z = 0.
//
// False, the set unchanged, when no AOI had what the mode needs or when the
// transform is null or not finite, which the set's record could not hold.
bool applyTransformation(TeskDataSet& dataSet, const RigidTransform& transform, bool displacementOnly,
                         CsDataSystemType cs);

// The standard deviations of R s for independent components with standard
// deviations s: s'_i = sqrt(sum_j m_ij^2 s_j^2), never negative.
Vector3 propagateSigma(const Matrix3x3& m, const Vector3& sigma);

}  // namespace kelpa
