// Projection of camera-frame points, rays back through pixels and the lens
// models behind them, for pinhole and ZOV cameras.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "calibration/Camera.h"
#include "calibration/CameraFixtures.h"
#include "calibration/DampedGaussNewton2.h"
#include "math/FixedVectorOps.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using namespace vecops;
using test::kNaN;
using test::pinhole;

// Distance of `p` from the ray (origin, direction).
double distance_from_ray(const Vector3& p, const Vector3& origin, const Vector3& direction) {
    const double w[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    const double dd = direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    const double t = (w[0] * direction[0] + w[1] * direction[1] + w[2] * direction[2]) / dd;
    double s = 0.0;
    for (int i = 0; i < 3; ++i) s += (w[i] - t * direction[i]) * (w[i] - t * direction[i]);
    return std::sqrt(s);
}

TEST(CameraProjection, ClosedFormPinhole) {
    const Camera camera(pinhole(100, 100, 320, 240));
    const Vector2 p = camera.project({1, 2, 4});
    EXPECT_DOUBLE_EQ(p[0], 345);
    EXPECT_DOUBLE_EQ(p[1], 290);
    Vector3 origin, direction;
    camera.ray({345, 290}, origin, direction);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(origin[i], 0.0);
    EXPECT_DOUBLE_EQ(direction[0], 0.25);
    EXPECT_DOUBLE_EQ(direction[1], 0.5);
    EXPECT_EQ(direction[2], 1.0);

    // Behind the camera the same formulas apply: (-1, -2, -4) lies on the ray too.
    const Vector2 behind = camera.project({-1, -2, -4});
    EXPECT_DOUBLE_EQ(behind[0], 345);
    EXPECT_DOUBLE_EQ(behind[1], 290);

    // Skew couples x into u: u = fx x + skew y + cx, and the ray undoes it.
    CameraData skewed = pinhole(100, 100, 320, 240);
    skewed.skew = 8;
    const Vector2 s = Camera(skewed).project({1, 2, 4});
    EXPECT_DOUBLE_EQ(s[0], 349);
    Camera(skewed).ray(s, origin, direction);
    EXPECT_DOUBLE_EQ(direction[0], 0.25);
}

TEST(CameraProjection, PointInTheCameraPlaneProjectsToZero) {
    CameraData zov = pinhole(100, 100, 320, 240);
    zov.type = CameraType::ZOV;
    for (const CameraData& d : {pinhole(100, 100, 320, 240), zov}) {
        const Vector2 p = Camera(d).project({1, 2, 0});
        EXPECT_EQ(p[0], 0.0);
        EXPECT_EQ(p[1], 0.0);
    }
}

// Fixture camera and points shared by the distortion tables.
const double kPoints[3][3] = {{0.3, -0.2, 1.5}, {-0.4, 0.25, 2.0}, {0.5, 0.45, 1.1}};

struct DistortionCase {
    std::string name;
    double CameraData::*scalar;  // skew, or null
    double* (*coefficient)(CameraData&);
    double value;
    double expected[3][2];
};

double* k1(CameraData& d) { return &d.radial[0]; }
double* k2(CameraData& d) { return &d.radial[1]; }
double* k3(CameraData& d) { return &d.radial[2]; }
double* t0(CameraData& d) { return &d.tangential[0]; }
double* t1(CameraData& d) { return &d.tangential[1]; }
double* t2(CameraData& d) { return &d.tangential[2]; }
double* t3(CameraData& d) { return &d.tangential[3]; }
double* s0(CameraData& d) { return &d.prismatic[0]; }
double* s1(CameraData& d) { return &d.prismatic[1]; }
double* s2(CameraData& d) { return &d.prismatic[2]; }
double* s3(CameraData& d) { return &d.prismatic[3]; }

// Camera fx 800, fy 780, cx 320, cy 240, one coefficient at a time. The rows
// k1..s3 were computed offline with OpenCV 5.1 cv2.projectPoints (rvec = tvec =
// 0) and the 12-coefficient vector [k1, k2, t0, t1, k3, 0, 0, 0, s0, s2, s1, s3];
// t2, t3 and skew have no counterpart there and were computed with numpy from
// x' = x + 2xy t2 r^2, y' = y + t2 r^2 (r^2 + 2y^2) (t3 likewise, mirrored) and
// u = fx x + skew y + cx.
const DistortionCase kDistortionCases[] = {
    {"k1", nullptr, k1, -0.2, {{478.15111111111111, 137.20177777777778}, {161.78, 336.41531250000003}, {656.43876784372651, 535.22501878286994}}},
    {"k2", nullptr, k2, 0.05, {{480.02670617283945, 135.98264098765432}, {159.97524687500001, 337.51508393554684}, {686.1791140694562, 561.3221725959479}}},
    {"k3", nullptr, k3, -0.01, {{479.99969139533607, 136.00020059303154}, {160.0002753785156, 337.49983219121702}, {683.44618271554145, 558.9240253328876}}},
    {"t0", nullptr, t0, 0.003, {{479.87199999999996, 136.2184}, {159.88, 337.70328749999999}, {684.52892561983469, 560.74921487603297}}},
    {"t1", nullptr, t1, -0.002, {{479.77955555555553, 136.08320000000001}, {159.78299999999999, 337.57799999999997}, {682.3768595041322, 558.51074380165289}}},
    {"s0", nullptr, s0, 0.004, {{480.18488888888885, 136}, {160.17799999999997, 337.5}, {684.83305785123969, 559.09090909090901}}},
    {"s1", nullptr, s1, -0.003, {{480, 135.8648}, {160, 337.36983750000002}, {683.63636363636363, 558.21582644628097}}},
    {"s2", nullptr, s2, 0.002, {{480.00534123456788, 136}, {160.00495062499999, 337.5}, {683.86012567447574, 559.09090909090901}}},
    {"s3", nullptr, s3, -0.001, {{480, 135.99739614814814}, {160, 337.49758657031248}, {683.63636363636363, 558.98182509732942}}},
    {"t2", nullptr, t2, 0.001, {{479.9975348148148, 136.00420622222219}, {159.99777499999999, 337.50376928906246}, {683.74762652824256, 559.29762627211255}}},
    {"t3", nullptr, t3, -0.002, {{479.98726320987652, 136.00480711111112}, {159.98792937499999, 337.50433874999999}, {683.1653507274093, 558.87394645174504}}},
    {"skew", &CameraData::skew, nullptr, 5.0, {{479.33333333333337, 136}, {160.625, 337.5}, {685.68181818181824, 559.09090909090901}}},
};

CameraData with_case(const DistortionCase& c) {
    CameraData d = pinhole(800, 780, 320, 240);
    if (c.scalar) {
        d.*c.scalar = c.value;
    } else {
        *c.coefficient(d) = c.value;
        d.radialN = 1;  // any non-zero count switches the whole model on
    }
    return d;
}

TEST(CameraProjection, EachDistortionTermAgainstReference) {
    for (const DistortionCase& c : kDistortionCases) {
        const Camera camera(with_case(c));
        for (int i = 0; i < 3; ++i) {
            const Vector2 p = camera.project({kPoints[i][0], kPoints[i][1], kPoints[i][2]});
            EXPECT_NEAR(p[0], c.expected[i][0], 1e-9) << c.name << " point " << i;
            EXPECT_NEAR(p[1], c.expected[i][1], 1e-9) << c.name << " point " << i;
        }
    }
}

// All nine shared coefficients at once (same reference as above). With any
// single count non-zero all eleven coefficients act; with all counts 0 none.
TEST(CameraProjection, CountsSwitchTheWholeModel) {
    const double all[3][2] = {{478.01929435829902, 137.34841550661181},
                              {161.60147287851561, 336.57894019707641},
                              {659.84485146022485, 537.3833723875473}};
    CameraData d = pinhole(800, 780, 320, 240);
    for (const DistortionCase& c : kDistortionCases)
        if (c.coefficient && c.name != "t2" && c.name != "t3") *c.coefficient(d) = c.value;

    for (int32_t CameraData::*count : {&CameraData::radialN, &CameraData::tangentialN, &CameraData::prismaticN}) {
        CameraData one = d;
        one.*count = 2;
        const Camera camera(one);
        for (int i = 0; i < 3; ++i) {
            const Vector2 p = camera.project({kPoints[i][0], kPoints[i][1], kPoints[i][2]});
            EXPECT_NEAR(p[0], all[i][0], 1e-9);
            EXPECT_NEAR(p[1], all[i][1], 1e-9);
        }
    }

    const Camera undistorted(d);  // counts all 0
    const Vector2 p = undistorted.project({kPoints[0][0], kPoints[0][1], kPoints[0][2]});
    EXPECT_DOUBLE_EQ(p[0], 800 * 0.2 + 320);
    EXPECT_DOUBLE_EQ(p[1], 780 * (-0.2 / 1.5) + 240);
    Vector3 origin, direction;
    undistorted.ray(p, origin, direction);
    EXPECT_NEAR(direction[0], 0.2, 1e-15);
}

// project -> ray returns the normalised point: the undistortion inverts each
// model to the 1e-9 tolerance (the forward model is checked above).
TEST(CameraProjection, RayInvertsProjection) {
    for (const DistortionCase& c : kDistortionCases) {
        const Camera camera(with_case(c));
        for (const auto& P : kPoints) {
            Vector3 origin, direction;
            camera.ray(camera.project({P[0], P[1], P[2]}), origin, direction);
            EXPECT_NEAR(direction[0], P[0] / P[2], 1e-9) << c.name;
            EXPECT_NEAR(direction[1], P[1] / P[2], 1e-9) << c.name;
            EXPECT_EQ(direction[2], 1.0);
            EXPECT_EQ(origin[0], 0.0);
        }
    }

    // One k1 alone: (0.5, 0) distorts to (0.5 + k1 / 8, 0) and comes back.
    const double radial[3] = {0.3, 0, 0}, none[4] = {0, 0, 0, 0};
    const Vector2 distorted = Camera::distortR3D2P2({0.5, 0}, radial, none, none);
    EXPECT_DOUBLE_EQ(distorted[0], 0.5 + 0.3 * 0.125);
    EXPECT_EQ(distorted[1], 0.0);
    Vector2 back = distorted;
    ASSERT_TRUE(Camera::undistortR3D2P2(back, radial, none, none, 1e-9));
    EXPECT_LE((back[0] - 0.5) * (back[0] - 0.5) + back[1] * back[1], 1e-18);

    // The principal point is a fixed point of every term.
    Vector2 centre{0, 0};
    EXPECT_TRUE(Camera::undistortR3D2P2(centre, radial, none, none, 1e-9));
    EXPECT_EQ(centre[0], 0.0);
}

// With k1 = -1, x(1 - x^2) never exceeds 0.385 on the axis: the distorted
// point 0.5 has no preimage. The search stalls near the maximum; it must say
// so, and the ray falls back to the distorted point with a warning.
TEST(CameraProjection, UnreachablePointFailsUndistortion) {
    const double radial[3] = {-1, 0, 0}, none[4] = {0, 0, 0, 0};
    Vector2 p{0.5, 0};
    EXPECT_FALSE(Camera::undistortR3D2P2(p, radial, none, none, 1e-9));

    CameraData d = pinhole(100, 100, 0, 0);
    d.radial[0] = -1;
    d.radialN = 1;
    test::LogCapture capture;
    Vector3 origin, direction;
    Camera(d).ray({50, 0}, origin, direction);
    EXPECT_TRUE(capture.contains(plog::warning, "Undistortion did not converge"));
    EXPECT_DOUBLE_EQ(direction[0], 0.5);
    EXPECT_EQ(direction[1], 0.0);

    // A NaN pixel ends the search at once, as a failure.
    Vector2 nan{kNaN, 0};
    EXPECT_FALSE(Camera::undistortR3D2P2(nan, radial, none, none, 1e-9));
}

TEST(CameraProjection, HessianAirLinearisesTheModel) {
    // Only k1: D(x, y) = (x, y)(1 + k1 r^2), whose Jacobian at (0.3, 0.4) is
    // [[1 + k1 (3x^2 + y^2), 2 k1 x y], [2 k1 x y, 1 + k1 (x^2 + 3y^2)]].
    const double radial[3] = {0.2, 0, 0}, none[4] = {0, 0, 0, 0};
    const double x = 0.3, y = 0.4, k = 0.2;
    const double j00 = 1 + k * (3 * x * x + y * y), j01 = 2 * k * x * y, j11 = 1 + k * (x * x + 3 * y * y);
    const Vector2 target{0.3, 0.4};
    Matrix2x2 normal;
    Vector2 gradient;
    const double error = Camera::hessianAir(normal, gradient, {x, y}, target, radial, none, none);
    const double r0 = x * k * 0.25, r1 = y * k * 0.25;  // D - target, r^2 = 0.25
    EXPECT_NEAR(error, r0 * r0 + r1 * r1, 1e-15);
    EXPECT_NEAR(normal(0, 0), j00 * j00 + j01 * j01, 1e-14);
    EXPECT_NEAR(normal(0, 1), j00 * j01 + j01 * j11, 1e-14);
    EXPECT_EQ(normal(0, 1), normal(1, 0));
    EXPECT_NEAR(normal(1, 1), j01 * j01 + j11 * j11, 1e-14);
    EXPECT_NEAR(gradient[0], j00 * r0 + j01 * r1, 1e-15);
    EXPECT_NEAR(gradient[1], j01 * r0 + j11 * r1, 1e-15);
}

// Every coefficient at once, the Jacobian against central differences (whose
// error is about step^2 times the third derivative: 1e-10 here).
TEST(CameraProjection, HessianAirJacobianOfTheWholeModel) {
    const double radial[3] = {-0.21, 0.08, -0.015}, tangential[4] = {0.003, -0.002, 0.001, -0.0015},
                 prismatic[4] = {0.004, -0.003, 0.002, -0.001};
    const double h = 1e-5;
    for (const Vector2& p : {Vector2{0.3, -0.4}, Vector2{-0.7, 0.55}, Vector2{0.0, 0.0}, Vector2{1.1, 0.2}}) {
        const auto D = [&](double dx, double dy) {
            return Camera::distortR3D2P2({p[0] + dx, p[1] + dy}, radial, tangential, prismatic);
        };
        const Vector2 jx = (0.5 / h) * (D(h, 0) - D(-h, 0)), jy = (0.5 / h) * (D(0, h) - D(0, -h));
        // With the target one unit off along x and then along y, the gradient
        // J^T r reads out the Jacobian's rows.
        Matrix2x2 normal;
        Vector2 byTargetX, byTargetY;
        const Vector2 d = D(0, 0);
        Camera::hessianAir(normal, byTargetX, p, {d[0] - 1.0, d[1]}, radial, tangential, prismatic);
        Camera::hessianAir(normal, byTargetY, p, {d[0], d[1] - 1.0}, radial, tangential, prismatic);
        EXPECT_NEAR(byTargetX[0], jx[0], 1e-9);
        EXPECT_NEAR(byTargetX[1], jy[0], 1e-9);
        EXPECT_NEAR(byTargetY[0], jx[1], 1e-9);
        EXPECT_NEAR(byTargetY[1], jy[1], 1e-9);
        EXPECT_NEAR(normal(0, 0), dot(jx, jx), 1e-9);
        EXPECT_NEAR(normal(0, 1), dot(jx, jy), 1e-9);
        EXPECT_NEAR(normal(1, 1), dot(jy, jy), 1e-9);
    }
}

// The undistortion as it was solved before the Jacobian became analytic: the
// same search over forward differences with step 1e-4.
bool undistort_by_differences(Vector2& p, const double* radial, const double* tangential,
                              const double* prismatic) {
    const Vector2 target = p;
    double error;
    dampedGaussNewton2(p, error, 1e-18, [&](const Vector2& e) {
        const double step = 1e-4;
        const auto D = [&](const Vector2& q) { return Camera::distortR3D2P2(q, radial, tangential, prismatic); };
        const Vector2 d = D(e), r = d - target;
        const Vector2 jx = (1.0 / step) * (D({e[0] + step, e[1]}) - d);
        const Vector2 jy = (1.0 / step) * (D({e[0], e[1] + step}) - d);
        return Linearisation2{{dot(jx, jx), dot(jx, jy), dot(jx, jy), dot(jy, jy)}, {dot(jx, r), dot(jy, r)},
                              dot(r, r)};
    });
    return error <= 1e-18;
}

// Rays through a table of pixels over a 2448 x 2048 image, corners included,
// for lenses from mild to strong: the same verdicts as the previous solver and
// the same points to the tolerance 1e-9 (normalised units, 2.4e-6 px here).
// Both stop at the first iterate within it of the exact point, so they can be
// up to twice that apart: about 1e-8 px on the mild lens, more on the others.
TEST(CameraProjection, UndistortionAgreesWithThePreviousSolver) {
    struct Lens {
        double radial[3], tangential[4], prismatic[4];
    };
    const Lens lenses[] = {
        {{-0.12, 0.05, 0}, {0.0005, -0.0003, 0, 0}, {0.0002, 0, 0, 0}},
        {{-0.3, 0.12, -0.02}, {0.002, -0.001, 0, 0}, {0, 0, 0, 0}},
        {{0.25, -0.05, 0.01}, {-0.001, 0.002, 0.0004, -0.0002}, {0.001, -0.002, 0.0005, 0.0003}},
    };
    const double f = 2400.0, cx = 1224.0, cy = 1024.0;
    int converged = 0;
    for (const Lens& lens : lenses)
        for (double u = 0; u <= 2448; u += 2448.0 / 16)
            for (double v = 0; v <= 2048; v += 2048.0 / 16) {
                Vector2 ours{(u - cx) / f, (v - cy) / f}, previous = ours;
                const bool oursOk =
                    Camera::undistortR3D2P2(ours, lens.radial, lens.tangential, lens.prismatic, 1e-9);
                const bool previousOk =
                    undistort_by_differences(previous, lens.radial, lens.tangential, lens.prismatic);
                ASSERT_EQ(oursOk, previousOk) << u << " " << v;
                converged += oursOk;
                EXPECT_LE(std::abs(ours[0] - previous[0]), 2e-9) << u << " " << v;
                EXPECT_LE(std::abs(ours[1] - previous[1]), 2e-9) << u << " " << v;
            }
    EXPECT_EQ(converged, 3 * 17 * 17);
}

// A strong barrel-out lens (k1 = 0.5) on which the fixed-point steps that
// seed the search diverge beyond r = 1: the search must still start from the
// best point seen, and reach the previous solver's answer. The tolerance is
// looser than above because the gradient is steeper far out.
TEST(CameraProjection, UndistortionWhereFixedPointStepsDiverge) {
    const double radial[3] = {0.5, 0, 0}, tangential[4] = {0.001, -0.002, 0, 0}, none[4] = {0, 0, 0, 0};
    for (const Vector2& truth : {Vector2{0.3, 0.2}, Vector2{1.0, 0.4}, Vector2{1.2, -0.1}, Vector2{-0.9, 1.1}}) {
        const Vector2 distorted = Camera::distortR3D2P2(truth, radial, tangential, none);
        Vector2 ours = distorted, previous = distorted;
        ASSERT_TRUE(Camera::undistortR3D2P2(ours, radial, tangential, none, 1e-9)) << truth[0];
        ASSERT_TRUE(undistort_by_differences(previous, radial, tangential, none)) << truth[0];
        EXPECT_NEAR(ours[0], truth[0], 1e-9);
        EXPECT_NEAR(ours[1], truth[1], 1e-9);
        EXPECT_NEAR(ours[0], previous[0], 2e-9);
        EXPECT_NEAR(ours[1], previous[1], 2e-9);
    }
}

// The stopping rules of the undistortion's and the ZOV refinement's search,
// driven by scripted errors: the n-th evaluation returns errors(n), with a
// unit normal matrix and a zero gradient so that x never moves.
TEST(CameraProjection, DampedSearchStoppingRules) {
    struct Case {
        const char* name;
        double (*errors)(int evaluation);
        int evaluations;  // the first one is the starting point
        bool inverted;
        double finalError;
    };
    const Case cases[] = {
        // 1% gains are kept and divide the damping: only the trial cap stops.
        {"cap", [](int n) { return std::pow(0.99, n); }, 1 + 101, true, std::pow(0.99, 101)},
        // Every trial is worse: the damping grows by 7 from 0.01 to 1e10.
        {"damping", [](int n) { return n == 0 ? 1.0 : 2.0; }, 1 + 15, true, 1.0},
        // A kept gain below 0.01% ends the search.
        {"stall", [](int n) { return std::pow(0.99995, n); }, 1 + 1, true, 0.99995},
        // Reaching the goal ends it; a start at the goal takes no trial.
        {"goal", [](int n) { return n < 3 ? 1.0 - 0.4 * n : 0.0; }, 1 + 3, true, 0.0},
        {"at goal", [](int) { return 1e-30; }, 1, true, 1e-30},
    };
    for (const Case& c : cases) {
        int evaluations = 0;
        Vector2 x{0.5, -0.5};
        double error = -1.0;
        const bool inverted = dampedGaussNewton2(x, error, 1e-24, [&](const Vector2&) {
            return Linearisation2{{1, 0, 0, 1}, {0, 0}, c.errors(evaluations++)};
        });
        EXPECT_EQ(inverted, c.inverted) << c.name;
        EXPECT_EQ(evaluations, c.evaluations) << c.name;
        EXPECT_EQ(x[0], 0.5) << c.name;
        EXPECT_DOUBLE_EQ(error, c.finalError) << c.name;
    }

    // A singular normal matrix cannot be damped into an invertible one.
    Vector2 x{1, 2};
    double error = 0.0;
    EXPECT_FALSE(dampedGaussNewton2(x, error, 1e-24, [](const Vector2&) {
        return Linearisation2{{0, 0, 0, 0}, {1, 1}, 1.0};
    }));
    EXPECT_EQ(error, 1.0);
}

TEST(CameraProjection, PolynomialModels) {
    double c[36] = {};
    c[12] = 1;  // x^5 of the fifth-order model
    Vector2 p = Camera::distort5thPoly({2, 1}, c);
    EXPECT_EQ(p[0], 34);
    EXPECT_EQ(p[1], 1);
    c[12] = 0;
    c[23] = 1;  // y^4 of the y polynomial of the fourth-order model
    p = Camera::distort4thPoly({0, 2}, c);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 18);

    // Every coefficient at once, c[i] = 0.01 (i + 1) (-1)^i. Expected values
    // computed offline with numpy: (x, y) + (c[:n] @ m, c[n:] @ m) over the
    // monomials m = x^(o-k) y^k, o = 2..order, k = 0..o.
    struct Case {
        bool fifth;
        double x, y, ex, ey;
    };
    for (int i = 0; i < 36; ++i) c[i] = 0.01 * (i + 1) * (i % 2 ? -1 : 1);
    for (const Case& k : {Case{false, 0.3, -0.2, 0.29808999999999997, -0.189442},
                          Case{false, -0.7, 0.45, -0.69805562499999996, 0.59659312500000006},
                          Case{true, 0.3, -0.2, 0.29904910000000001, -0.18105190000000002},
                          Case{true, -0.7, 0.45, -0.76079509999999995, 0.52744945625000006}}) {
        const Vector2 q = k.fifth ? Camera::distort5thPoly({k.x, k.y}, c) : Camera::distort4thPoly({k.x, k.y}, c);
        EXPECT_NEAR(q[0], k.ex, 1e-15);
        EXPECT_NEAR(q[1], k.ey, 1e-15);
    }
}

