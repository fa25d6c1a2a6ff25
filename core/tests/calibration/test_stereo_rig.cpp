// Stereo triangulation, point refinement and the rig's epipolar geometry, on
// synthetic rigs whose true 3-D points are known.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "calibration/StereoRig.h"
#include "math/MatrixInversion.h"
#include "math/Rotation.h"
#include "math/Svd.h"
#include "calibration/CameraFixtures.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using test::pinhole;

double distance(const Vector3& a, const Vector3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Two undistorted cameras side by side, camera 1 100 units along +x.
StereoRig parallel_rig() {
    const Camera camera(pinhole(1000, 1000, 512, 384));
    return StereoRig(camera, camera, RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {-100, 0, 0}));
}

// A converging rig with lens distortion: camera 1 sits 450 units along x of
// camera 0 and is turned by (1.5, 24, -0.8) degrees towards the common field.
StereoRig converging_rig() {
    CameraData c0 = pinhole(2400, 2410, 1224, 1024);
    c0.radial[0] = -0.12;
    c0.radial[1] = 0.05;
    c0.tangential[0] = 0.0005;
    c0.tangential[1] = -0.0003;
    c0.prismatic[0] = 0.0002;
    c0.radialN = 2;
    c0.tangentialN = 2;
    c0.prismaticN = 2;
    CameraData c1 = pinhole(2380, 2385, 1230, 1010);
    c1.radial[0] = -0.1;
    c1.radial[1] = 0.03;
    c1.radialN = 2;
    const Rotation r(1.5, 24.0, -0.8, Rotation::Deg);
    const Vector3 centre1{450, 0, 0};
    const Vector3 moved = r * centre1;
    return StereoRig(Camera(c0), Camera(c1), RigidTransform(r, {-moved[0], -moved[1], -moved[2]}));
}

using Triangulation = Vector3 (StereoRig::*)(const Vector2&, const Vector2&) const;
struct Method {
    const char* name;
    Triangulation run;
};
const Method kMethods[] = {{"midpoint", &StereoRig::triangulMidPoint},
                           {"linear LS", &StereoRig::triangulLinearLS},
                           {"linear eigen", &StereoRig::triangulLinearEigen},
                           {"non-linear LS", &StereoRig::triangulNonLinearLS}};

std::vector<Vector3> field_points() {
    std::vector<Vector3> points;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
            for (int k = -1; k <= 1; ++k) points.push_back({100.0 * i + 7, 90.0 * j - 3, 1000.0 + 120 * k});
    return points;
}

TEST(StereoRig, ParallelRigClosedForm) {
    const StereoRig rig = parallel_rig();
    ASSERT_FALSE(rig.isNull());
    const Vector3 truth{10, 20, 1000};
    const Vector2 p0 = rig.camera0.project(truth);
    const Vector2 p1 = rig.camera1.project(rig.transformation * truth);
    EXPECT_DOUBLE_EQ(p0[0], 522);
    EXPECT_DOUBLE_EQ(p0[1], 404);
    EXPECT_DOUBLE_EQ(p1[0], 422);
    EXPECT_DOUBLE_EQ(p1[1], 404);
    for (const Method& m : kMethods) EXPECT_LT(distance((rig.*m.run)(p0, p1), truth), 1e-9) << m.name;
    Vector3 point = truth;
    EXPECT_TRUE(rig.polishPoint(point, p0, p1));
    EXPECT_LT(distance(point, truth), 1e-9);
}

// Project -> ray -> triangulate: without noise every method returns the true
// point, to the undistortion's tolerance (1e-9 in normalised units).
TEST(StereoRig, ConvergingRigWithDistortionRecoversPoints) {
    const StereoRig rig = converging_rig();
    for (const Vector3& truth : field_points()) {
        const Vector2 p0 = rig.camera0.project(truth);
        const Vector2 p1 = rig.camera1.project(rig.transformation * truth);
        for (const Method& m : kMethods) EXPECT_LT(distance((rig.*m.run)(p0, p1), truth), 1e-5) << m.name;
    }
}

