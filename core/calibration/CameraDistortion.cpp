// The lens models of the camera: the radial-tangential-prismatic distortion,
// its iterative inversion and the polynomial ray-origin models of ZOV cameras.

#include "calibration/Camera.h"
#include "calibration/DampedGaussNewton2.h"
#include "calibration/FixedVectorOps.h"

namespace kelpa {

using namespace vecops;

namespace {

// Forward-difference step, in normalised coordinates, of the undistortion's
// Jacobian.
constexpr double kUndistortStep = 1e-4;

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

}  // namespace

Vector2 Camera::distortR3D2P2(const Vector2& p, const double* radial, const double* tangential,
                              const double* prismatic) {
    const double x = p[0], y = p[1];
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    const double radialScale = 1.0 + radial[0] * r2 + radial[1] * r4 + radial[2] * r6;
    const double tx = tangential[0] + tangential[2] * r2;
    const double ty = tangential[1] + tangential[3] * r2;
    return {x * radialScale + 2.0 * x * y * tx + ty * (r2 + 2.0 * x * x) + prismatic[0] * r2 + prismatic[2] * r4,
            y * radialScale + tx * (r2 + 2.0 * y * y) + 2.0 * x * y * ty + prismatic[1] * r2 + prismatic[3] * r4};
}

Vector2 Camera::distort4thPoly(const Vector2& p, const double* c) { return distort_poly<4>(p, c); }

Vector2 Camera::distort5thPoly(const Vector2& p, const double* c) { return distort_poly<5>(p, c); }

double Camera::hessianAir(Matrix2x2& normal, Vector2& gradient, const Vector2& estimate, const Vector2& target,
                          const double* radial, const double* tangential, const double* prismatic) {
    const Vector2 d = distortR3D2P2(estimate, radial, tangential, prismatic);
    const Vector2 dx = distortR3D2P2({estimate[0] + kUndistortStep, estimate[1]}, radial, tangential, prismatic);
    const Vector2 dy = distortR3D2P2({estimate[0], estimate[1] + kUndistortStep}, radial, tangential, prismatic);
    const Vector2 jx = (1.0 / kUndistortStep) * (dx - d);
    const Vector2 jy = (1.0 / kUndistortStep) * (dy - d);
    const Vector2 r = d - target;
    normal = {dot(jx, jx), dot(jx, jy), dot(jx, jy), dot(jy, jy)};
    gradient = {dot(jx, r), dot(jy, r)};
    return dot(r, r);
}

bool Camera::undistortR3D2P2(Vector2& p, const double* radial, const double* tangential,
                             const double* prismatic, double tolerance) {
    const Vector2 target = p;
    const double goal = tolerance * tolerance;
    double error;
    dampedGaussNewton2(p, error, goal, [&](const Vector2& estimate) {
        Linearisation2 l;
        l.error = hessianAir(l.normal, l.gradient, estimate, target, radial, tangential, prismatic);
        return l;
    });
    // Judged on the point handed back, however the search ended.
    return error <= goal;
}

}  // namespace kelpa
