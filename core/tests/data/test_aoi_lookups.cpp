#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data/TeskData.h"
#include "support/DataSetFixtures.h"

namespace kelpa {
namespace {

using T = TeskDataVariableType;
using test::addField;
using test::blank;
using test::makeImageGridAoi;

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

double affine(double x, double y) { return 2 * x - 3 * y + 1; }

// A 4 x 5 image grid, x = 10, 12, ..., 18 along a row and y = 20, 23, 26, 29
// down a column, with affine world coordinates and displacements, a bilinear W
// (exact under bilinear weights) and an affine field "f".
std::unique_ptr<TeskData> sampleGrid() {
    auto aoi = makeImageGridAoi(4, 5, 10, 2, 20, 3);
    addField(*aoi, T::GlobalCoordinate, "X", [](double x, double) { return 0.5 * x + 1; });
    addField(*aoi, T::GlobalCoordinate, "Y", [](double, double y) { return 0.25 * y - 2; });
    addField(*aoi, T::GlobalCoordinate, "Z", [](double x, double y) { return x - y; });
    addField(*aoi, T::GlobalDisplacement, "U", [](double x, double) { return 0.1 * x; });
    addField(*aoi, T::GlobalDisplacement, "V", [](double, double y) { return 0.2 * y; });
    addField(*aoi, T::GlobalDisplacement, "W", [](double x, double y) { return 0.01 * x * y; });
    addField(*aoi, T::Unknown, "f", affine);
    return aoi;
}

TEST(AoiLookups, InterpolationIsExactForAffineAndBilinearFields) {
    const auto aoi = sampleGrid();
    const int f = aoi->varIndex("f");
    // Interior points, grid points, the first corner and the last row and
    // column lines (which fall in the last cell).
    for (auto [x, y] : {std::pair{13.0f, 24.5f}, {10.3f, 28.1f}, {14.0f, 26.0f}, {10.0f, 20.0f}, {18.0f, 29.0f},
                        {18.0f, 21.0f}, {11.0f, 29.0f}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        float X, Y, Z, U, V, W, value;
        ASSERT_TRUE(aoi->lookupXYZ(x, y, X, Y, Z, CsDataSystemType::World3D));
        EXPECT_NEAR(X, 0.5 * x + 1, 1e-5);
        EXPECT_NEAR(Y, 0.25 * y - 2, 1e-5);
        EXPECT_NEAR(Z, x - y, 1e-5);
        ASSERT_TRUE(aoi->lookupUVW(x, y, U, V, W));
        EXPECT_NEAR(U, 0.1 * x, 1e-5);
        EXPECT_NEAR(V, 0.2 * y, 1e-5);
        EXPECT_NEAR(W, 0.01 * x * y, 1e-5);
        ASSERT_TRUE(aoi->lookupVar(x, y, f, value));
        EXPECT_NEAR(value, affine(x, y), 1e-4);
        ASSERT_TRUE(aoi->lookupVar(x, y, "Z", value));
        EXPECT_NEAR(value, x - y, 1e-5);

        std::vector<float> all;
        ASSERT_TRUE(aoi->extractPoint(all, Vector2{{x, y}}));
        ASSERT_EQ(all.size(), size_t(aoi->numVariables()));
        EXPECT_NEAR(all[0], x, 1e-5);  // "x" itself
        EXPECT_NEAR(all[1], y, 1e-5);
        EXPECT_NEAR(all[size_t(f)], affine(x, y), 1e-4);
    }
}

// Against scipy on a grid of uneven spacing with a field that is neither affine
// nor bilinear, so that a wrong cell, fraction or weight shows. Expected values
// computed offline: scipy.interpolate.RegularGridInterpolator((ys, xs), G,
// method="linear") for whole cells, and griddata(corners, values, p,
// method="linear") over the three valid corners for a cell that lost its
// corner 11.
TEST(AoiLookups, MatchesScipyOnAnUnevenGrid) {
    const float xs[] = {10, 11.5f, 14, 14.5f, 19}, ys[] = {20, 23, 24, 28};
    const float G[4][5] = {{3, -1, 4, 1.5f, 9}, {2, 6, -5, 3.5f, 5}, {8, -9, 7, 9.25f, 3}, {2, -3, 8, 4, -6}};
    TeskData aoi(5, 4, 0, "uneven");
    float* x = aoi.allocateVariable(T::PixelCoordinate, "x", "");
    float* y = aoi.allocateVariable(T::PixelCoordinate, "y", "");
    float* sigma = aoi.allocateVariable(T::Correlation, "sigma", "");
    float* g = aoi.allocateVariable(T::Unknown, "g", "");
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) x[r * 5 + c] = xs[c], y[r * 5 + c] = ys[r], g[r * 5 + c] = G[r][c];
    struct Case {
        float x, y;
        double expected;
    };
    const Case whole[] = {{10.75f, 21.0f, 2.0},      {12.0f, 23.5f, -1.0},     {14.25f, 26.5f, 6.796875},
                          {18.0f, 20.5f, 6.888888889}, {11.0f, 27.0f, -1.833333333}, {16.0f, 23.9f, 6.85}};
    for (const Case& c : whole) {
        float value = 0;
        ASSERT_TRUE(aoi.lookupVar(c.x, c.y, "g", value)) << c.x << "," << c.y;
        EXPECT_NEAR(value, c.expected, 1e-5) << c.x << "," << c.y;
    }
    sigma[7] = -1;  // corner 11 of the cell x 11.5..14, y 20..23
    for (const Case& c : {Case{12.0f, 21.0f, 2.333333333}, Case{13.0f, 20.6f, 3.4}}) {
        float value = 0;
        ASSERT_TRUE(aoi.lookupVar(c.x, c.y, "g", value)) << c.x << "," << c.y;
        EXPECT_NEAR(value, c.expected, 1e-5) << c.x << "," << c.y;
    }
    float value = 0;
    EXPECT_FALSE(aoi.lookupVar(13.5f, 22.5f, "g", value));  // in the half without corner 11
}

TEST(AoiLookups, PositionsOutsideTheGridFailAndLeaveOutputs) {
    const auto aoi = sampleGrid();
    for (auto [x, y] : {std::pair{9.99f, 24.0f}, {13.0f, 19.99f}, {18.01f, 24.0f}, {13.0f, 29.01f}, {kNan, 24.0f}}) {
        float X = 7, Y = 7, Z = 7, value = 7;
        EXPECT_FALSE(aoi->lookupXYZ(x, y, X, Y, Z, CsDataSystemType::World3D));
        EXPECT_FALSE(aoi->lookupUVW(x, y, X, Y, Z));
        EXPECT_FALSE(aoi->lookupVar(x, y, 0, value));
        EXPECT_EQ(X, 7);
        EXPECT_EQ(Z, 7);
        EXPECT_EQ(value, 7);
        std::vector<float> values(2, 0.0f);
        EXPECT_FALSE(aoi->lookupVariables(x, y, {"f"}, values));
        EXPECT_EQ(values, std::vector<float>(2, 0.0f));
        EXPECT_FALSE(aoi->extractPoint(values, Vector2{{x, y}}));
        EXPECT_EQ(values, std::vector<float>(size_t(aoi->numVariables()), kInf));
    }
}

TEST(AoiLookups, InnerGridLinesBelongToTheCellBefore) {
    // An infinite value at column 3 (and at row 2) poisons every cell that
    // touches it, even with weight 0; positions on the lines x = 14 (column 2)
    // and y = 23 (row 1) stay finite only in the cell before the line.
    auto aoi = sampleGrid();
    float* f = aoi->data(size_t(aoi->varIndex("f")));
    f[3] = f[8] = std::numeric_limits<float>::infinity();
    float value;
    ASSERT_TRUE(aoi->lookupVar(14, 21.5f, "f", value));
    EXPECT_NEAR(value, affine(14, 21.5), 1e-4);
    auto rows = sampleGrid();
    float* g = rows->data(size_t(rows->varIndex("f")));
    g[10] = g[11] = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(rows->lookupVar(11, 23, "f", value));
    EXPECT_NEAR(value, affine(11, 23), 1e-4);
}

TEST(AoiLookups, OneInvalidCornerLeavesTheOppositeTriangleHalf) {
    // Cell x 12..14, y 20..23 loses corner 11 (point 7); the valid half is
    // fx + fy <= 1, where interpolation is linear and so exact for "f".
    for (float blanking : {-1.0f, kNan}) {  // a NaN correlation is invalid here
        auto aoi = sampleGrid();
        blank(*aoi, {7}, blanking);
        float value = 7;
        ASSERT_TRUE(aoi->lookupVar(12.5f, 20.75f, "f", value));  // fx = fy = 0.25
        EXPECT_NEAR(value, affine(12.5, 20.75), 1e-4);
        ASSERT_TRUE(aoi->lookupVar(13.0f, 21.5f, "f", value));  // on the diagonal
        EXPECT_NEAR(value, affine(13, 21.5), 1e-4);
        value = 7;
        EXPECT_FALSE(aoi->lookupVar(13.8f, 22.7f, "f", value));  // fx = fy = 0.9
        EXPECT_EQ(value, 7);
        // The invalid corner's value never enters, even when it is not finite.
        aoi->data(size_t(aoi->varIndex("f")))[7] = kInf;
        ASSERT_TRUE(aoi->lookupVar(12.5f, 20.75f, "f", value));
        EXPECT_NEAR(value, affine(12.5, 20.75), 1e-4);
    }
}

TEST(AoiLookups, IpolCoeffCases) {
    struct Case {
        float fx, fy;
        bool ok00, ok01, ok10, ok11;
        bool result;
        float w00, w01, w10, w11;
    } cases[] = {
        {0.25f, 0.5f, true, true, true, true, true, 0.375f, 0.125f, 0.375f, 0.125f},  // bilinear
        {0.25f, 0.5f, true, true, true, false, true, 0.25f, 0.25f, 0.5f, 0},           // 11 missing
        {0.5f, 0.5f, true, true, true, false, true, 0, 0.5f, 0.5f, 0},                 // its diagonal
        {0.75f, 0.5f, true, true, true, false, false, 0, 0, 0, 0},
        {0.75f, 0.5f, false, true, true, true, true, 0, 0.5f, 0.25f, 0.25f},  // 00 missing
        {0.75f, 0.25f, true, true, false, true, true, 0.25f, 0.5f, 0, 0.25f},  // 10 missing
        {0.25f, 0.75f, true, false, true, true, true, 0.25f, 0, 0.5f, 0.25f},  // 01 missing
        {0.25f, 0.25f, true, true, false, false, false, 0, 0, 0, 0},           // two missing
    };
    for (const auto& c : cases) {
        float w[4] = {9, 9, 9, 9};
        EXPECT_EQ(TeskData::ipol_coeff(w[0], w[1], w[2], w[3], c.fx, c.fy, c.ok00, c.ok01, c.ok10, c.ok11), c.result)
            << c.fx << "," << c.fy;
        const float expected[4] = {c.w00, c.w01, c.w10, c.w11};
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(w[k], c.result ? expected[k] : 9.0f) << k;
    }
}

TEST(AoiLookups, Preconditions) {
    const auto good = sampleGrid();
    auto untyped = sampleGrid();  // "x" is not a PixelCoordinate
    untyped->setVarAttributes(0, "x", "x [px]", T::Unknown);
    auto unblanked = sampleGrid();
    unblanked->setVarAttributes(2, "sigma", "Sigma", T::Unknown);
    const auto fromFile = test::withDataType(*good, 0);
    ASSERT_EQ(fromFile->dataType(), 0);
    for (const TeskData* aoi : {untyped.get(), unblanked.get(), fromFile.get()}) {
        float value;
        std::vector<float> values;
        std::vector<int> indexes;
        Vector average;
        int count = 5;
        EXPECT_FALSE(aoi->lookupVar(13, 24, 3, value));
        EXPECT_FALSE(aoi->lookupVariables(13, 24, {"f"}, values));
        EXPECT_FALSE(aoi->extractPoint(values, Vector2{{13, 24}}));
        EXPECT_FALSE(aoi->extractAllValidIndexes(indexes));
        EXPECT_FALSE(aoi->lookupVariableAverage(13, 24, 5, {"f"}, average));
        EXPECT_FALSE(aoi->lookupVariableAverage(10, 20, 18, 29, {"f"}, average));
        EXPECT_EQ(aoi->triangulation(count, 1), nullptr);
        EXPECT_EQ(count, 0);
    }
    std::vector<int> indexes;
    EXPECT_TRUE(good->extractAllValidIndexes(indexes));
    EXPECT_EQ(indexes.size(), 20u);
}

TEST(AoiLookups, PlanarXyzReadsCalibratedCoordinatesOfAnyType) {
    auto aoi = sampleGrid();
    aoi->setVarAttributes(0, "x", "x [px]", T::Unknown);  // 2-D lookups take "x", "y" of any type
    addField(*aoi, T::Unknown, "x_c", [](double x, double) { return 0.1 * x; });
    float X = 0, Y = 0, Z = 7;
    EXPECT_FALSE(aoi->lookupXYZ(13, 24.5f, X, Y, Z, CsDataSystemType::World3D));
    EXPECT_FALSE(aoi->lookupXYZ(13, 24.5f, X, Y, Z, CsDataSystemType::Image2D));  // no "y_c" yet
    EXPECT_EQ(Z, 7);
    addField(*aoi, T::Unknown, "y_c", [](double, double y) { return 0.1 * y; });
    ASSERT_TRUE(aoi->lookupXYZ(13, 24.5f, X, Y, Z, CsDataSystemType::Image2D));
    EXPECT_NEAR(X, 1.3, 1e-5);
    EXPECT_NEAR(Y, 2.45, 1e-5);
    EXPECT_EQ(Z, 0);
}

TEST(AoiLookups, LookupVariablesFollowsTheNamesAndStopsAtAMissingOne) {
    const auto aoi = sampleGrid();
    std::vector<float> values;
    ASSERT_TRUE(aoi->lookupVariables(13, 24.5f, {"f", "y [px]", "X"}, values));  // name or description
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(values[0], affine(13, 24.5), 1e-4);
    EXPECT_NEAR(values[1], 24.5, 1e-5);
    EXPECT_NEAR(values[2], 7.5, 1e-5);
    EXPECT_FALSE(aoi->lookupVariables(13, 24.5f, {"Z", "missing", "f"}, values));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(values[0], 13 - 24.5, 1e-5);  // filled before the miss
    float value;
    EXPECT_FALSE(aoi->lookupVar(13, 24.5f, "y [px]", value));  // by name only
    EXPECT_FALSE(aoi->lookupVar(13, 24.5f, aoi->numVariables(), value));
    EXPECT_FALSE(aoi->lookupVar(13, 24.5f, -1, value));
}

TEST(AoiLookups, ValidIndexesCountANanCorrelationAsValid) {
    auto aoi = sampleGrid();
    blank(*aoi, {0, 7, 19});
    blank(*aoi, {3}, kNan);
    std::vector<int> indexes = {99};
    ASSERT_TRUE(aoi->extractAllValidIndexes(indexes));
    std::vector<int> expected;
    for (int p = 0; p < 20; ++p)
        if (p != 0 && p != 7 && p != 19) expected.push_back(p);
    EXPECT_EQ(indexes, expected);

    auto empty = makeImageGridAoi(0, 5);
    EXPECT_TRUE(empty->extractAllValidIndexes(indexes));
    EXPECT_TRUE(indexes.empty());
}

TEST(AoiLookups, AveragesOverACircle) {
    auto aoi = sampleGrid();
    Vector mean;
    // Radius 3.5 around (14, 26) holds it and its four neighbours; an affine
    // field averages to its centre value over the symmetric set.
    ASSERT_TRUE(aoi->lookupVariableAverage(14, 26, 3.5f, {"f", "x"}, mean));
    ASSERT_EQ(mean.size(), 2u);
    EXPECT_NEAR(mean[0], affine(14, 26), 1e-9);
    EXPECT_NEAR(mean[1], 14, 1e-9);
    // Without (16, 26): the mean of f at (14, 26), (12, 26), (14, 23), (14, 29),
    // i.e. (-49 - 53 - 40 - 58) / 4. A NaN correlation stays valid.
    blank(*aoi, {13});
    blank(*aoi, {12}, kNan);
    ASSERT_TRUE(aoi->lookupVariableAverage(14, 26, 3.5f, {"f"}, mean));
    EXPECT_NEAR(mean[0], -50, 1e-9);
    // The circle is open: radius 3 leaves out (14, 23) and (14, 29).
    ASSERT_TRUE(aoi->lookupVariableAverage(14, 26, 3.0f, {"f"}, mean));
    EXPECT_NEAR(mean[0], (-49 - 53) / 2.0, 1e-9);

    EXPECT_FALSE(aoi->lookupVariableAverage(14, 26, 0.0f, {"f"}, mean));      // counts nothing
    EXPECT_FALSE(aoi->lookupVariableAverage(9.5f, 26, 5.0f, {"f"}, mean));    // left of x[0]
    EXPECT_FALSE(aoi->lookupVariableAverage(14, 29.5f, 5.0f, {"f"}, mean));   // below the last point
    EXPECT_FALSE(aoi->lookupVariableAverage(14, 26, 5.0f, {"f", "g"}, mean));  // missing name
}

TEST(AoiLookups, AveragesOverARectangle) {
    auto aoi = sampleGrid();
    Vector mean;
    // The closed rectangle [12, 14] x [23, 26] holds four points around (13, 24.5).
    ASSERT_TRUE(aoi->lookupVariableAverage(12, 23, 14, 26, {"f", "W"}, mean));
    EXPECT_NEAR(mean[0], affine(13, 24.5), 1e-9);
    EXPECT_NEAR(mean[1], 0.01 * 13 * 24.5, 1e-6);  // bilinear: the mean of the corners is the centre value
    blank(*aoi, {6});  // (12, 23)
    ASSERT_TRUE(aoi->lookupVariableAverage(12, 23, 14, 26, {"f"}, mean));
    EXPECT_NEAR(mean[0], (affine(14, 23) + affine(12, 26) + affine(14, 26)) / 3, 1e-9);
    EXPECT_FALSE(aoi->lookupVariableAverage(12.5f, 23.5f, 13.5f, 25.5f, {"f"}, mean));  // between points
    EXPECT_FALSE(aoi->lookupVariableAverage(10, 20, 18, 29, {"nope"}, mean));
}

// Grids without a cell: rows but no columns (the values arrays are then
// null), a single row or column, a single point. No position query may read a
// value; each one refuses. Returns what went wrong, one line per failure.
std::string queriesOnGridsWithoutCells() {
    const std::pair<int, int> shapes[] = {{0, 0}, {0, 5}, {5, 0}, {2, 0}, {0, 2}, {1, 5}, {5, 1}, {1, 1}, {2, 1}};
    const std::pair<float, float> positions[] = {{0, 0}, {0.5f, 0.5f}, {1, 2}, {kNan, 0}, {kInf, -kInf}};
    std::string problems;
    for (auto [rows, columns] : shapes) {
        auto check = [&, rows = rows, columns = columns](bool ok, const char* what) {
            if (!ok)
                problems += std::string(what) + " on " + std::to_string(rows) + " x " + std::to_string(columns) + "\n";
        };
        auto aoi = makeImageGridAoi(rows, columns);
        for (const char* name : {"X", "Y", "Z", "x_c", "y_c"}) addField(*aoi, T::GlobalCoordinate, name, affine);
        for (const char* name : {"U", "V", "W"}) addField(*aoi, T::GlobalDisplacement, name, affine);
        for (const char* name : {"u", "v"}) addField(*aoi, T::PixelDisplacement, name, affine);
        for (auto [x, y] : positions) {
            float a, b, c;
            std::vector<float> values;
            check(!aoi->lookupXYZ(x, y, a, b, c, CsDataSystemType::World3D), "lookupXYZ");
            check(!aoi->lookupXYZ(x, y, a, b, c, CsDataSystemType::Image2D), "2-D lookupXYZ");
            check(!aoi->lookupUVW(x, y, a, b, c), "lookupUVW");
            check(!aoi->lookupVar(x, y, 0, a), "lookupVar");
            check(!aoi->lookupVar(x, y, "U", a), "lookupVar by name");
            check(!aoi->lookupVariables(x, y, {"x", "U"}, values), "lookupVariables");
            check(!aoi->extractPoint(values, Vector2{{x, y}}), "extractPoint");
            check(!aoi->deformedToReference(Vector2{{x, y}}), "deformedToReference");
            for (bool deformed : {false, true})
                for (bool useTree : {false, true})
                    check(aoi->extractGlobalPoint(Vector2{{x, y}}, deformed, useTree).first == -1,
                          "extractGlobalPoint");
            // A row or a column of points may hold a neighbourhood; an empty grid cannot.
            Vector mean;
            const bool round = aoi->lookupVariableAverage(x, y, 2.0f, {"U"}, mean);
            const bool box = aoi->lookupVariableAverage(x - 1, y - 1, x + 1, y + 1, {"U"}, mean);
            check(aoi->matrixSize() > 0 || (!round && !box), "lookupVariableAverage");
        }
        int count = 7;
        check(std::unique_ptr<int[]>(aoi->triangulation(count, 1)) == nullptr && count == 0, "triangulation");
        std::vector<int> indexes;
        check(aoi->extractAllValidIndexes(indexes) && int(indexes.size()) == aoi->matrixSize(),
              "extractAllValidIndexes");
    }
    return problems;
}

// In a child process, so that a read through a null array is a failed test
// rather than a dead test run.
TEST(AoiLookups, GridsWithoutCellsRefuseEveryPositionQuery) {
    EXPECT_EXIT(
        {
            const std::string problems = queriesOnGridsWithoutCells();
            std::fputs(problems.c_str(), stderr);
            std::exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The triangles of a triangulation as a flat list, or {} for null.
std::vector<int> triangles(const TeskData& aoi, int step, int& count) {
    std::unique_ptr<int[]> t(aoi.triangulation(count, step));
    return t ? std::vector<int>(t.get(), t.get() + 3 * count) : std::vector<int>{};
}

TEST(AoiTriangulation, SteppedSubGridKeepsItsCounts) {
    const auto aoi = makeImageGridAoi(5, 5);
    int count = -1;
    EXPECT_EQ(triangles(*aoi, 1, count).size(), 96u);
    EXPECT_EQ(count, 32);
    // Step 2: 5 / 2 = 2 sub-grid points per side, one cell; rows and columns 3
    // and 4 stay uncovered.
    EXPECT_EQ(triangles(*aoi, 2, count), (std::vector<int>{0, 2, 10, 2, 12, 10}));
    EXPECT_EQ(count, 2);
    const auto wide = makeImageGridAoi(4, 7);  // step 3: 2 x 1 sub-grid points, no cell
    EXPECT_TRUE(triangles(*wide, 3, count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(triangles(*makeImageGridAoi(7, 7), 3, count), (std::vector<int>{0, 3, 21, 3, 24, 21}));
}

TEST(AoiTriangulation, StepBelowOneGivesNothing) {
    const auto aoi = makeImageGridAoi(5, 5);
    for (int step : {0, -1, -5}) {
        int count = 3;
        EXPECT_TRUE(triangles(*aoi, step, count).empty()) << step;
        EXPECT_EQ(count, 0);
    }
}

TEST(AoiTriangulation, InvalidCornersPickTheRemainingTriangle) {
    struct Case {
        std::vector<int> blanked;
        std::vector<int> expected;
    } cases[] = {
        {{}, {0, 1, 2, 1, 3, 2}}, {{0}, {3, 2, 1}}, {{1}, {3, 2, 0}},
        {{2}, {0, 1, 3}},         {{3}, {0, 1, 2}}, {{0, 3}, {}},
        {{1, 2}, {}},             {{0, 1}, {}},     {{0, 1, 2, 3}, {}},
    };
    for (const auto& c : cases) {
        auto aoi = makeImageGridAoi(2, 2);
        blank(*aoi, c.blanked);
        int count = -1;
        EXPECT_EQ(triangles(*aoi, 1, count), c.expected) << testing::PrintToString(c.blanked);
        EXPECT_EQ(count, int(c.expected.size() / 3));
    }
    // A NaN correlation counts as invalid here.
    auto aoi = makeImageGridAoi(2, 2);
    blank(*aoi, {3}, kNan);
    int count;
    EXPECT_EQ(triangles(*aoi, 1, count), (std::vector<int>{0, 1, 2}));
}

TEST(DeformedToReference, InvertsAnAffineDisplacement) {
    auto aoi = makeImageGridAoi(4, 5, 10, 2, 20, 3);
    auto u = [](double x, double y) { return 0.5 + 0.1 * x - 0.05 * y; };
    auto v = [](double x, double y) { return -0.3 + 0.02 * x + 0.04 * y; };
    addField(*aoi, T::PixelDisplacement, "u", u);
    addField(*aoi, T::PixelDisplacement, "v", v);
    // A grid point and two inner points: the map is
    // affine, so its linear interpolation is exact.
    for (auto [x, y] : {std::pair{14.0, 26.0}, {13.3, 24.1}, {17.0, 28.5}}) {
        const auto back = aoi->deformedToReference(Vector2{{x + u(x, y), y + v(x, y)}});
        ASSERT_TRUE(back.has_value()) << x << "," << y;
        EXPECT_NEAR((*back)[0], x, 1e-4);
        EXPECT_NEAR((*back)[1], y, 1e-4);
    }
    EXPECT_FALSE(aoi->deformedToReference(Vector2{{9.0, 24.0}}).has_value());
    blank(*aoi, {13});  // (16, 26) and the cells beside it lose it
    EXPECT_TRUE(aoi->deformedToReference(Vector2{{14 + u(14, 26), 26 + v(14, 26)}}).has_value());

    auto noDisplacement = makeImageGridAoi(4, 5, 10, 2, 20, 3);
    EXPECT_FALSE(noDisplacement->deformedToReference(Vector2{{14.0, 26.0}}).has_value());
    EXPECT_FALSE(TeskData().deformedToReference(Vector2{{0.0, 0.0}}).has_value());
}

}  // namespace
}  // namespace kelpa
