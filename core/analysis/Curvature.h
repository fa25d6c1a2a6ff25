#pragma once

// Curvature of the deformed surface of grid AOIs: the coefficients of a
// quadratic height surface fitted in each point's tangent frame, stored as
// variables of type Curvature.

#include "math/FixedMatrix.h"

namespace kelpa {

class TeskData;
class TeskDataSet;

// Every grid AOI in index order, stopping at the first that fails (the AOIs
// before it keep their results); true for a set without grid AOIs. False at
// once for a window size the per-AOI form refuses.
bool computeCurvature(TeskDataSet& set, int windowSize, bool principal, bool reuseVars, bool weighted,
                      int* progress);

// Adds (or, with reuseVars, relabels the existing Curvature variables named)
// "cxx", "cyy", "cxy" and, with principal, "c1", "c2", "gamma_c", and writes
// them at every point: NaN where the point is blanked or no fit was possible.
// Reads the blanking variable, "X", "Y", "Z" (GlobalCoordinate) and "U", "V",
// "W" (GlobalDisplacement); leaves the blanking values as they were. False,
// with nothing changed, for an AOI that is not a grid, a missing input or a
// window size isUsableWindowSize refuses.
// A non-null progress counter gains the AOI's point count.
bool computeCurvature(TeskData& data, int windowSize, bool principal, bool reuseVars, bool weighted,
                      int* progress);

// Principal values and direction of the height form cxx v^2 + cyy u^2 + cxy u v,
// c = (cxx, cyy, cxy): the eigenvalues c1 >= c2 of [[cxx, cxy/2], [cxy/2, cyy]]
// and the angle gamma (radians) of c1's axis from the v axis.
void calculatePrincipalCurvatures(float& c1, float& c2, float& gamma, const Vector3& c);

}  // namespace kelpa
