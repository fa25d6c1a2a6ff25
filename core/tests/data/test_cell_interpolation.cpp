#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "data/TeskDataCellInterpolation.h"

namespace kelpa {
namespace {

using T = TeskDataVariableType;

TEST(PointInTriangle, WeightsRebuildThePointAndTellInsideFromOutside) {
    // A = (1, 0), B = (5, 2), C = (2, 6), a triangle in general position.
    const float ax = 1, ay = 0, bx = 5, by = 2, cx = 2, cy = 6;
    struct Case {
        float px, py;
        bool inside;
    } cases[] = {
        {2.5f, 2.5f, true},  // interior
        {3.0f, 1.0f, true},  // on edge AB
        {1.0f, 0.0f, true},  // corner A
        {5.0f, 2.0f, true},  // corner B
        {0.0f, 0.0f, false}, {6.0f, 6.0f, false}, {3.0f, 0.5f, false},
    };
    for (const auto& c : cases) {
        float l1 = 0, l2 = 0, l3 = 0;
        EXPECT_EQ(pointInTriangle(l1, l2, l3, c.px, c.py, ax, ay, bx, by, cx, cy), c.inside) << c.px << "," << c.py;
        EXPECT_NEAR(l1 + l2 + l3, 1.0f, 1e-6f);
        EXPECT_NEAR(l1 * ax + l2 * bx + l3 * cx, c.px, 1e-5f);
        EXPECT_NEAR(l1 * ay + l2 * by + l3 * cy, c.py, 1e-5f);
    }
}

TEST(PointInTriangle, MarginOfOneInAHundredMillion) {
    // With A = (1, 0), B = (0, 1), C = (0, 0) the weights are (px, py, 1 - px - py).
    float l1, l2, l3;
    EXPECT_TRUE(pointInTriangle(l1, l2, l3, -1e-9f, 0.5f, 1, 0, 0, 1, 0, 0));
    EXPECT_FLOAT_EQ(l1, -1e-9f);
    EXPECT_FALSE(pointInTriangle(l1, l2, l3, -1e-7f, 0.5f, 1, 0, 0, 1, 0, 0));
    EXPECT_FLOAT_EQ(l1, -1e-7f);  // weights are stored for an outside point too
}

TEST(PointInTriangle, DegenerateTriangleWritesNoWeights) {
    float l1 = 7, l2 = 8, l3 = 9;
    EXPECT_FALSE(pointInTriangle(l1, l2, l3, 1, 1, 0, 0, 1, 1, 2, 2));  // collinear
    EXPECT_FALSE(pointInTriangle(l1, l2, l3, 0, 0, 3, 3, 3, 3, 3, 3));  // one point
    EXPECT_EQ(l1, 7);
    EXPECT_EQ(l2, 8);
    EXPECT_EQ(l3, 9);
}

// One 2 x 2 cell whose corners 00, 01, 10, 11 sit at irregular world positions,
// with displacements, a correlation, and fields that tests fill.
struct Cell {
    TeskData aoi{2, 2, 0, "cell"};
    float *X, *Y, *U, *V, *sigma;

    Cell(std::vector<float> xs, std::vector<float> ys, std::vector<float> us = {0, 0, 0, 0},
         std::vector<float> vs = {0, 0, 0, 0}) {
        X = aoi.allocateVariable(T::GlobalCoordinate, "X", "");
        Y = aoi.allocateVariable(T::GlobalCoordinate, "Y", "");
        U = aoi.allocateVariable(T::GlobalDisplacement, "U", "");
        V = aoi.allocateVariable(T::GlobalDisplacement, "V", "");
        sigma = aoi.allocateVariable(T::Correlation, "sigma", "");
        for (int p = 0; p < 4; ++p) X[p] = xs[p], Y[p] = ys[p], U[p] = us[p], V[p] = vs[p], sigma[p] = 0.01f;
    }
    // A variable with the given value per corner; returns its index.
    int field(std::vector<float> corner) {
        const int k = aoi.addVariable(T::Unknown, "f", "");
        std::copy(corner.begin(), corner.end(), aoi.data(size_t(k)));
        return k;
    }
    bool at(std::vector<float>& out, bool deformed, float px, float py) const {
        return interpolateInCell(out, deformed, 0, 1, 2, 3, sigma, X, Y, U, V, aoi, px, py);
    }
};

double affine(double x, double y) { return 2.0 * x - 3.0 * y + 5.0; }

TEST(InterpolateInCell, ReproducesAffineFieldsOnAnIrregularCell) {
    Cell cell({0, 4, 1, 5}, {0, 1, 3, 5});
    const int f = cell.field({float(affine(0, 0)), float(affine(4, 1)), float(affine(1, 3)), float(affine(5, 5))});
    for (auto [px, py] : {std::pair{1.0f, 1.0f}, {3.0f, 2.0f}, {4.0f, 4.0f}, {2.5f, 2.5f}, {0.0f, 0.0f}}) {
        std::vector<float> out;
        ASSERT_TRUE(cell.at(out, false, px, py)) << px << "," << py;
        ASSERT_EQ(out.size(), size_t(cell.aoi.numVariables()));
        EXPECT_NEAR(out[size_t(f)], affine(px, py), 1e-4);
        EXPECT_NEAR(out[0], px, 1e-5);  // the coordinates interpolate to the position itself
        EXPECT_NEAR(out[1], py, 1e-5);
    }
}

// Corner values that no affine field fits tell which triangle interpolated.
// Expected values computed offline with scipy: the first triangle of the order
// (a, b, c), (a, b, d), (a, d, c), (b, d, c) with valid corners that
// scipy.spatial.Delaunay(triangle).find_simplex(p) places p in, then
// scipy.interpolate.griddata(triangle, values, p, method="linear").
TEST(InterpolateInCell, MatchesScipyPerTriangle) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float px, py;
        float allValid;     // NaN: no triangle holds the point
        float withoutA;     // the same with corner a blanked
    } cases[] = {
        {1.0f, 1.0f, 0.727272727f, nan},     // (a, b, c); outside (b, d, c)
        {4.0f, 3.0f, 5.2f, 4.428571429f},    // (a, b, d)
        {3.0f, 2.0f, 4.0f, 2.071428571f},    // (a, b, d)
        {4.5f, 4.0f, 6.1f, 5.714285714f},    // (a, b, d)
        {2.0f, 3.5f, 0.25f, 0.25f},          // (a, d, c)
    };
    for (bool blankA : {false, true}) {
        Cell cell({0, 4, 1, 5}, {0, 1, 3, 5});
        const int f = cell.field({1, 4, -2, 7});
        if (blankA) cell.sigma[0] = -1;
        for (const auto& c : cases) {
            const float expected = blankA ? c.withoutA : c.allValid;
            std::vector<float> out;
            ASSERT_EQ(cell.at(out, false, c.px, c.py), !std::isnan(expected)) << c.px << "," << c.py;
            if (!std::isnan(expected)) EXPECT_NEAR(out[size_t(f)], expected, 1e-5) << c.px << "," << c.py;
        }
    }
}

