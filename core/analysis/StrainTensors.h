#pragma once

// The strain measures of a displacement gradient H = F - I, and the strains
// derived per point from smoothed components.

#include "data/StrainSettings.h"
#include "math/FixedMatrix.h"

namespace kelpa {

// Writes the components xx, yy, xy of one strain measure of h; xy is the
// tensor shear, except for the engineering strain where it is the shear
// angle. False, with the outputs unspecified, when the measure is not defined
// for h (a singular deformation); a non-finite output also means undefined.
using tensor_func = bool (*)(double& xx, double& yy, double& xy, const Matrix2x2& h);

bool tensor_lagrange(double& xx, double& yy, double& xy, const Matrix2x2& h);    // (H + H^T + H^T H) / 2
bool tensor_hencky(double& xx, double& yy, double& xy, const Matrix2x2& h);      // ln(F^T F) / 2
bool tensor_euler(double& xx, double& yy, double& xy, const Matrix2x2& h);       // (I - (F F^T)^-1) / 2
bool tensor_log_euler(double& xx, double& yy, double& xy, const Matrix2x2& h);   // ln(F F^T) / 2
bool tensor_engineering(double& xx, double& yy, double& xy, const Matrix2x2& h); // stretches - 1, shear angle
bool tensor_biot(double& xx, double& yy, double& xy, const Matrix2x2& h);        // sqrt(F^T F) - I

// The tensor function of a kind; null for a value outside 0..5.
tensor_func tensorFunction(TensorType type);

// Per point i < n, from the smoothed components; 0 at points whose mask value
// is not >= 0. The engineering forms halve the shear, which is an angle there.
// The points are shared among the worker threads (see forEachRowBand).
void principal_strains(float* e1, float* e2, float* gamma, const float* xx, const float* yy, const float* xy,
                       const float* mask, int n);
void principal_strains_engineering(float* e1, float* e2, float* gamma, const float* xx, const float* yy,
                                   const float* xy, const float* mask, int n);
// Half the largest difference among e1, e2 and the out-of-plane 0.
void tresca_strain(float* out, const float* xx, const float* yy, const float* xy, const float* mask, int n);
void tresca_strain_engineering(float* out, const float* xx, const float* yy, const float* xy, const float* mask,
                               int n);
// (2/3) sqrt(e1^2 - e1 e2 + e2^2).
void von_mises_strain(float* out, const float* xx, const float* yy, const float* xy, const float* mask, int n);
void von_mises_strain_engineering(float* out, const float* xx, const float* yy, const float* xy,
                                  const float* mask, int n);

}  // namespace kelpa