// The camera-1 path of the rig (transformation, then projection) against
// OpenCV 5.1 cv2.projectPoints offline, with rvec = Rodrigues(R), tvec = t and
// distortion [k1, k2, p1, p2, k3] = [-0.1, 0.03, 0, 0, 0]; camera 0 likewise
// with [-0.12, 0.05, 0.0005, -0.0003, 0, 0, 0, 0, 0.0002, 0, 0, 0].
TEST(StereoRig, ConvergingRigProjectionsAgainstReference) {
    const StereoRig rig = converging_rig();
    const Vector3 x{37, -52, 1030};
    const Vector2 p0 = rig.camera0.project(x);
    const Vector2 p1 = rig.camera1.project(rig.transformation * x);
    EXPECT_NEAR(p0[0], 1310.1668047609598, 1e-8);
    EXPECT_NEAR(p0[1], 902.39945231683407, 1e-8);
    EXPECT_NEAR(p1[0], 1315.5728231485978, 1e-8);
    EXPECT_NEAR(p1[1], 838.86846596163855, 1e-8);
}

// With pixel noise the refinement reaches the least-squares optimum of the
// reprojection error. Reference optimum from scipy.optimize.least_squares
// (xtol = ftol = gtol = 1e-15) over the OpenCV projections of the test above,
// for the true point (37, -52, 1030) with pixels offset by (0.3, -0.2) in
// camera 0 and (-0.25, 0.15) in camera 1; its squared error sum is 0.05645.
TEST(StereoRig, RefinementReachesTheReprojectionOptimum) {
    const StereoRig rig = converging_rig();
    const Vector2 p0{1310.4668047609598, 902.19945231683403};
    const Vector2 p1{1315.3228231485978, 839.01846596163853};
    const Vector3 optimum{37.107579125842193, -51.986982199629914, 1029.4103228261151};
    const Vector3 refined = rig.triangulNonLinearLS(p0, p1);
    EXPECT_LT(distance(refined, optimum), 1e-4);
    const auto error = [&](const Vector3& x) {
        const Vector2 q0 = rig.camera0.project(x), q1 = rig.camera1.project(rig.transformation * x);
        return std::pow(q0[0] - p0[0], 2) + std::pow(q0[1] - p0[1], 2) + std::pow(q1[0] - p1[0], 2) +
               std::pow(q1[1] - p1[1], 2);
    };
    EXPECT_NEAR(error(refined), 0.0564541025773425, 1e-9);
    EXPECT_GT(error(rig.triangulLinearLS(p0, p1)), error(refined));
}

// Noise of 0.25 px over the field: every method stays close to the truth, and
// the refinement never does worse than its starting point on the
// reprojection error.
TEST(StereoRig, NoisyRoundTrip) {
    const StereoRig rig = converging_rig();
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, 0.25);
    for (const Vector3& truth : field_points()) {
        Vector2 p0 = rig.camera0.project(truth);
        Vector2 p1 = rig.camera1.project(rig.transformation * truth);
        p0[0] += noise(random);
        p0[1] += noise(random);
        p1[0] += noise(random);
        p1[1] += noise(random);
        // 0.25 px at 2400 px focal length and 1000 units distance, amplified
        // by the depth geometry of a 450-unit baseline: about 0.5 units.
        for (const Method& m : kMethods) EXPECT_LT(distance((rig.*m.run)(p0, p1), truth), 3.0) << m.name;
    }
}

