// Triangulation, reprojection, fundamental matrix and confidence of a
// calibration, on synthetic rigs whose world points are known.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calibration/Calibration3D.h"
#include "calibration/CalibrationFixtures.h"
#include "math/FixedMatrixProducts.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using test::affineMapping;
using test::pinhole;

// Two converging cameras about 1000 units from the world origin.
Calibration3D convergingCalibration() {
    CameraData c1 = pinhole(1100, 1090, 500, 390);
    c1.skew = 0.75;
    Calibration3D c;
    c.setCamera0(Camera(pinhole(1000, 1000, 512, 384)),
                 RigidTransform(Rotation(2, -15, 1, Rotation::Deg), {-100, 20, 1000}));
    c.setCamera1(Camera(c1), RigidTransform(Rotation(-1, 15, 0.5, Rotation::Deg), {150, 10, 1050}));
    return c;
}

std::vector<Vector3> worldPoints() {
    std::vector<Vector3> points;
    for (double x : {-150.0, -50.0, 40.0, 150.0})
        for (double y : {-100.0, 0.0, 90.0})
            for (double z : {-80.0, 0.0, 70.0}) points.push_back({x, y, z});
    return points;
}

// The affine map a·(x, y, 1) and its inverse as a real-to-virtual and a
// virtual-to-real mapping over the image and somewhat beyond.
void setAffineMappings(Calibration3D& c, int camera, const Matrix2x3& a) {
    const double det = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    Matrix2x3 inverse{a(1, 1) / det, -a(0, 1) / det, 0, -a(1, 0) / det, a(0, 0) / det, 0};
    inverse(0, 2) = -(inverse(0, 0) * a(0, 2) + inverse(0, 1) * a(1, 2));
    inverse(1, 2) = -(inverse(1, 0) * a(0, 2) + inverse(1, 1) * a(1, 2));
    const SplineTransform fwd = affineMapping(Rect(-50, -50, 1100, 900), a);
    const SplineTransform rev = affineMapping(Rect(-100, -100, 1150, 950), inverse);
    camera == 0 ? c.setInverseMapping0(fwd, rev) : c.setInverseMapping1(fwd, rev);
}

const Matrix2x3 kMapping0{1.02, 0.01, -5, -0.015, 0.99, 3};
const Matrix2x3 kMapping1{0.98, -0.02, 7, 0.01, 1.01, -4};

