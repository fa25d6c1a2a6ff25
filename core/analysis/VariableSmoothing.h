#pragma once

// Smoothing of one named variable of grid AOIs with the parallel window
// smoothing: at each valid point the centre value of the weighted plane fitted
// to the valid points of its window.

#include <string>

namespace kelpa {

class TeskData;
class TeskDataSet;

// smooth() of WindowSmoothing.h for one grid, with the weight constant
// kWindowWeightNumerator / windowSize^2 divided in float. Points it cannot fit are not
// written. False, writing nothing, for an even window or one below 1.
bool smooth(float* output, const float* input, const float* mask, int nx, int ny, int windowSize, bool weighted);

// Smooths the variable whose name or description is `name` in place, with the
// AOI's blanking variable as the mask. Blanked points, and points whose valid
// window points lie on one grid line, keep their values. False, with nothing
// changed, for an AOI that is not a grid, has no blanking variable or no such
// variable, or a window size isUsableWindowSize refuses. A non-null progress
// counter gains the AOI's point count.
bool smoothVariable(TeskData& data, const std::string& name, int windowSize, bool weighted, int* progress);

// Every grid AOI in index order, stopping at the first that fails (the AOIs
// before it stay smoothed); true for a set without grid AOIs. False at once
// for a window size the per-AOI form refuses.
bool smoothVariable(TeskDataSet& set, const std::string& name, int windowSize, bool weighted, int* progress);

}  // namespace kelpa
