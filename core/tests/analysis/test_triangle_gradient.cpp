#include <gtest/gtest.h>

#include <cmath>

#include "analysis/TriangleGradient.h"
#include "../support/LogCapture.h"

namespace kelpa {
namespace {

struct Corners {
    Vector3 a, b, c;
};

// Maps p to F (p - c) + c + t in the plane z = 0, or any 3-D affine map.
Corners mapped(const Corners& k, double f00, double f01, double f10, double f11, const Vector3& t = {0, 0, 0}) {
    auto map = [&](const Vector3& p) {
        return Vector3{f00 * p[0] + f01 * p[1] + t[0], f10 * p[0] + f11 * p[1] + t[1], p[2] + t[2]};
    };
    return {map(k.a), map(k.b), map(k.c)};
}

Matrix2x2 gradient(const Corners& r, const Corners& d) {
    Matrix2x2 h{{-9, -9, -9, -9}};
    EXPECT_TRUE(analyze_triang(h, r.a, r.b, r.c, d.a, d.b, d.c));
    return h;
}

void expectGradient(const Matrix2x2& h, double h00, double h01, double h10, double h11) {
    EXPECT_NEAR(h[0], h00, 1e-12);
    EXPECT_NEAR(h[1], h01, 1e-12);
    EXPECT_NEAR(h[2], h10, 1e-12);
    EXPECT_NEAR(h[3], h11, 1e-12);
}

// The triangle "tl" of a grid point at (2, 3): left (1, 3), top (2, 2).
const Corners kGridTriangle{{1, 3, 0}, {2, 2, 0}, {2, 3, 0}};

TEST(TriangleGradient, TranslationsGiveZero) {
    expectGradient(gradient(kGridTriangle, mapped(kGridTriangle, 1, 0, 0, 1, {5, -7, 3})), 0, 0, 0, 0);
}

TEST(TriangleGradient, PlanarFrameNegatesTheGlobalY) {
    // Local x is X and local y is -Y, so the off-diagonal terms change sign.
    expectGradient(gradient(kGridTriangle, mapped(kGridTriangle, 1.02, 0.01, 0.005, 0.99)), 0.02, -0.01, -0.005,
                   -0.01);
    // A uniform stretch in the plane.
    expectGradient(gradient(kGridTriangle, mapped(kGridTriangle, 1.5, 0, 0, 1.5)), 0.5, 0, 0, 0.5);
}

TEST(TriangleGradient, TiltedPlanesKeepTheirInPlaneStretch) {
    // The grid triangle on a plane tilted about the X axis, stretched along X.
    const double s = std::sin(0.4), co = std::cos(0.4);
    auto tilt = [&](double x, double y) { return Vector3{x, co * y, s * y}; };
    const Corners r{tilt(1, 3), tilt(2, 2), tilt(2, 3)};
    const Corners d{tilt(1.01, 3), tilt(2.02, 2), tilt(2.02, 3)};
    expectGradient(gradient(r, d), 0.01, 0, 0, 0);
}

TEST(TriangleGradient, SurfacesFacingYWork) {
    // A triangle in the X-Z plane has its normal along Y; X is its first axis.
    const Corners r{{1, 0, 3}, {2, 0, 2}, {2, 0, 3}};
    const Corners d{{1.02, 0, 3}, {2.04, 0, 2}, {2.04, 0, 3}};
    Matrix2x2 h = gradient(r, d);
    EXPECT_NEAR(h[0], 0.02, 1e-12);
    EXPECT_NEAR(h[3], 0.0, 1e-12);
}

TEST(TriangleGradient, CollinearCornersFailAndLeaveTheResult) {
    test::LogCapture log;
    const Corners line{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
    const Corners sliver{{0, 0, 0}, {1, 1e-5, 0}, {2, 0, 0}};
    for (const Corners& bad : {line, sliver}) {
        Matrix2x2 h{{7, 7, 7, 7}};
        EXPECT_FALSE(analyze_triang(h, bad.a, bad.b, bad.c, bad.a, bad.b, bad.c));
        EXPECT_FALSE(analyze_triang(h, kGridTriangle.a, kGridTriangle.b, kGridTriangle.c, bad.a, bad.b, bad.c));
        EXPECT_EQ(h[0], 7);
    }
    EXPECT_TRUE(log.contains(plog::warning, "Could not invert matrix!!! "));
}

}  // namespace
}  // namespace kelpa