double distance(const Vector3& a, const Vector3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The image points give back the world point, with squared reprojection
// errors below maxError.
void expectTriangulatesTo(const Calibration3D& c, const Vector2& p0, const Vector2& p1, const Vector3& world,
                          double tolerance, double maxError) {
    Vector3 point{};
    double e0 = -1, e1 = -1;
    ASSERT_TRUE(c.triangulate(point, p0, p1, &e0, &e1));
    EXPECT_LT(distance(point, world), tolerance);
    EXPECT_TRUE(e0 >= 0.0 && e0 < maxError) << e0;
    EXPECT_TRUE(e1 >= 0.0 && e1 < maxError) << e1;
}

// Distance in pixels of x1 from the epipolar line F·x0.
double epipolarDistance(const Matrix3x3& f, const Vector2& x0, const Vector2& x1) {
    const Vector3 line = f * Vector3{x0[0], x0[1], 1.0};
    return std::abs(line[0] * x1[0] + line[1] * x1[1] + line[2]) / std::hypot(line[0], line[1]);
}

TEST(CalibrationGeometry, ReprojectionAndTriangulationOfAPinholePair) {
    const Calibration3D c = convergingCalibration();
    // Projection K·(R·X + t) of the world point (-150, -100, -80), computed
    // with numpy and scipy's Rotation.from_euler('xyz', angles, degrees=True).
    Vector2 p0, p1;
    ASSERT_TRUE(c.reproject(p0, p1, {-150, -100, -80}));
    EXPECT_NEAR(p0[0], 260.3718788128055, 1e-9);
    EXPECT_NEAR(p0[1], 293.9637049565972, 1e-9);
    EXPECT_NEAR(p1[0], 484.46279247218513, 1e-9);
    EXPECT_NEAR(p1[1], 290.1508001014719, 1e-9);

    for (const Vector3& world : worldPoints()) {
        ASSERT_TRUE(c.reproject(p0, p1, world));
        expectTriangulatesTo(c, p0, p1, world, 1e-7, 1e-16);
    }
}

TEST(CalibrationGeometry, RoundTripThroughDistortionAndInverseMappings) {
    Calibration3D c = convergingCalibration();
    CameraData distorted = c.camera0().getRawData();
    distorted.radial[0] = -0.1;
    distorted.tangential[1] = 2e-4;
    distorted.radialN = 1;
    distorted.tangentialN = 2;
    c.setCamera0(Camera(distorted), c.transformation0());
    setAffineMappings(c, 0, kMapping0);
    setAffineMappings(c, 1, kMapping1);
    ASSERT_TRUE(c.inverseMappingCalibrated());

    const Calibration3D plain = convergingCalibration();
    for (const Vector3& world : worldPoints()) {
        Vector2 p0, p1, v0, v1, back;
        ASSERT_TRUE(c.reproject(p0, p1, world));
        // The real image points are the mapped virtual ones.
        ASSERT_TRUE(c.realToVirtual1(v1, p1));
        Vector2 unmapped0, unmapped1;
        ASSERT_TRUE(plain.reproject(unmapped0, unmapped1, world));
        EXPECT_NEAR(v1[0], unmapped1[0], 1e-8);
        EXPECT_NEAR(v1[1], unmapped1[1], 1e-8);
        ASSERT_TRUE(c.realToVirtual0(v0, p0));
        ASSERT_TRUE(c.virtualToReal0(back, v0));
        EXPECT_NEAR(back[0], p0[0], 1e-8);
        expectTriangulatesTo(c, p0, p1, world, 1e-6, 1e-12);
    }
}

TEST(CalibrationGeometry, FundamentalMatrixMatchesAnEightPointFit) {
    // cv2.findFundamentalMat(p0, p1, cv2.FM_8POINT) (OpenCV 4.14) on the
    // noise-free projections of worldPoints() (made with numpy as in the test
    // above), scaled to F(2, 2) = 1. It agrees with the exact matrix to about
    // 4e-5 relative.
    const double expected[9] = {-4.2079058924467393e-06, 1.5166339880214012e-05, 3.8511455805500506e-03,
                                1.4522589815231426e-06,  1.9008939295402344e-06, -3.5606514588351020e-02,
                                -6.5786652475899104e-03, 2.4756300326929097e-02, 1.0};
    const Matrix3x3 f = convergingCalibration().fundamentalMatrix();
    ASSERT_NE(f(2, 2), 0.0);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(f[k] / f(2, 2), expected[k], 2e-4 * std::abs(expected[k])) << k;
}

TEST(CalibrationGeometry, FundamentalMatrixIsTheExactEpipolarRelation) {
    // K1^-T [t]x R K0^-1 of the stereo motion T1 T0^-1, computed with numpy
    // 2.4 and scipy's Rotation.from_euler('xyz', angles, degrees=True),
    // scaled to F(2, 2) = 1.
    const double expected[9] = {-4.207892464181121e-06, 1.516632937384742e-05,   0.0038511195172322137,
                                1.4522067575486864e-06, 1.9008916071968638e-06, -0.035606377369858284,
                                -0.006578627423613118,  0.024756188138466546,   1.0};
    const Calibration3D c = convergingCalibration();
    const Matrix3x3 f = c.fundamentalMatrix();
    ASSERT_NE(f(2, 2), 0.0);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(f[k] / f(2, 2), expected[k], 1e-9 * std::abs(expected[k])) << k;
    // x1^T F x0 = 0 on the projections of known world points.
    for (const Vector3& world : worldPoints()) {
        Vector2 p0, p1;
        ASSERT_TRUE(c.reproject(p0, p1, world));
        EXPECT_LT(epipolarDistance(f, p0, p1), 1e-9);
    }
}

TEST(CalibrationGeometry, FundamentalMatrixFoldsInTheInverseMappings) {
    Calibration3D c = convergingCalibration();
    const Matrix3x3 unmapped = c.fundamentalMatrix();
    setAffineMappings(c, 0, kMapping0);
    setAffineMappings(c, 1, kMapping1);
    const Matrix3x3 f = c.fundamentalMatrix();
    double worstMapped = 0.0, worstUnmapped = 0.0;
    for (const Vector3& world : worldPoints()) {
        Vector2 p0, p1;
        ASSERT_TRUE(c.reproject(p0, p1, world));
        worstMapped = std::max(worstMapped, epipolarDistance(f, p0, p1));
        worstUnmapped = std::max(worstUnmapped, epipolarDistance(unmapped, p0, p1));
    }
    EXPECT_LT(worstMapped, 1e-6);
    EXPECT_GT(worstUnmapped, 1.0);  // the mappings matter

    // Resetting the mappings invalidates the cached matrix.
    c.setInverseMapping0(SplineTransform(), SplineTransform());
    c.setInverseMapping1(SplineTransform(), SplineTransform());
    const Matrix3x3 again = c.fundamentalMatrix();
    for (int k = 0; k < 9; ++k) EXPECT_EQ(again[k], unmapped[k]);
}

TEST(CalibrationGeometry, FundamentalMatrixFailures) {
    Calibration3D c;
    c.setCamera0(convergingCalibration().camera0(), convergingCalibration().transformation0());
    for (double v : c.fundamentalMatrix().m) EXPECT_EQ(v, 0.0);  // camera 1 missing
    c.setCamera1(convergingCalibration().camera1(), convergingCalibration().transformation1());
    const Matrix3x3 f = c.fundamentalMatrix();
    EXPECT_NE(f(2, 2), 0.0);

    // A mapping that cannot be sampled anywhere (its domain is inside out)
    // gives no homography: the identity stands in, with the warning.
    SplineTransform insideOut(3, Rect(1100, 900, -50, -50), 3, 3);
    ASSERT_FALSE(insideOut.isNull());
    {
        test::LogCapture log;
        c.setInverseMapping0(insideOut, SplineTransform());
        const Matrix3x3 g = c.fundamentalMatrix();
        EXPECT_TRUE(log.contains(plog::warning, "Homography estimation failed."));
        for (int k = 0; k < 9; ++k) EXPECT_EQ(g[k], f[k]);
    }

    // A singular camera matrix gives no fundamental matrix rather than a wrong one.
    c.setCamera0(Camera(pinhole(0, 1000, 512, 384)), c.transformation0());
    test::LogCapture log;
    for (double v : c.fundamentalMatrix().m) EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(log.contains(plog::warning, "not invertible"));
}

TEST(CalibrationGeometry, TriangulateAndReprojectReportFailure) {
    const Vector3 untouched{7, 8, 9};
    const Vector2 q0{300, 300}, q1{500, 300};

    // A missing camera.
    Calibration3D missing;
    missing.setCamera0(convergingCalibration().camera0(), convergingCalibration().transformation0());
    Vector3 point = untouched;
    Vector2 p0{-1, -1}, p1{-1, -1};
    EXPECT_FALSE(missing.triangulate(point, q0, q1));
    EXPECT_FALSE(missing.reproject(p0, p1, {0, 0, 0}));
    EXPECT_EQ(point[0], 7.0);
    EXPECT_EQ(p0[0], -1.0);

    // Parallel rays: the same pixel in two parallel cameras side by side.
    Calibration3D parallel;
    parallel.setCamera0(Camera(pinhole(1000, 1000, 512, 384)), RigidTransform::identity());
    parallel.setCamera1(Camera(pinhole(1000, 1000, 512, 384)),
                        RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {-100, 0, 0}));
    EXPECT_FALSE(parallel.triangulate(point, q0, q0));
    EXPECT_EQ(point[0], 7.0);
    // ... while a proper pair triangulates in front of the cameras.
    ASSERT_TRUE(parallel.triangulate(point, {522, 404}, {422, 404}));
    EXPECT_NEAR(point[2], 1000.0, 1e-9);
    // A point at camera 0's centre cannot be projected.
    EXPECT_FALSE(parallel.reproject(p0, p1, {0, 0, 0}));

    // A point outside the domain of a forward mapping.
    Calibration3D c = convergingCalibration();
    setAffineMappings(c, 0, kMapping0);
    point = untouched;
    EXPECT_FALSE(c.triangulate(point, {5000, 300}, q1));
    EXPECT_EQ(point[0], 7.0);

    // A reverse mapping that fails: reproject fails with p0 written; the
    // triangulation still succeeds and reports that error as unknown.
    c.setInverseMapping1(SplineTransform(), affineMapping(Rect(0, 0, 100, 100), {1, 0, 0, 0, 1, 0}));
    p0 = {-1, -1};
    p1 = {-1, -1};
    EXPECT_FALSE(c.reproject(p0, p1, {0, 0, 0}));
    EXPECT_NE(p0[0], -1.0);
    EXPECT_EQ(p1[0], -1.0);
    double e0 = -1, e1 = -1;
    ASSERT_TRUE(c.triangulate(point, q0, q1, &e0, &e1));
    EXPECT_GE(e0, 0.0);
    EXPECT_TRUE(std::isnan(e1));
    // Errors are written only when both are asked for.
    e0 = -1;
    ASSERT_TRUE(c.triangulate(point, q0, q1, &e0, nullptr));
    EXPECT_EQ(e0, -1.0);
}