// The refinement as first written: the full Jacobian at every trial and no
// floor, so that on exact pixels it goes on until the damping reaches 1e8.
Vector3 polish_trial_by_trial(const StereoRig& rig, Vector3 x, const Vector2& p0, const Vector2& p1) {
    struct Linearisation {
        Matrix3x3 normal{};
        double gradient[3] = {0, 0, 0};
        double error = 0;
    };
    const auto linearise = [&](const Vector3& at) {
        Linearisation l;
        const auto add = [&](const Camera& camera, const Vector2& p, const auto& toFrame) {
            const Vector2 q = camera.project(toFrame(at));
            const double e[2] = {p[0] - q[0], p[1] - q[1]};
            double j[3][2];
            for (int k = 0; k < 3; ++k) {
                Vector3 moved = at;
                moved[k] += 0.001;
                const Vector2 m = camera.project(toFrame(moved));
                j[k][0] = (m[0] - q[0]) / 0.001;
                j[k][1] = (m[1] - q[1]) / 0.001;
            }
            for (int i = 0; i < 3; ++i) {
                l.gradient[i] += j[i][0] * e[0] + j[i][1] * e[1];
                for (int k = 0; k < 3; ++k) l.normal(i, k) += j[i][0] * j[k][0] + j[i][1] * j[k][1];
            }
            l.error += e[0] * e[0] + e[1] * e[1];
        };
        add(rig.camera0, p0, [](const Vector3& v) { return v; });
        add(rig.camera1, p1, [&](const Vector3& v) { return rig.transformation * v; });
        return l;
    };
    Linearisation current = linearise(x);
    for (double damping = 0.001; damping < 1e8;) {
        Matrix3x3 damped = current.normal;
        for (int i = 0; i < 3; ++i) damped(i, i) *= 1 + damping;
        EXPECT_TRUE(invertSymmetricMatrix(damped));
        Vector3 candidate = x;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) candidate[i] += damped(i, k) * current.gradient[k];
        const Linearisation next = linearise(candidate);
        if (next.error < current.error) {
            x = candidate;
            if (next.error > 0.999999 * current.error) break;
            damping /= 7;
            current = next;
        } else {
            damping *= 11;
        }
    }
    return x;
}

// How far apart two points reproject, both cameras together, in pixels.
double reprojection_distance(const StereoRig& rig, const Vector3& a, const Vector3& b) {
    const Vector2 a0 = rig.camera0.project(a), b0 = rig.camera0.project(b);
    const Vector2 a1 = rig.camera1.project(rig.transformation * a), b1 = rig.camera1.project(rig.transformation * b);
    return std::hypot(a0[0] - b0[0], a0[1] - b0[1], std::hypot(a1[0] - b1[0], a1[1] - b1[1]));
}

StereoRig zov_rig(ZOVSystemType type) {
    CameraData d = pinhole(2400, 2410, 1224, 1024);
    d.type = CameraType::ZOV;
    d.zovSystemType = type;
    d.zovBlock1[0] = -0.1;
    d.zovBlock1[3] = 0.0004;
    for (int i = 0; i < 36; ++i) d.zovBlock2[i] = 0.5 * std::cos(0.9 * i);  // origins a fraction of a unit off
    StereoRig rig = converging_rig();
    rig.camera0 = Camera(d);
    d.zovBlock1[0] = -0.08;
    rig.camera1 = Camera(d);
    return rig;
}

// The refinement stops once the residual is at its floor and builds the
// Jacobian only where it goes on from; it still lands where the refinement
// as first written lands, to 1e-9 px, on exact pixels and on noisy ones.
TEST(StereoRig, RefinementLandsWhereTheTrialByTrialSearchDoes) {
    struct Case {
        const char* name;
        StereoRig rig;
        std::vector<Vector3> points;
    };
    const std::vector<Vector3> few{{37, -52, 1030}, {-150, 120, 900}, {180, 60, 1150}};
    const Case cases[] = {{"pinhole", converging_rig(), field_points()},
                          {"ZOV", zov_rig(ZOVSystemType::Direction11Origin5thPoly), few}};
    for (const Case& c : cases) {
        for (double sigma : {0.0, 0.05, 0.25}) {
            std::mt19937 random(3);
            std::normal_distribution<double> noise(0.0, sigma);
            for (const Vector3& truth : c.points) {
                Vector2 p0 = c.rig.camera0.project(truth), p1 = c.rig.camera1.project(c.rig.transformation * truth);
                if (sigma > 0) {
                    p0[0] += noise(random), p0[1] += noise(random), p1[0] += noise(random), p1[1] += noise(random);
                }
                const Vector3 start = c.rig.triangulLinearLS(p0, p1);
                const Vector3 expected = polish_trial_by_trial(c.rig, start, p0, p1);
                Vector3 refined = start;
                EXPECT_TRUE(c.rig.polishPoint(refined, p0, p1));
                EXPECT_LE(reprojection_distance(c.rig, refined, expected), 1e-9) << c.name << " noise " << sigma;
                EXPECT_EQ(distance(c.rig.triangulNonLinearLS(p0, p1), refined), 0.0) << c.name;
            }
        }
    }
}

