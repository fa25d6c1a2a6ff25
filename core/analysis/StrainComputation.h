#pragma once

// Surface strain of the grid AOIs of a data set.

#include <vector>

#include "data/StrainSettings.h"
#include "data/TeskDataSet.h"

namespace kelpa {

// For every AOI of data type 2, in order: the displacement gradient of each
// valid triangle a valid point forms with its grid neighbours, turned into the
// chosen strain measure and averaged over the triangles, then smoothed over the
// window and stored as Strain variables "exx", "eyy", "exy" (and on request the
// gradient "fxx".."fyy", "e1", "e2", "gamma", "e_tresca", "e_vonmises").
// The blanking values are not changed: a valid point where no triangle gave a
// finite result, or whose window could not be fitted, gets NaN in the outputs.
// With reuseVariables, a Strain variable whose name is exactly the output's is
// overwritten. Returns false at the first AOI that fails (window of 2 or less,
// no blanking variable, no coordinates, a cancel of the process-wide
// AnalysisContext) and for a tensor type outside 0..5; the AOIs completed
// before keep their results and their per-variable records, which hold the
// tensor type and the window actually used. `ids`, when given, gets one record
// per AOI visited.
bool computeStrain(TeskDataSet* set, const StrainComputationSettings& settings,
                   std::vector<StrainVariableIds>* ids = nullptr);

}  // namespace kelpa