TEST(CalibrationGeometry, ConfidenceOfARectifiedPair) {
    // Camera 1 100 units along x of camera 0, both f = 1000: for the point
    // (10, 20, 1000) seen at x0 = 522 and x1 = 422, Z = f·b / (x0 - x1), so
    // dZ/dx0 = -f·b / d² = -10, dX/dx0 = (x0 - cx)/f · dZ/dx0 + Z/f = 0.9 and
    // dY/dx0 = (y0 - cy)/f · dZ/dx0 = -0.2; by x1: 10, 0.1 and 0.2.
    Calibration3D c;
    c.setCamera0(Camera(pinhole(1000, 1000, 512, 384)), RigidTransform::identity());
    c.setCamera1(Camera(pinhole(1000, 1000, 512, 384)), RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {-100, 0, 0}));
    const Vector2 p0{522, 404}, p1{422, 404};

    struct Case {
        int coordinate;  // which image coordinate has the variance
        double variance;
        Vector3 expected;
    };
    const Case cases[] = {
        {0, 1.0, {0.9, 0.2, 10.0}},
        {0, 4.0, {1.8, 0.4, 20.0}},
        {2, 0.25, {0.05, 0.1, 5.0}},
        {1, 1.0, {0.0, 0.5, 0.0}},  // y0 alone: the best point moves half as far
    };
    for (const Case& k : cases) {
        Matrix4x4 weights{};
        weights(k.coordinate, k.coordinate) = k.variance;
        Vector3 confidence{};
        ASSERT_TRUE(c.computeConfidence(confidence, p0, p1, weights));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(confidence[i], k.expected[i], 2e-3) << k.coordinate << " " << i;
    }

    // A weighting that is not a covariance gives NaN where S goes negative.
    Matrix4x4 negative{};
    negative(0, 0) = -1.0;
    Vector3 confidence{};
    ASSERT_TRUE(c.computeConfidence(confidence, p0, p1, negative));
    EXPECT_TRUE(std::isnan(confidence[2]));

    // A failed triangulation leaves the confidence as it was.
    Calibration3D incomplete;
    confidence = {1, 2, 3};
    EXPECT_FALSE(incomplete.computeConfidence(confidence, p0, p1, negative));
    EXPECT_EQ(confidence[2], 3.0);
}

}  // namespace
}  // namespace kelpa