CameraData zov(ZOVSystemType type) {
    CameraData d = pinhole(800, 780, 320, 240);
    d.type = CameraType::ZOV;
    d.zovSystemType = type;
    return d;
}

TEST(CameraProjection, ZovWithZeroBlocksIsAPinhole) {
    const Camera camera(zov(ZOVSystemType::Direction11OriginDistortion));
    const Camera reference(pinhole(800, 780, 320, 240));
    test::LogCapture capture;
    for (const auto& P : kPoints) {
        const Vector2 p = camera.project({P[0], P[1], P[2]});
        const Vector2 q = reference.project({P[0], P[1], P[2]});
        EXPECT_NEAR(p[0], q[0], 1e-6);
        EXPECT_NEAR(p[1], q[1], 1e-6);
        Vector3 origin, direction;
        camera.ray(p, origin, direction);
        EXPECT_EQ(origin[0], 0.0);
        EXPECT_EQ(origin[1], 0.0);
        EXPECT_NEAR(direction[0], P[0] / P[2], 1e-9);
    }
    EXPECT_TRUE(capture.records().empty()) << "found at the first attempt";
}

// Each system type with small but non-trivial blocks: the projection finds
// the pixel whose ray passes through the point.
TEST(CameraProjection, ZovRoundTripForEachSystemType) {
    for (uint32_t t = 0; t <= 6; ++t) {
        CameraData d = zov(static_cast<ZOVSystemType>(t));
        const double direction[11] = {-0.08, 0.01, -0.002, 0.001, -0.0015, 0.0005, 0.0002, 0.002, -0.001, 0.0004, 0.0003};
        for (int i = 0; i < 11; ++i) d.zovBlock1[i] = direction[i];
        // Origin offsets of a few hundredths of a unit at the image corners.
        for (int i = 0; i < 36; ++i) d.zovBlock2[i] = 0.004 * std::sin(1.7 * i + 0.3);
        const Camera camera(d);
        for (const auto& P : kPoints) {
            const Vector3 point{P[0] * 100, P[1] * 100, P[2] * 100};
            const Vector2 p = camera.project(point);
            Vector3 origin, dir;
            camera.ray(p, origin, dir);
            EXPECT_LT(distance_from_ray(point, origin, dir), 1e-6) << "type " << t;
            EXPECT_EQ(dir[2], 1.0);
            EXPECT_EQ(origin[2], 0.0);
            if (t == 6) EXPECT_EQ(origin[0], 0.0) << "an unknown type casts rays from the centre";
        }
    }
}

