#pragma once

// The least-squares plane of a cloud of 3-D points and the rigid
// transformation into its frame: centroid at the origin, normal along +z.

#include <optional>
#include <utility>

#include "data/TeskDataSet.h"
#include "math/FixedMatrix.h"
#include "math/RigidTransform.h"
#include "math/Vector.h"

namespace kelpa {

// Rows: two axes perpendicular to v, then v itself (not normalised); for a
// unit v a rotation taking v to +z. The first axis is perpendicular to the y
// axis too, so the plane's x axis stays in the world's x-z plane; for v along
// y, x or z (whichever v is least aligned with) takes y's place.
Matrix3x3 alignZAxisToVector(const Vector3& v);

// The unit normal (its z component not negative) and the centroid of the
// points' best plane; empty for fewer than 3 points, a failed decomposition,
// or points that do not determine a plane (coincident or on one line).
std::optional<std::pair<Vector3, Vector3>> averageNormal(const Array1<Vector3>& points);

// T(p) = M (p - c) with M = alignZAxisToVector(normal), c the centroid.
std::optional<RigidTransform> bestPlaneFit(const Array1<Vector3>& points);

// The plane of the valid points of the AOIs with "X", "Y", "Z" and a blanking
// variable, all in one state: the deformed positions (X + U, Y + V, Z + W)
// when not ignoring displacements and every such AOI has them, otherwise the
// reference positions. False, result unchanged, when no plane was found.
bool computeBestPlaneFit(RigidTransform& result, const TeskDataSet& dataSet, bool ignoreDisplacement);

}  // namespace kelpa