TEST(InterpolateInCell, DeformedStateLocatesByDisplacedCorners) {
    // Reference unit square; every corner moves by (10, 20) plus a shear.
    Cell cell({0, 1, 0, 1}, {0, 0, 1, 1}, {10, 10, 10.5f, 10.5f}, {20, 20, 20, 20});
    const int f = cell.field({1, 2, 3, 4});
    std::vector<float> out;
    EXPECT_FALSE(cell.at(out, false, 10.2f, 20.2f));  // far outside the reference cell
    ASSERT_TRUE(cell.at(out, true, 10.3f, 20.2f));
    // Deformed corners (10, 20), (11, 20), (10.5, 21), (11.5, 21): this position
    // has reference coordinates (0.2, 0.2), which the weights carry back.
    EXPECT_NEAR(out[0], 0.2f, 1e-5);
    EXPECT_NEAR(out[1], 0.2f, 1e-5);
    EXPECT_NEAR(out[size_t(f)], 1 + 0.2f * 1 + 0.2f * 2, 1e-5);  // affine on corners 00, 01, 10
}

TEST(InterpolateInCell, TrianglesAreTriedInFixedOrder) {
    // Bilinear corner values 0, 0, 0, 1 on the unit square tell which triangle
    // interpolated: (a, b, c) gives 0 anywhere, (a, b, d) gives l(d) = y.
    Cell cell({0, 1, 0, 1}, {0, 0, 1, 1});
    const int f = cell.field({0, 0, 0, 1});
    std::vector<float> out;
    ASSERT_TRUE(cell.at(out, false, 0.25f, 0.25f));  // in (a, b, c) and on the edge of (a, b, d)
    EXPECT_FLOAT_EQ(out[size_t(f)], 0.0f);
    ASSERT_TRUE(cell.at(out, false, 0.75f, 0.5f));  // beyond (a, b, c), inside (a, b, d)
    EXPECT_FLOAT_EQ(out[size_t(f)], 0.5f);
    ASSERT_TRUE(cell.at(out, false, 0.25f, 0.8f));  // only (a, d, c), where l(d) = x
    EXPECT_FLOAT_EQ(out[size_t(f)], 0.25f);
}

TEST(InterpolateInCell, InvalidCornersLimitTheTriangles) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float blanked : {-1.0f, nan}) {  // NaN does not count as valid here
        Cell cell({0, 1, 0, 1}, {0, 0, 1, 1});
        cell.field({1, 2, 3, 4});
        cell.sigma[0] = blanked;  // corner 00 out: only (b, d, c) remains
        std::vector<float> out = {42};
        EXPECT_FALSE(cell.at(out, false, 0.2f, 0.2f));
        EXPECT_EQ(out, std::vector<float>{42});  // untouched on failure
        ASSERT_TRUE(cell.at(out, false, 0.8f, 0.8f));
        EXPECT_NEAR(out[5], 1 + 0.8f + 2 * 0.8f, 1e-5);  // affine through corners 01, 10, 11
        cell.sigma[3] = blanked;                         // two corners out: nothing interpolates
        EXPECT_FALSE(cell.at(out, false, 0.5f, 0.5f));
    }
}

TEST(InterpolateInCell, OutsideTheValidCornersBoxFails) {
    Cell cell({0, 1, 0, 1}, {0, 0, 1, 1});
    std::vector<float> out;
    for (auto [px, py] : {std::pair{-0.01f, 0.5f}, {0.5f, -0.01f}, {1.01f, 0.5f}, {0.5f, 1.01f}})
        EXPECT_FALSE(cell.at(out, false, px, py));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(cell.at(out, false, 1.0f, 1.0f));  // the box is closed
}

}  // namespace
}  // namespace kelpa