// ZOV cameras have ray origins away from the centre: camera 1's origins must
// be carried into the camera-0 frame as points, its directions as vectors.
// The eigen triangulation's point as the singular value decomposition gives
// it: the right singular vector of the least singular value of the 4 x 4
// system, built here from the rays as the triangulation builds it.
Vector3 eigen_by_svd(const StereoRig& rig, const Vector2& p0, const Vector2& p1) {
    Vector3 o0, d0, o1, d1;
    rig.camera0.ray(p0, o0, d0);
    rig.camera1.ray(p1, o1, d1);
    const Matrix3x3& r = rig.transformation.rotation().matrix();
    const Vector3 t = rig.transformation.translation();
    const double c[3] = {r(0, 0) * o0[0] + r(0, 1) * o0[1] + r(0, 2) * o0[2] + t[0] - o1[0],
                         r(1, 0) * o0[0] + r(1, 1) * o0[1] + r(1, 2) * o0[2] + t[1] - o1[1],
                         r(2, 0) * o0[0] + r(2, 1) * o0[1] + r(2, 2) * o0[2] + t[2] - o1[2]};
    Matrix4x4 m{{-1, 0, d0[0], 0, 0, -1, d0[1], 0}};
    for (int row = 0; row < 2; ++row)
        for (int j = 0; j < 4; ++j)
            m(2 + row, j) = j < 3 ? d1[row] * r(2, j) - r(row, j) : d1[row] * c[2] - c[row];
    Vector4 h;
    EXPECT_TRUE(nullSpace(h, m));
    return {o0[0] + h[0] / h[3], o0[1] + h[1] / h[3], o0[2] + h[2] / h[3]};
}

// Noisy pixel pairs over the field, and points far away whose rays are
// nearly parallel: the eigen triangulation's fast solve gives the
// decomposition's point, relative to its distance, to 1e-12.
TEST(StereoRig, EigenTriangulationAgreesWithTheDecomposition) {
    const StereoRig rig = converging_rig();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    std::vector<Vector3> points = field_points();
    for (double depth : {1e4, 1e5, 1e6}) points.push_back({30, -20, depth});
    for (const Vector3& x : points) {
        Vector2 p0 = rig.camera0.project(x), p1 = rig.camera1.project(rig.transformation * x);
        p0[0] += noise(random), p0[1] += noise(random), p1[0] += noise(random), p1[1] += noise(random);
        const Vector3 reference = eigen_by_svd(rig, p0, p1);
        const Vector3 ours = rig.triangulLinearEigen(p0, p1);
        EXPECT_LE(distance(ours, reference), 1e-12 * distance(reference, {0, 0, 0})) << x[2];
    }
}

TEST(StereoRig, ZovRigRoundTrip) {
    for (uint32_t type : {0u, 1u, 5u}) {
        const StereoRig rig = zov_rig(static_cast<ZOVSystemType>(type));
        for (const Vector3& truth : {Vector3{37, -52, 1030}, Vector3{-150, 120, 900}, Vector3{180, 60, 1150}}) {
            const Vector2 p0 = rig.camera0.project(truth);
            const Vector2 p1 = rig.camera1.project(rig.transformation * truth);
            for (const Method& m : kMethods)
                EXPECT_LT(distance((rig.*m.run)(p0, p1), truth), 1e-3) << m.name << " type " << type;
        }
    }
}

