#pragma once

// The damped Gauss-Newton search over a 2-D unknown shared by the camera's
// undistortion and the ZOV projection refinement.

#include "math/FixedMatrix.h"
#include "math/FixedMatrixProducts.h"
#include "math/MatrixInversion.h"

namespace kelpa {

// Normal matrix JᵀJ, gradient Jᵀr and squared residual r·r at one point.
struct Linearisation2 {
    Matrix2x2 normal;
    Vector2 gradient;
    double error;
};

// Steps x := x - (JᵀJ with its diagonal scaled by 1 + damping)⁻¹·Jᵀr, keeping
// only steps that lower the error: a kept step divides the damping by 11, a
// rejected one multiplies it by 7. Stops once the error is at most
// `stopError`, when a kept step gains less than 0.01 %, after 100 trials or
// when the damping reaches 1e10. `x` and `error` end at the best point found.
// False when a damped matrix cannot be inverted.
template <class Linearise>
bool dampedGaussNewton2(Vector2& x, double& error, double stopError, Linearise&& linearise) {
    constexpr int kMaxTrials = 100;
    Linearisation2 current = linearise(x);
    double damping = 0.01;
    bool inverted = true;
    // `>` is false for a NaN error, which ends the search at once.
    for (int trial = 0; current.error > stopError && trial < kMaxTrials && damping < 1e10; ++trial) {
        Matrix2x2 damped = current.normal;
        damped(0, 0) *= 1.0 + damping;
        damped(1, 1) *= 1.0 + damping;
        if (!invertSymmetricMatrix(damped)) {
            inverted = false;
            break;
        }
        const Vector2 step = damped * current.gradient;
        const Vector2 candidate{x[0] - step[0], x[1] - step[1]};
        const Linearisation2 next = linearise(candidate);
        if (next.error < current.error) {
            const bool stalled = next.error > 0.9999 * current.error;
            x = candidate;
            current = next;
            damping /= 11.0;
            if (stalled) break;
        } else {
            damping *= 7.0;
        }
    }
    error = current.error;
    return inverted;
}

}  // namespace kelpa
