#pragma once

#include <utility>
#include <vector>

#include "FixedMatrix.h"

namespace kelpa {

// The homography H that maps the first point of each pair onto the second in
// homogeneous coordinates, scaled so that H(2, 2) = 1: the normalised direct
// linear transform, solved by singular value decomposition. False, H
// untouched, for fewer than four pairs, non-finite points, coincident first
// or second points, data that do not fix H up to scale, or a homography whose
// H(2, 2) is zero (it sends the origin to infinity).
bool homographyEstimation(Matrix3x3& H, const std::vector<std::pair<Vector2, Vector2>>& pairs);

}  // namespace kelpa
