#pragma once

// Parallel window smoothing: at every valid grid point, the centre value of
// the weighted least-squares plane v = a + b dx + c dy through the valid
// points of the square window around it (clipped at the grid border).
//
// The window weight of offset (dx, dy) is g(dx) g(dy) with g(d) = expf((c d) d)
// when weighted and 1 otherwise, so every sum of the plane fit is a separable
// convolution: one pass along the row, one along the column, O(window) per
// point rather than O(window^2). The grid is cut into column strips of a fixed
// width whose rows the workers walk down in runs (RowRuns); each point's sums
// are formed in a fixed order whatever the worker that computes it, so the
// result is the same for every worker count.

#include "math/Vector.h"

namespace kelpa {

// Smooths inputs[k] into outputs[k] for every k < outputs.size(). All grids and
// the mask are row-major, nx columns by ny rows; a point is valid when its mask
// value is >= 0 (NaN is not). Invalid points, and valid points whose valid
// window points lie on one grid line, are not written. An output may be one of
// the inputs or the mask: such grids are copied first.
// Returns false and writes nothing when windowSize is even or below 1, when
// there are fewer inputs than outputs or a grid pointer is null, or when the
// copies of overlapping grids cannot be made. Returns false after the work
// when a worker failed or the process-wide AnalysisContext reports a cancel;
// the outputs are then partly written.
bool smooth(const Array1<float*>& outputs, const Array1<const float*>& inputs, const float* mask, int nx,
            int ny, int windowSize, bool weighted);

// As smooth, with the constant c of the weights given (used when weighted).
bool smoothWithWeightConstant(const Array1<float*>& outputs, const Array1<const float*>& inputs,
                              const float* mask, int nx, int ny, int windowSize, bool weighted,
                              float weightConstant);

// The numerator of the smoothing weights' constant c = kWindowWeightNumerator /
// windowSize^2; the weight of an offset d along an axis is exp(c d^2). Close
// to -2 pi, but this literal is what results were always made with.
constexpr double kWindowWeightNumerator = -6.283;

// The weight constant of smooth: kWindowWeightNumerator / windowSize^2,
// divided in double and rounded to float.
float windowWeightConstant(int windowSize);

}  // namespace kelpa
