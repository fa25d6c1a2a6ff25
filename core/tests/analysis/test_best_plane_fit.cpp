// Best-plane fit: the normal and frame of known planes, planes along y,
// undetermined point sets and the data-set front end.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/BestPlaneFit.h"
#include "math/FixedMatrixProducts.h"
#include "support/DataSetFixtures.h"
#include "support/WorldFixtures.h"

namespace kelpa {
namespace {

using test::makeWorldAoi;

// Points c + s a + t b for a grid of (s, t).
std::vector<Vector3> planePoints(const Vector3& c, const Vector3& a, const Vector3& b) {
    std::vector<Vector3> out;
    for (int s = -3; s <= 3; ++s)
        for (int t = -2; t <= 4; ++t)
            out.push_back({c[0] + s * a[0] + t * b[0], c[1] + s * a[1] + t * b[1], c[2] + s * a[2] + t * b[2]});
    return out;
}

void expectMatrix(const Matrix3x3& actual, const Matrix3x3& expected, double tolerance) {
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(actual[e], expected[e], tolerance) << "element " << e;
}

double determinant(const Matrix3x3& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

TEST(BestPlaneFit, HorizontalPlaneGivesTheShiftToItsCentroid) {
    const auto points = planePoints({2, -1, 5}, {1, 0, 0}, {0, 1, 0});
    const auto plane = averageNormal(points);
    ASSERT_TRUE(plane);
    EXPECT_NEAR(plane->first[2], 1.0, 1e-12);
    const auto fit = bestPlaneFit(points);
    ASSERT_TRUE(fit);
    expectMatrix(fit->rotation().matrix(), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-12);
    const Vector3 c = plane->second;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(fit->translation()[j], -c[j], 1e-12);
}

TEST(BestPlaneFit, NormalsInTheXzPlane) {
    const Matrix3x3 alongX = alignZAxisToVector({1, 0, 0});
    expectMatrix(alongX, {0, 0, -1, 0, 1, 0, 1, 0, 0}, 0.0);
    // A normal found pointing down is turned up.
    const auto plane = averageNormal(planePoints({0, 0, 0}, {0.8, 0, 0.6}, {0, 1, 0}));
    ASSERT_TRUE(plane);
    const Vector3 expected{-0.6, 0, 0.8};
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(plane->first[j], expected[j], 1e-12);
}

TEST(BestPlaneFit, PlanesAlongYGetAProperFrame) {
    for (double sign : {1.0, -1.0}) {
        const Matrix3x3 m = alignZAxisToVector({0, sign, 0});
        EXPECT_TRUE(isFinite(m));
        EXPECT_NEAR(determinant(m), 1.0, 1e-12);
        const Vector3 normal = m * Vector3{0, sign, 0};
        EXPECT_NEAR(normal[2], 1.0, 1e-12);
    }
    // The plane y = 3: every point lands on z = 0.
    const auto points = planePoints({1, 3, 2}, {1, 0, 0}, {0, 0, 1});
    const auto fit = bestPlaneFit(points);
    ASSERT_TRUE(fit);
    EXPECT_TRUE(isFinite(fit->matrix4x4()));
    for (const Vector3& p : points) EXPECT_NEAR((*fit * p)[2], 0.0, 1e-12);
}

TEST(BestPlaneFit, MatchesTheSmallestPrincipalAxisOfATiltedNoisyPlane) {
    std::mt19937 generator(11);
    std::normal_distribution<double> noise(0.0, 0.01);
    const Vector3 a{0.9, 0.3, -0.2}, b{-0.1, 0.8, 0.4};
    auto points = planePoints({10, 20, 30}, a, b);
    for (auto& p : points) p[2] += noise(generator);
    const auto fit = bestPlaneFit(points);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(determinant(fit->rotation().matrix()), 1.0, 1e-12);
    // The fitted plane is at least as close to the points as the plane they were made on.
    double fitted = 0.0, made = 0.0;
    const Vector3 n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (const Vector3& p : points) {
        fitted += std::pow((*fit * p)[2], 2);
        made += std::pow(((p[0] - 10) * n[0] + (p[1] - 20) * n[1] + (p[2] - 30) * n[2]) / length, 2);
    }
    EXPECT_LE(fitted, made);
    EXPECT_LT(fitted / double(points.size()), 2e-4);
}

TEST(BestPlaneFit, PointsThatFixNoPlaneGiveNone) {
    EXPECT_FALSE(averageNormal({{0, 0, 0}, {1, 1, 1}}));
    EXPECT_FALSE(averageNormal({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}));
    std::vector<Vector3> line;
    for (int k = 0; k < 20; ++k) line.push_back({float(0.1 * k), float(0.2 * k + 1), float(-0.3 * k)});
    EXPECT_FALSE(averageNormal(line));
    EXPECT_FALSE(bestPlaneFit(line));
}

TEST(BestPlaneFit, DataSetFitsOneStateOfValidPoints) {
    // Reference points on z = 0, deformed ones on z = x.
    std::vector<Vector3> points, lift;
    for (int k = 0; k < 12; ++k) {
        points.push_back({double(k % 4), double(k / 4), 0});
        lift.push_back({0, 0, double(k % 4)});
    }
    auto tiltOf = [](const RigidTransform& t) { return t.rotation().matrix()(2, 0); };
    TeskDataSet set;
    auto aoi = makeWorldAoi(points, lift);
    test::blank(*aoi, {5}, NAN);
    aoi->data(size_t(aoi->findVariable("Z")))[5] = 1000;  // an invalid point never counts
    set.addData(aoi.release());
    RigidTransform fitted;
    ASSERT_TRUE(computeBestPlaneFit(fitted, set, false));
    EXPECT_NEAR(tiltOf(fitted), -std::sqrt(0.5), 1e-7);  // normal (-1, 0, 1) / sqrt 2
    ASSERT_TRUE(computeBestPlaneFit(fitted, set, true));
    EXPECT_NEAR(tiltOf(fitted), 0.0, 1e-12);

    // An AOI without W: the whole set is fitted in its reference state.
    auto noW = makeWorldAoi({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 5}, {0, 0, 5}, {0, 0, 5}});
    noW->deleteVariable(noW->findVariable("W"));
    set.addData(noW.release());
    ASSERT_TRUE(computeBestPlaneFit(fitted, set, false));
    EXPECT_NEAR(tiltOf(fitted), 0.0, 1e-12);

    TeskDataSet few;
    few.addData(makeWorldAoi({{0, 0, 0}, {1, 0, 0}}).release());
    const RigidTransform before = fitted;
    EXPECT_FALSE(computeBestPlaneFit(fitted, few, false));
    EXPECT_EQ(fitted, before);
}

}  // namespace
}  // namespace kelpa
