/*
 * Checks the curvature computation against surfaces whose curvature is known: spheres, cylinders,
 * a saddle and planes, built point by point on a grid by makeSurfaceAoi. Each run of
 * computeCurvature adds or reuses six variables (cxx, cyy, cxy, c1, c2, gamma_c), and the expected
 * values are half the analytic second derivatives, checked away from the border. Further tests
 * cover the refused window sizes, blanked points, windows with no quadratic fit, reuse of earlier
 * outputs, the data-set walk with its progress count, cancelling, and results that must not depend
 * on the worker count. Two tests change process-wide state (the default AnalysisContext and
 * CPUInfo::forceThreads) and set it back before they end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/Curvature.h"
#include "analysis/WindowSize.h"
#include "data/TeskDataSet.h"
#include "math/AnalysisContext.h"
#include "math/CPUInfo.h"
#include "support/DataSetFixtures.h"
#include "support/FreshMemory.h"
#include "support/LogCapture.h"
#include "support/SurfaceFixtures.h"

namespace kelpa {
namespace {

using test::GridPlacement;
using test::LogCapture;
using test::makeSurfaceAoi;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadius = 100.0;
// The sphere and cylinder fixtures use this grid, and the tests take rows times columns as the
// point count; with 41 x 41 the centre index rows / 2 * columns + columns / 2 is 20 * 41 + 20 =
// 840.
const GridPlacement kGrid{41, 41, 0.5};

// A missing variable is reported as a test failure that names it, and the result is then null.
const float* values(const TeskData& aoi, const std::string& name) {
    const int index = aoi.varIndex(name);
    EXPECT_GE(index, 0) << name;
    return index >= 0 ? aoi.data(size_t(index)) : nullptr;
}

// Expected principal values for one surface: c1 and c2 in the order the code writes them.
struct Principal {
    double c1, c2;
};

// Calls f(point) for every point whose window of `windowSize` lies inside the grid.
template <class F>
void forInterior(const TeskData& aoi, int windowSize, F f) {
    // h is half the window, rounded down. For a window of 15 on the 41 x 41 grid, h = 7, so rows
    // and columns 7 to 33 are visited: 27 x 27 = 729 points.
    const int h = windowSize / 2;
    for (int r = h; r < aoi.numRows() - h; ++r)
        for (int c = h; c < aoi.numColumns() - h; ++c) f(r * aoi.numColumns() + c);
}

void expectPrincipalEverywhere(const TeskData& aoi, Principal expected, double tolerance, const std::string& context) {
    const float* c1 = values(aoi, "c1");
    const float* c2 = values(aoi, "c2");
    int checked = 0;
    // Window 15 is used here whatever window the run had, so callers pass this helper only results
    // from 15-point windows. An ASSERT inside the lambda leaves only that lambda call, so the walk
    // goes on to the next point.
    forInterior(aoi, 15, [&](int p) {
        ++checked;
        ASSERT_NEAR(c1[p], expected.c1, tolerance) << context << ", point " << p;
        ASSERT_NEAR(c2[p], expected.c2, tolerance) << context << ", point " << p;
    });
    // Stops a grid too small for the window from passing with no point checked at all.
    EXPECT_GT(checked, 0);
}

// The turn is in radians, as the multiples of kPi passed from the tests show.
std::unique_ptr<TeskData> sphere(double turn = 0.0) {
    return makeSurfaceAoi(kGrid.rows, kGrid.columns, [turn](int r, int c) {
        return test::turnedAboutX(test::spherePoint(kGrid.x(c), kGrid.y(r), kRadius), turn);
    });
}

std::unique_ptr<TeskData> cylinder(double angle) {
    return makeSurfaceAoi(kGrid.rows, kGrid.columns, [angle](int r, int c) {
        return test::cylinderPoint(kGrid.x(c), kGrid.y(r), kRadius, angle);
    });
}

// The height form is half the second derivative: a sphere of radius R gives
// -1/(2R) both ways; the quartic term the quadratic misses is 1e-3 of that here.
constexpr double kHalfCurvature = 1.0 / (2.0 * kRadius);
// 1e-3 of 1 / 200 is 5e-6, the tolerance for every value derived from the sphere or cylinder.
constexpr double kTolerance = 1e-3 * kHalfCurvature;

TEST(Curvature, SphereGivesEqualPrincipalValuesAtEveryPoint) {
    auto aoi = sphere();
    ASSERT_TRUE(computeCurvature(*aoi, 15, true, true, true, nullptr));
    expectPrincipalEverywhere(*aoi, {-kHalfCurvature, -kHalfCurvature}, kTolerance, "sphere");
    const int centre = kGrid.rows / 2 * kGrid.columns + kGrid.columns / 2;
    EXPECT_NEAR(values(*aoi, "cxx")[centre], -kHalfCurvature, kTolerance);
    EXPECT_NEAR(values(*aoi, "cyy")[centre], -kHalfCurvature, kTolerance);
    EXPECT_NEAR(values(*aoi, "cxy")[centre], 0.0, kTolerance);
}

TEST(Curvature, CylinderPrincipalValuesDoNotDependOnItsTurnInThePlane) {
    // gamma_c is the angle of c1's axis (the cylinder's) from v, which runs
    // along x at the top: u runs along -y, so the axis at 45 deg is at -45 deg.
    struct Case {
        double axisAngle, gamma;
    };
    // Each case pairs the cylinder's turn in the plane with the gamma_c expected at the centre:
    // turns of 0, 45 and 30 degrees give 0, -45 and -30 degrees.
    for (const Case& turn : {Case{0.0, 0.0}, Case{kPi / 4, -kPi / 4}, Case{kPi / 6, -kPi / 6}}) {
        const std::string context = "cylinder at " + std::to_string(turn.axisAngle);
        auto aoi = cylinder(turn.axisAngle);
        ASSERT_TRUE(computeCurvature(*aoi, 15, true, true, true, nullptr));
        expectPrincipalEverywhere(*aoi, {0.0, -kHalfCurvature}, kTolerance, context);
        const int centre = kGrid.rows / 2 * kGrid.columns + kGrid.columns / 2;
        EXPECT_NEAR(values(*aoi, "gamma_c")[centre], turn.gamma, 1e-3) << context;
    }
    auto alongX = cylinder(0.0);
    // With the second flag false the principal values are skipped. Along x the cylinder is
    // straight in x and bent in y, so only cyy carries -1/(2R), and cxy is zero everywhere, not
    // just at the centre.
    ASSERT_TRUE(computeCurvature(*alongX, 15, false, true, true, nullptr));
    forInterior(*alongX, 15, [&](int p) {
        ASSERT_NEAR(values(*alongX, "cxx")[p], 0.0, kTolerance);
        ASSERT_NEAR(values(*alongX, "cyy")[p], -kHalfCurvature, kTolerance);
        ASSERT_NEAR(values(*alongX, "cxy")[p], 0.0, kTolerance);
    });
}

TEST(Curvature, SaddleAtItsCentre) {
    // z = k x y: with u along -y the form is -k u v, exactly quadratic.
    const double k = 0.01;
    auto aoi = makeSurfaceAoi(kGrid.rows, kGrid.columns, [k](int r, int c) {
        return Vector3{kGrid.x(c), kGrid.y(r), k * kGrid.x(c) * kGrid.y(r)};
    });
    ASSERT_TRUE(computeCurvature(*aoi, 15, true, true, true, nullptr));
    const int centre = kGrid.rows / 2 * kGrid.columns + kGrid.columns / 2;
    EXPECT_NEAR(values(*aoi, "cxx")[centre], 0.0, 1e-6);
    EXPECT_NEAR(values(*aoi, "cyy")[centre], 0.0, 1e-6);
    EXPECT_NEAR(values(*aoi, "cxy")[centre], -k, 1e-6);
    EXPECT_NEAR(values(*aoi, "c1")[centre], k / 2, 1e-6);
    EXPECT_NEAR(values(*aoi, "c2")[centre], -k / 2, 1e-6);
    EXPECT_NEAR(values(*aoi, "gamma_c")[centre], -kPi / 4, 1e-4);
}

TEST(Curvature, TiltedPlaneIsFlatEverywhere) {
    // A plane has no second derivative, so every point of the 12 x 15 grid is checked, the border
    // included, where the window of 5 is cut short.
    auto aoi = makeSurfaceAoi(12, 15, [](int r, int c) {
        return Vector3{0.3 * c, 0.3 * r, 2.0 + 0.7 * c - 0.4 * r};
    });
    ASSERT_TRUE(computeCurvature(*aoi, 5, true, true, true, nullptr));
    for (const char* name : {"cxx", "cyy", "cxy", "c1", "c2"})
        for (int p = 0; p < aoi->matrixSize(); ++p) ASSERT_NEAR(values(*aoi, name)[p], 0.0, 1e-5) << name << " " << p;
}

TEST(Curvature, SurfacesFacingAwayFromZKeepTheirCurvature) {
    // Turned about x towards +y; the values are seen from the side the
    // normals face: +z while the surface faces it at all, else the positive
    // side of the dominant axis. Edge-on (+-90 deg) every normal lies along
    // +-y, where the tangent frame cannot start from y.
    struct Case {
        double turn;
        double sign;
    };
    // sign multiplies the expected values. At -60 and -90 degrees the normals are seen from +z (or
    // from +y edge-on) and give -1/(2R); at -120 and +90 degrees they are seen from the other
    // side, so the sphere gives +1/(2R) both ways.
    for (const Case& c : {Case{-kPi / 3, 1}, Case{-kPi / 2, 1}, Case{-2 * kPi / 3, -1}, Case{kPi / 2, -1}}) {
        const std::string context = "sphere turned by " + std::to_string(c.turn);
        auto aoi = sphere(c.turn);
        ASSERT_TRUE(computeCurvature(*aoi, 15, true, true, true, nullptr));
        expectPrincipalEverywhere(*aoi, {-c.sign * kHalfCurvature, -c.sign * kHalfCurvature}, kTolerance, context);
    }
    // A vertical plane y = 3 spanned by x and z: every normal lies along y, and even gamma_c must
    // come out zero instead of an arbitrary angle.
    auto plane = makeSurfaceAoi(9, 9, [](int r, int c) { return Vector3{0.5 * c, 3.0, 0.5 * r}; });
    ASSERT_TRUE(computeCurvature(*plane, 5, true, true, true, nullptr));
    for (const char* name : {"cxx", "cyy", "cxy", "c1", "c2", "gamma_c"})
        for (int p = 0; p < plane->matrixSize(); ++p) ASSERT_NEAR(values(*plane, name)[p], 0.0, 1e-6) << name << " " << p;
}

TEST(Curvature, PrincipalValuesUseHalfTheMixedCoefficient) {
    struct Case {
        Vector3 c;
        float c1, c2, gamma;
    };
    const float q = float(kPi / 4);
    // c is (cxx, cyy, cxy). For (-0.25, -0.25, -0.5) the matrix [[-0.25, -0.25], [-0.25, -0.25]]
    // has eigenvalues 0 and -0.5, c1's axis at -45 degrees. (-0.5, 0, 0) puts c1 = 0 along y, at
    // 90 degrees. c1 is always the larger value.
    for (const Case& k : {
             Case{{-0.25, -0.25, -0.5}, 0.0f, -0.5f, -q},  // cylinder turned 45 deg
             Case{{0.0, -0.5, 0.0}, 0.0f, -0.5f, 0.0f},
             Case{{-0.5, 0.0, 0.0}, 0.0f, -0.5f, float(kPi / 2)},
             Case{{0.0, 0.0, 2.0}, 1.0f, -1.0f, q},
             Case{{3.0, 1.0, 0.0}, 3.0f, 1.0f, 0.0f},
         }) {
        float c1, c2, gamma;
        calculatePrincipalCurvatures(c1, c2, gamma, k.c);
        EXPECT_FLOAT_EQ(c1, k.c1) << k.c[0] << " " << k.c[1] << " " << k.c[2];
        EXPECT_FLOAT_EQ(c2, k.c2);
        EXPECT_FLOAT_EQ(gamma, k.gamma);
    }
}

TEST(Curvature, RefusedWindowSizesChangeNothing) {
    LogCapture log;
    TeskDataSet set;
    set.addData(sphere().release());
    const std::string before = test::encoded(set);
    // Sizes below 3, even sizes such as 2, 4 and 16, and sizes past kMaxWindowSize are all
    // refused, each with its own log message, by both the data-set and the single-AOI call.
    for (int size : {INT_MIN, -1, 0, 1, 2, 4, 16, kMaxWindowSize + 2, INT_MAX}) {
        EXPECT_FALSE(computeCurvature(set, size, true, true, true, nullptr)) << size;
        EXPECT_FALSE(computeCurvature(*set.data(0), size, true, true, true, nullptr)) << size;
        EXPECT_TRUE(log.contains(plog::error, "window size " + std::to_string(size) + " refused")) << size;
    }
    // The encoded set is compared whole, so a refusal must not add even empty variables.
    EXPECT_EQ(test::encoded(set), before);
    TeskDataSet empty;
    // The window size is judged before the set is walked: 4 fails even with nothing to compute,
    // and 3 succeeds on an empty set.
    EXPECT_FALSE(computeCurvature(empty, 4, true, true, true, nullptr));
    EXPECT_TRUE(computeCurvature(empty, 3, true, true, true, nullptr));
}

TEST(Curvature, HugeWindowBuildsOnlyWhatTheGridReaches) {
    // Wider than the grid, weights exp(-d^2 / 65535) are 1 within 1e-3.
    auto weighted = sphere(), unweighted = sphere();
    ASSERT_TRUE(computeCurvature(*weighted, kMaxWindowSize, true, true, true, nullptr));
    // 41 * 2 + 1 = 83 points covers the whole grid from any point, as kMaxWindowSize does, so the
    // two runs differ only in the weighting flag.
    ASSERT_TRUE(computeCurvature(*unweighted, kGrid.rows * 2 + 1, true, true, false, nullptr));
    for (int p = 0; p < weighted->matrixSize(); ++p)
        ASSERT_NEAR(values(*weighted, "c1")[p], values(*unweighted, "c1")[p], 1e-3 * kHalfCurvature) << p;
}

TEST(Curvature, KeepsBlankingAndMarksWhatItCannotCompute) {
    auto aoi = sphere();
    const int columns = kGrid.columns;
    // A blanked block, and an isolated valid point whose four neighbours are
    // blanked: it has no triangle, hence no normal.
    std::vector<int> block;
    for (int r = 5; r < 8; ++r)
        for (int c = 5; c < 8; ++c) block.push_back(r * columns + c);
    // 20 * 41 + 30 = 850: row 20, column 30, far from the blanked block.
    const int isolated = 20 * columns + 30;
    // A negative sigma marks a blanked point; the block uses -5 and the isolated point's
    // neighbours use -1.
    test::blank(*aoi, block, -5.0f);
    test::blank(*aoi, {isolated - 1, isolated + 1, isolated - columns, isolated + columns}, -1.0f);
    const std::vector<float> sigmaBefore(values(*aoi, "sigma"), values(*aoi, "sigma") + aoi->matrixSize());

    ASSERT_TRUE(computeCurvature(*aoi, 5, true, true, true, nullptr));
    const float* sigma = values(*aoi, "sigma");
    // Curvature must leave sigma exactly as it was, not mark the points it could not compute.
    EXPECT_EQ(std::vector<float>(sigma, sigma + aoi->matrixSize()), sigmaBefore);
    for (const char* name : {"cxx", "cyy", "cxy", "c1", "c2", "gamma_c"}) {
        const float* v = values(*aoi, name);
        // NaN must appear exactly at the blanked points and at the isolated one, and nowhere else.
        for (int p = 0; p < aoi->matrixSize(); ++p)
            ASSERT_EQ(std::isnan(v[p]), sigma[p] < 0 || p == isolated) << name << " " << p;
    }
}

TEST(Curvature, WindowWithoutQuadraticFitIsMarked) {
    // Two rows: each window's points lie on two lines, which no quadratic in
    // the cross direction can tell apart from a plane.
    LogCapture log;
    // 2 rows x 8 columns with z = 0.01 c^2 and a window of 3.
    auto aoi = makeSurfaceAoi(2, 8, [](int r, int c) { return Vector3{0.5 * c, 0.5 * r, 0.01 * c * c}; });
    ASSERT_TRUE(computeCurvature(*aoi, 3, true, true, true, nullptr));
    for (const char* name : {"cxx", "cyy", "cxy", "c1", "c2", "gamma_c"})
        for (int p = 0; p < aoi->matrixSize(); ++p) ASSERT_TRUE(std::isnan(values(*aoi, name)[p])) << name << " " << p;
    EXPECT_TRUE(log.contains(plog::warning, "could not invert symmetric matrix"));
}

TEST(Curvature, ReusesOnlyItsOwnVariables) {
    using T = TeskDataVariableType;
    auto aoi = sphere();
    // A user's curvature variable described like an output, and a strain
    // variable named like one: neither is ours to overwrite.
    const int mine = aoi->addVariable(T::Curvature, "mine", "cxx");
    const int strain = aoi->addVariable(T::Strain, "cyy", "cyy [1/mm] - 15 filter");
    aoi->data(size_t(mine))[0] = 42.0f;
    aoi->data(size_t(strain))[0] = 43.0f;

    ASSERT_TRUE(computeCurvature(*aoi, 15, true, true, true, nullptr));
    EXPECT_EQ(aoi->varName(mine), "mine");
    EXPECT_EQ(aoi->varDescription(mine), "cxx");
    EXPECT_EQ(aoi->data(size_t(mine))[0], 42.0f);
    EXPECT_EQ(aoi->varName(strain), "cyy");
    EXPECT_EQ(aoi->data(size_t(strain))[0], 43.0f);
    const int cxx = aoi->varIndex("cxx");
    // Six new variables follow mine and strain. The new cyy becomes cyy_1 because strain already
    // has the name, and it comes right after cxx.
    ASSERT_EQ(aoi->numVariables(), mine + 2 + 6);
    EXPECT_EQ(aoi->varDescription(cxx), "cxx [1/mm] - 15 filter");
    EXPECT_EQ(aoi->varTypeInt(cxx), int(T::Curvature));
    EXPECT_EQ(aoi->varName(cxx + 1), "cyy_1");
    EXPECT_EQ(aoi->varDescription(aoi->numVariables() - 1), "gamma_c [1] - 15 filter");

}

// The first run uses a 15-point window, the second a 5-point window with reuse on.
TEST(Curvature, ReuseRewritesTheEarlierRun) {
    auto aoi = sphere();
    ASSERT_TRUE(computeCurvature(*aoi, 15, true, true, true, nullptr));
    const int count = aoi->numVariables();
    const int cxx = aoi->varIndex("cxx");
    // Reused: same variables, new descriptions, and a point that can no
    // longer be computed holds NaN, not the earlier run's value.
    const int centre = kGrid.rows / 2 * kGrid.columns + kGrid.columns / 2;
    test::blank(*aoi, {centre});
    ASSERT_TRUE(computeCurvature(*aoi, 5, true, true, true, nullptr));
    EXPECT_EQ(aoi->numVariables(), count);
    EXPECT_EQ(aoi->varDescription(cxx), "cxx [1/mm] - 5 filter");
    EXPECT_TRUE(std::isnan(aoi->data(size_t(cxx))[centre]));
    EXPECT_FALSE(std::isnan(aoi->data(size_t(cxx))[centre + 1]));

    // Without reuse a new set is added.
    ASSERT_TRUE(computeCurvature(*aoi, 5, false, false, true, nullptr));
    EXPECT_EQ(aoi->numVariables(), count + 3);
    EXPECT_EQ(aoi->varName(count), "cxx_1");
    EXPECT_EQ(aoi->varDescription(count), "cxx [1/mm] - 5 filter (1)");
}

TEST(Curvature, DataSetWalkStopsAtTheFirstFailure) {
    TeskDataSet set;
    set.addData(sphere().release());
    // The set holds, in order: a sphere, a non-grid AOI, a sphere without W, and another sphere.
    set.addData(test::withDataType(*sphere(), 1).release());  // not a grid: skipped
    auto without = sphere();
    without->deleteVariable(without->varIndex("W"));
    set.addData(without.release());
    set.addData(sphere().release());
    auto empty = std::make_unique<TeskData>(0, 0, 0, "empty");

    int progress = 5;
    // The third AOI fails for lack of W and the walk ends there, so the fourth sphere gets no
    // variables.
    EXPECT_FALSE(computeCurvature(set, 7, false, true, true, &progress));
    EXPECT_GE(set.data(0)->varIndex("cxx"), 0);
    EXPECT_LT(set.data(1)->varIndex("cxx"), 0);
    EXPECT_LT(set.data(2)->varIndex("cxx"), 0);
    EXPECT_LT(set.data(3)->varIndex("cxx"), 0);
    // Progress starts at 5 and grows by one per point of the only AOI computed: 5 + 41 * 41 =
    // 1686.
    EXPECT_EQ(progress, 5 + kGrid.rows * kGrid.columns);  // every point of the one AOI done
}

TEST(Curvature, ACancelLeavesTheNewOutputsZero) {
    test::FreshMemoryFilled filled;  // so that values left unset would show
    auto aoi = sphere();
    // The cancel is set before the call, so the run ends at once; reset afterwards keeps it from
    // reaching later tests.
    AnalysisContext::defaultContext().cancel();
    EXPECT_FALSE(computeCurvature(*aoi, 7, true, true, true, nullptr));
    AnalysisContext::defaultContext().reset();
    for (const char* name : {"cxx", "cyy", "cxy", "c1", "c2", "gamma_c"}) {
        const float* made = values(*aoi, name);
        ASSERT_TRUE(made);
        // The outputs were still added, and with memory pre-filled by the fixture, zeros show they
        // were cleared, not left unset.
        for (int p = 0; p < aoi->matrixSize(); ++p) ASSERT_EQ(made[p], 0.0f) << name;
    }
}

TEST(Curvature, GridWithoutPointsGetsItsVariables) {
    // A grid of 0 rows x 4 columns has no point to compute, yet the run succeeds and adds its
    // variables.
    auto aoi = makeSurfaceAoi(0, 4, [](int, int) { return Vector3{0, 0, 0}; });
    ASSERT_TRUE(computeCurvature(*aoi, 3, true, true, true, nullptr));
    EXPECT_GE(aoi->varIndex("gamma_c"), 0);
}

TEST(Curvature, ResultsDoNotDependOnTheWorkerCount) {
    std::vector<float> first;
    for (int workers : {1, 2, 3, 8, 64}) {
        CPUInfo::forceThreads(workers);
        auto aoi = cylinder(0.3);
        // Blanked points put NaN into the outputs; memcmp compares bytes, so those NaNs must match
        // too, where == would never hold.
        test::blank(*aoi, {3, 100, 101, 500});
        ASSERT_TRUE(computeCurvature(*aoi, 9, true, true, true, nullptr));
        std::vector<float> all;
        for (const char* name : {"cxx", "cyy", "cxy", "c1", "c2", "gamma_c"})
            all.insert(all.end(), values(*aoi, name), values(*aoi, name) + aoi->matrixSize());
        if (first.empty()) first = all;
        ASSERT_EQ(std::memcmp(all.data(), first.data(), all.size() * sizeof(float)), 0) << workers << " workers";
    }
    // Passing 0 replaces the last forced count of 64 before other tests run.
    CPUInfo::forceThreads(0);
}

}  // namespace
}  // namespace kelpa