// A type above 5 keeps the block-1 direction model: its ray is the pinhole
// ray of the distorted normalised point.
TEST(CameraProjection, ZovUnknownTypeDistortsTheDirection) {
    CameraData d = zov(static_cast<ZOVSystemType>(9));
    d.zovBlock1[0] = -0.2;  // k1
    d.zovBlock2[0] = 5.0;   // ignored
    Vector3 origin, direction;
    Camera(d).ray({480, 136}, origin, direction);  // normalised (0.2, -0.133...)
    const double x = 0.2, y = -104.0 / 780, scale = 1 - 0.2 * (x * x + y * y);
    EXPECT_EQ(origin[0], 0.0);
    EXPECT_EQ(origin[1], 0.0);
    EXPECT_NEAR(direction[0], x * scale, 1e-15);
    EXPECT_NEAR(direction[1], y * scale, 1e-15);
}

// Strong barrel distortion far off-axis: the search from the pinhole guess
// fails, a shrunken guess succeeds, and carrying its motion back to the full
// guess finds a pixel whose ray passes through the point.
TEST(CameraProjection, ZovContinuationRecoversAFailedFirstAttempt) {
    CameraData d = zov(ZOVSystemType::Direction11OriginDistortion);
    d.fx = d.fy = 1000;
    d.cx = d.cy = 500;
    d.zovBlock1[0] = -0.57694881500562412;
    d.zovBlock1[1] = 0.12197253473169156;
    const Camera camera(d);
    const Vector3 point{671.77666527299277, -648.18986566398019, 1000};
    test::LogCapture capture;
    const Vector2 p = camera.project(point);
    // Each step of the continuation is logged by `project` itself, the
    // success of a shrunken guess as info and the rest as warnings.
    const auto records = capture.records();
    std::string log;
    for (const auto& r : records) {
        log += r.message + "\n";
        EXPECT_NE(r.function.find("Camera::project(const"), std::string::npos) << r.function;
        const bool info = r.message.rfind("Success at ratio ", 0) == 0;
        EXPECT_EQ(r.severity, info ? plog::info : plog::warning) << r.message;
    }
    EXPECT_NE(log.find("First projection attempt failed"), std::string::npos) << log;
    EXPECT_NE(log.find("Success at ratio"), std::string::npos) << log;
    EXPECT_NE(log.find("Found final value"), std::string::npos) << log;
    Vector3 origin, direction;
    camera.ray(p, origin, direction);
    EXPECT_LT(distance_from_ray(point, origin, direction), 1e-4);
}

TEST(CameraProjection, ZovWithoutSolutionProjectsToZero) {
    CameraData d = zov(ZOVSystemType::Direction11OriginDistortion);
    d.fx = kNaN;  // every ray is NaN: no attempt can converge
    test::LogCapture capture;
    const Vector2 p = Camera(d).project({1, 2, 3});
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[1], 0.0);
    const auto records = capture.records();
    bool first = false, none = false;
    for (const auto& r : records) {
        first |= r.message == "First projection attempt failed for point: 1 2 3";
        none |= r.message.find("no solution to projection problem.") != std::string::npos;
    }
    EXPECT_TRUE(first);
    EXPECT_TRUE(none);

    Vector2 guess{320, 240};
    EXPECT_FALSE(projectUW(guess, {1, 2, 3}, Camera(d)));
}

}  // namespace
}  // namespace kelpa
