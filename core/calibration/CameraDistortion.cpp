// The lens models of the camera: the radial-tangential-prismatic distortion,
// its iterative inversion and the polynomial ray-origin models of ZOV cameras.

#include <limits>

#include "calibration/Camera.h"
#include "calibration/DampedGaussNewton2.h"
#include "math/FixedVectorOps.h"

namespace kelpa {

using namespace vecops;

namespace {

// (x, y) plus the polynomial whose monomials run x^2, xy, y^2, x^3, ... up to
// `maxOrder`, with x coefficients c[0..n) and y coefficients c[n..2n).
template <int maxOrder>
Vector2 distort_poly(const Vector2& p, const double* c) {
    constexpr int n = (maxOrder + 1) * (maxOrder + 2) / 2 - 3;  // monomials of orders 2..maxOrder
    double xPower[maxOrder + 1], yPower[maxOrder + 1];
    xPower[0] = yPower[0] = 1.0;
    for (int k = 1; k <= maxOrder; ++k) {
        xPower[k] = xPower[k - 1] * p[0];
        yPower[k] = yPower[k - 1] * p[1];
    }
    double dx = 0.0, dy = 0.0;
    int i = 0;
    for (int order = 2; order <= maxOrder; ++order)
        for (int k = 0; k <= order; ++k, ++i) {
            const double monomial = xPower[order - k] * yPower[k];
            dx += c[i] * monomial;
            dy += c[n + i] * monomial;
        }
    return {p[0] + dx, p[1] + dy};
}

// The undistortion's linearisation at `estimate`: the residual D(estimate) -
// target of the radial-tangential-prismatic model D and, from its analytic
// Jacobian J = (dD/dx, dD/dy), the normal matrix and gradient. An error at or
// below `enough` ends the search, which then reads neither: they are left
// zero. Inline, so the search runs without calls.
inline Linearisation2 linearise_lens(const Vector2& estimate, const Vector2& target, const double* radial,
                                     const double* tangential, const double* prismatic, double enough) {
    const double x = estimate[0], y = estimate[1];
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    const double radialScale = 1.0 + radial[0] * r2 + radial[1] * r4 + radial[2] * r6;
    const double tx = tangential[0] + tangential[2] * r2;
    const double ty = tangential[1] + tangential[3] * r2;
    const double xTerm = r2 + 2.0 * x * x, yTerm = r2 + 2.0 * y * y;
    // The terms in the order of distortR3D2P2, so both give the same bits.
    const Vector2 r{x * radialScale + 2.0 * x * y * tx + ty * xTerm + prismatic[0] * r2 + prismatic[2] * r4 - target[0],
                    y * radialScale + tx * yTerm + 2.0 * x * y * ty + prismatic[1] * r2 + prismatic[3] * r4 - target[1]};
    Linearisation2 l{{0.0, 0.0, 0.0, 0.0}, {0.0, 0.0}, dot(r, r)};
    if (l.error <= enough) return l;
    // Slopes by r^2 (d r^2 / dx = 2x, d r^2 / dy = 2y), then the parts of
    // dD/dx and dD/dy that go through r^2, over 2x and 2y.
    const double radialSlope = radial[0] + 2.0 * radial[1] * r2 + 3.0 * radial[2] * r4;
    const double pxSlope = prismatic[0] + 2.0 * prismatic[2] * r2, pySlope = prismatic[1] + 2.0 * prismatic[3] * r2;
    const double dxByR2 = x * radialSlope + 2.0 * x * y * tangential[2] + xTerm * tangential[3] + pxSlope;
    const double dyByR2 = y * radialSlope + yTerm * tangential[2] + 2.0 * x * y * tangential[3] + pySlope;
    const double cross = 2.0 * x * tx + 2.0 * y * ty;  // shared by dDx/dy and dDy/dx
    const Vector2 jx{radialScale + 2.0 * y * tx + 6.0 * x * ty + 2.0 * x * dxByR2, cross + 2.0 * x * dyByR2};
    const Vector2 jy{cross + 2.0 * y * dxByR2, radialScale + 6.0 * y * tx + 2.0 * x * ty + 2.0 * y * dyByR2};
    l.normal = {dot(jx, jx), dot(jx, jy), dot(jx, jy), dot(jy, jy)};
    l.gradient = {dot(jx, r), dot(jy, r)};
    return l;
}

}  // namespace

Vector2 Camera::distort4thPoly(const Vector2& p, const double* c) { return distort_poly<4>(p, c); }

Vector2 Camera::distort5thPoly(const Vector2& p, const double* c) { return distort_poly<5>(p, c); }

double Camera::hessianAir(Matrix2x2& normal, Vector2& gradient, const Vector2& estimate, const Vector2& target,
                          const double* radial, const double* tangential, const double* prismatic) {
    // -1: every error, NaN included, gets its derivatives.
    const Linearisation2 l = linearise_lens(estimate, target, radial, tangential, prismatic, -1.0);
    normal = l.normal;
    gradient = l.gradient;
    return l.error;
}

bool Camera::undistortR3D2P2(Vector2& p, const double* radial, const double* tangential,
                             const double* prismatic, double tolerance) {
    const Vector2 target = p;
    const double goal = tolerance * tolerance;
    // The search starts from the best of a few fixed-point steps q := q +
    // target - D(q). Each costs a fraction of a search trial and shrinks the
    // error several fold on an ordinary lens, so most points end here within
    // the goal, where the search would stop at once. The count is fixed so the
    // loop ends predictably; keeping the best iterate guards against lenses on
    // which the steps diverge.
    constexpr int kFixedPointSteps = 6;
    double best = std::numeric_limits<double>::infinity();
    Vector2 start = target, q = target;
    for (int step = 0; step < kFixedPointSteps; ++step) {
        const Vector2 d = distortR3D2P2(q, radial, tangential, prismatic), r = d - target;
        const double e = dot(r, r);
        const bool better = e < best;
        best = better ? e : best;
        start = better ? q : start;
        // q + target is formed while D(q) is, leaving one subtraction after it.
        q = (q + target) - d;
    }
    p = start;
    if (best <= goal) return true;
    double error;
    dampedGaussNewton2(p, error, goal, [&](const Vector2& estimate) {
        return linearise_lens(estimate, target, radial, tangential, prismatic, goal);
    });
    // Judged on the point handed back, however the search ended.
    return error <= goal;
}

}  // namespace kelpa
