#pragma once

// The displacement gradient of one grid triangle, the geometric kernel of the
// strain computation.

#include "math/FixedMatrix.h"

namespace kelpa {

// H = F - I of the affine map that takes the reference triangle (a, b, c) onto
// the deformed one (A, B, C), each expressed in an in-plane frame of its own:
// normal n = (a - c) x (b - c), first axis u along Y x n (perpendicular to the
// global Y axis; the global X axis when the normal lies along Y), second axis
// u x n. Fails, logging a warning and leaving h untouched, when either
// triangle's corners lie on one line within a relative tolerance or the result
// is not finite.
bool analyze_triang(Matrix2x2& h, const Vector3& referenceA, const Vector3& referenceB, const Vector3& referenceC,
                    const Vector3& deformedA, const Vector3& deformedB, const Vector3& deformedC);

// The same from the edges a - c, b - c of the reference and A - C, B - C of the
// deformed triangle, for callers that share edges between triangles.
bool triangleGradient(Matrix2x2& h, const Vector3& referenceEdge1, const Vector3& referenceEdge2,
                      const Vector3& deformedEdge1, const Vector3& deformedEdge2);

}  // namespace kelpa