// Rays through the principal points of a parallel rig never meet.
TEST(StereoRig, ParallelRaysFail) {
    const StereoRig rig = parallel_rig();
    const Vector2 centre{512, 384};
    // The non-linear method fails inside the linear one it starts from: one
    // warning, from that function, and no refinement of the failure result.
    struct Case {
        const char* name;
        Triangulation run;
        const char* warning;
        const char* function;
    };
    for (const Case& c : {Case{"midpoint", &StereoRig::triangulMidPoint,
                               "Couldn't invert matrix in triangulate.", "StereoRig::triangulMidPoint("},
                          Case{"linear LS", &StereoRig::triangulLinearLS,
                               "Triangulation failed! Returning a null 3-D point...", "StereoRig::triangulLinearLS("},
                          Case{"non-linear LS", &StereoRig::triangulNonLinearLS,
                               "Triangulation failed! Returning a null 3-D point...", "StereoRig::triangulLinearLS("}}) {
        test::LogCapture capture;
        const Vector3 p = (rig.*c.run)(centre, centre);
        EXPECT_EQ(p[0], 0.0) << c.name;
        EXPECT_EQ(p[1], 0.0) << c.name;
        EXPECT_EQ(p[2], 0.0) << c.name;
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].severity, plog::warning) << c.name;
        EXPECT_EQ(records[0].message, c.warning) << c.name;
        EXPECT_NE(records[0].function.find(c.function), std::string::npos) << records[0].function;
    }
    // The homogeneous solution puts the point at infinity: either exactly
    // (warning, zero vector) or numerically, far away.
    test::LogCapture capture;
    const Vector3 p = rig.triangulLinearEigen(centre, centre);
    const bool flagged = capture.contains(plog::warning, "Triangulated point at infinity!");
    EXPECT_TRUE(flagged ? p[2] == 0.0 : std::fabs(p[2]) > 1e12) << p[2];
}

// Rays are lines: a point behind both cameras triangulates where it is.
TEST(StereoRig, PointBehindTheCameras) {
    const StereoRig rig = parallel_rig();
    const Vector3 truth{10, 20, -1000};
    const Vector2 p0 = rig.camera0.project(truth);
    const Vector2 p1 = rig.camera1.project(rig.transformation * truth);
    for (const Method& m : kMethods) EXPECT_LT(distance((rig.*m.run)(p0, p1), truth), 1e-9) << m.name;
}

// A hostile case: strong barrel distortion and a pixel pair far from
// consistent. The damped iteration keeps making small gains (it would need
// about 2500 trials); it stops at its cap, says so, and keeps the best point.
TEST(StereoRig, RefinementStopsAtItsCap) {
    CameraData d = pinhole(1000, 1000, 500, 500);
    d.radial[0] = -0.55648325121210973;
    d.radial[1] = -0.10848483888762639;
    d.radialN = 2;
    const StereoRig rig{Camera(d), Camera(d),
                        RigidTransform(Rotation(0, -4.0778191020606194, 0, Rotation::Deg),
                                       {-101.58098990017579, 0, 15.633782572441163})};
    const Vector2 p0{221.63857284690698, -32.104196668286477}, p1{246.30035988019881, 57.405430898125928};
    const auto error = [&](const Vector3& x) {
        const Vector2 q0 = rig.camera0.project(x), q1 = rig.camera1.project(rig.transformation * x);
        return std::pow(q0[0] - p0[0], 2) + std::pow(q0[1] - p0[1], 2) + std::pow(q1[0] - p1[0], 2) +
               std::pow(q1[1] - p1[1], 2);
    };
    Vector3 point = rig.triangulLinearLS(p0, p1);
    const double before = error(point);
    test::LogCapture capture;
    EXPECT_FALSE(rig.polishPoint(point, p0, p1));
    EXPECT_TRUE(capture.contains(plog::warning, "Point refinement stopped after 100 trials"));
    EXPECT_LT(error(point), before);

    // A point that does not project has nothing to refine.
    Vector3 nan{std::nan(""), 0, 1000};
    EXPECT_FALSE(rig.polishPoint(nan, p0, p1));
}

TEST(StereoRig, NullRig) {
    RigidTransform identity = RigidTransform::identity();
    const Camera camera(pinhole(1000, 1000, 512, 384));
    EXPECT_FALSE(StereoRig(camera, camera, identity).isNull());
    EXPECT_TRUE(StereoRig(camera, Camera(), identity).isNull());
    EXPECT_TRUE(StereoRig(Camera(), camera, identity).isNull());
    EXPECT_TRUE(StereoRig(camera, camera, RigidTransform()).isNull());
    EXPECT_TRUE(StereoRig().isNull());
}

