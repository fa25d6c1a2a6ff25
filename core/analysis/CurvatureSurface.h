#pragma once

// The deformed surface of one grid AOI as the curvature fits read it, and the
// two passes over it: vertex normals from the grid triangles, then a local
// quadratic fit per point.

#include "math/LargeArrays.h"

namespace kelpa {

struct CurvatureInputs {
    const float* blanking;
    const float* x;
    const float* y;
    const float* z;
    const float* u;
    const float* v;
    const float* w;
};

// Row-major over rows x columns. A point takes part in the fits when its
// averaged triangle normal is usable (squared length above 0.1): its mask
// value is then 0, else -1, and its position and normal are 0, so the window
// loops weight it out without reading what the input held there.
// The arrays are made without values: the workers write them first, each the
// rows it then works on.
struct CurvatureSurface {
    int rows = 0;
    int columns = 0;
    LargeArray<double> x, y, z;    // deformed positions
    LargeArray<float> nx, ny, nz;  // averaged unit triangle normals
    LargeArray<float> mask;
};

// Per point: the mean of the unit normals of its valid grid triangles and its
// deformed position. All normals of the AOI share one orientation, chosen so
// that the sum of the usable ones faces +z (or, for a surface seen edge-on
// from z, the positive side of its dominant axis). Rows are shared among the
// worker threads. False when a worker failed.
bool buildCurvatureSurface(int rows, int columns, const CurvatureInputs& inputs, CurvatureSurface& surface);

// Outputs of the fit, rows x columns each; the three principal ones are null
// when not requested.
struct CurvatureOutputs {
    float* cxx;
    float* cyy;
    float* cxy;
    float* c1;
    float* c2;
    float* gamma;
};

// Writes every output at every point: the fitted coefficients where the
// point takes part and both fits succeed, NaN elsewhere. Rows are shared
// among the worker threads; each point depends only on its window, so the
// results do not depend on the worker count. False when a worker failed
// (nothing then is to be trusted).
bool fitCurvatureSurface(const CurvatureSurface& surface, int windowSize, bool weighted,
                         const CurvatureOutputs& outputs);

}  // namespace kelpa