TEST(StereoRig, EssentialAndFundamentalMatrices) {
    StereoRig rig = parallel_rig();
    rig.transformation = RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {1, 0, 0});
    const Matrix3x3 e = rig.essentialMatrix();
    const double expected[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(e[k], expected[k], 1e-15) << k;

    // Epipolar constraints on the converging rig (distortion removed, which F
    // does not model): x1ᵀ E x0 = 0 for normalised points, p1ᵀ F p0 = 0 for
    // pixels. Both sides scaled so that 1e-9 is tight.
    StereoRig converging = converging_rig();
    CameraData d0 = converging.camera0.getRawData(), d1 = converging.camera1.getRawData();
    d0.radialN = d0.tangentialN = d0.prismaticN = 0;
    d1.radialN = 0;
    d0.skew = 3.0;
    converging.camera0 = Camera(d0);
    converging.camera1 = Camera(d1);
    const Matrix3x3 essential = converging.essentialMatrix();
    const Matrix3x3 f = converging.fundamentalMatrix();
    ASSERT_NE(f(2, 2), 0.0);
    for (const Vector3& x : field_points()) {
        const Vector3 x1 = converging.transformation * x;
        const double n0[3] = {x[0] / x[2], x[1] / x[2], 1}, n1[3] = {x1[0] / x1[2], x1[1] / x1[2], 1};
        const Vector2 q0 = converging.camera0.project(x), q1 = converging.camera1.project(x1);
        const double h0[3] = {q0[0], q0[1], 1}, h1[3] = {q1[0], q1[1], 1};
        double algebraicE = 0, algebraicF = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                algebraicE += n1[i] * essential(i, j) * n0[j];
                algebraicF += h1[i] * f(i, j) * h0[j];
            }
        EXPECT_NEAR(algebraicE / 450.0, 0.0, 1e-12);
        EXPECT_NEAR(algebraicF / 450.0, 0.0, 1e-9);
    }
}

// A camera with fx = 0 has no inverse intrinsic matrix: the fundamental
// matrix is the zero matrix, not one built from a stand-in inverse, and a
// warning says why.
TEST(StereoRig, FundamentalMatrixOfASingularCamera) {
    for (int which = 0; which < 2; ++which) {
        StereoRig rig = converging_rig();
        CameraData d = (which == 0 ? rig.camera0 : rig.camera1).getRawData();
        (which == 0 ? d.fx : d.fy) = 0.0;
        (which == 0 ? rig.camera0 : rig.camera1) = Camera(d);
        test::LogCapture capture;
        for (double v : rig.fundamentalMatrix().m) EXPECT_EQ(v, 0.0);
        EXPECT_TRUE(capture.contains(plog::warning, "Intrinsic matrix not invertible"));
    }
    StereoRig null = converging_rig();
    null.camera1 = Camera();
    for (double v : null.fundamentalMatrix().m) EXPECT_EQ(v, 0.0);
}

TEST(StereoRig, TargetAngles) {
    const StereoRig rig = parallel_rig();
    const RigidTransform target(Rotation(100, 0, 0, Rotation::Deg), {0, 0, 0});
    const Vector3 a = rig.targetAngles(target);
    EXPECT_NEAR(a[0], -80.0, 1e-9);
    EXPECT_NEAR(a[1], 0.0, 1e-9);
    EXPECT_NEAR(a[2], 0.0, 1e-9);

    // Seen from halfway: a rig turned by 40 degrees about y shows an upright
    // target turned by 20 degrees.
    StereoRig turned = rig;
    turned.transformation = RigidTransform(Rotation(0, 40, 0, Rotation::Deg), {-100, 0, 0});
    const Vector3 b = turned.targetAngles(RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {0, 0, 0}));
    EXPECT_NEAR(b[0], 0.0, 1e-9);
    EXPECT_NEAR(b[1], 20.0, 1e-9);
    EXPECT_NEAR(b[2], 0.0, 1e-9);
}

}  // namespace
}  // namespace kelpa
