/*
 * Tests InterpArray2, which is given a 2-D array of samples and a spline degree through setArray.
 * It then returns interpolated values, and optionally x and y derivatives, at fractional
 * positions. The checks compare against fixed reference tables and confirm that the spline passes
 * through the samples. They also confirm that derivatives agree with central differences and test
 * short lines, unsupported degrees, empty arrays, NaN and far-off positions. The object is reused
 * across degrees, so each setArray call must fully replace the previous state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "math/InterpolationArray.h"

namespace kelpa {
namespace {

// A smooth function that is not polynomial, so each degree gives a different value between
// samples. For example, s[2][3] = cos(1.8) + 2.7 - 1.2 = 1.2727979..., the first table entry.
Array2<double> samples5x7() {
    Array2<double> s(5, 7);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 7; ++j) s[i][j] = std::cos(0.9 * i) + 0.3 * j * j - 0.2 * i * j;
    return s;
}

// Computed offline with scipy.ndimage.map_coordinates(s, [[x], [y]], order=d,
// mode='mirror') (which prefilters with spline_filter in the same mode) on the
// array of samples5x7().
struct MapCase {
    // Spline degree, from 0 to 5.
    int degree;
    // x indexes the first dimension (rows 0 to 4) and y the second (columns 0 to 6).
    double x, y, value;
};
// Each degree is tried at the same seven positions: interior points, corners and points outside on
// both sides. Degree 0 returns the nearest sample after mirroring. (1.3, 4.6) gives s[1][5] =
// 7.1216..., (-0.7, 2.2) mirrors to (0.7, 2.2) and gives s[1][2]. (4.9, 7.8) mirrors to (3.1, 4.2)
// and gives s[3][4] = 1.4959..., as does (-3.4, -8.1), which folds to (3.4, 3.9).
const MapCase kMapCoordinates[] = {
    {0, 2.0, 3.0, 1.2727979053069123},  {0, 1.3, 4.6, 7.121609968270665},  {0, 0.0, 0.0, 1.0},
    {0, 4.0, 6.0, 5.1032415836658505}, {0, -0.7, 2.2, 1.4216099682706642}, {0, 4.9, 7.8, 1.495927857982938},
    {0, -3.4, -8.1, 1.495927857982938}, {1, 2.0, 3.0, 1.2727979053069123}, {1, 1.3, 4.6, 5.590966349381537},
    {1, 0.0, 0.0, 1.0},                 {1, 4.0, 6.0, 5.1032415836658505}, {1, -0.7, 2.2, 1.9271269777894653},
    {1, 4.9, 7.8, 1.8326592305512301}, {1, -3.4, -8.1, 1.0368533482561044}, {2, 2.0, 3.0, 1.272797905306912},
    {2, 1.3, 4.6, 5.419168616996141},  {2, 0.0, 0.0, 0.9999999999999999}, {2, 4.0, 6.0, 5.10324158366585},
    {2, -0.7, 2.2, 1.9776008981794317}, {2, 4.9, 7.8, 1.71902885731995},  {2, -3.4, -8.1, 0.8834494791024706},
    {3, 2.0, 3.0, 1.272797905306913},  {3, 1.3, 4.6, 5.346703987164887},  {3, 0.0, 0.0, 1.0},
    {3, 4.0, 6.0, 5.103241583665851},  {3, -0.7, 2.2, 1.9924589244263748}, {3, 4.9, 7.8, 1.6823220673398334},
    {3, -3.4, -8.1, 0.8795705908335777}, {4, 2.0, 3.0, 1.2727979053069127}, {4, 1.3, 4.6, 5.274590253234072},
    {4, 0.0, 0.0, 1.0000000000000004}, {4, 4.0, 6.0, 5.103241583665852},  {4, -0.7, 2.2, 1.9902754437263448},
    {4, 4.9, 7.8, 1.6587456630082043}, {4, -3.4, -8.1, 0.884040039207724}, {5, 2.0, 3.0, 1.2727979053069134},
    {5, 1.3, 4.6, 5.243155063899286},  {5, 0.0, 0.0, 0.9999999999999998}, {5, 4.0, 6.0, 5.1032415836658505},
    {5, -0.7, 2.2, 1.9853803276356168}, {5, 4.9, 7.8, 1.6413727995391676}, {5, -3.4, -8.1, 0.8872313637928944},
};

TEST(InterpArray2, MatchesMapCoordinatesInMirrorMode) {
    const Array2<double> s = samples5x7();
    InterpArray2<double> a;
    for (const MapCase& c : kMapCoordinates) {
        // Changing the degree re-runs setArray on the same object, which the table order relies
        // on.
        a.setArray(s, c.degree);
        EXPECT_NEAR(a.interpolate(c.x, c.y), c.value, 1e-12) << "degree " << c.degree << " at " << c.x << ", " << c.y;
    }
}

// Degrees 0 and 1 use the samples directly as coefficients. Higher degrees prefilter them, yet the
// spline must still pass through every sample at integer positions.
TEST(InterpArray2, PassesThroughSamplesAndKeepsThemBelowDegreeTwo) {
    const Array2<double> s = samples5x7();
    InterpArray2<double> a;
    for (int d = 0; d <= 5; ++d) {
        a.setArray(s, d);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 7; ++j) EXPECT_NEAR(a.interpolate(i, j), s[i][j], 1e-12) << d;
        if (d < 2)
            for (int i = 0; i < 5; ++i)
                for (int j = 0; j < 7; ++j) EXPECT_EQ(a.coefficients()[i][j], s[i][j]);
    }
}

// Degree 0 is left out because a piecewise-constant result has no useful derivative.
TEST(InterpArray2, DerivativesMatchDifferences) {
    const Array2<double> s = samples5x7();
    InterpArray2<double> a;
    const double h = 1e-6;
    for (int d = 1; d <= 5; ++d) {
        a.setArray(s, d);
        // All positions are non-integer, so for degree 1 the central difference never straddles a
        // knot where the slope jumps.
        for (auto [x, y] : {std::pair{1.3, 4.6}, std::pair{2.71, 1.18}, std::pair{3.4, 5.55}}) {
            double dx = 0, dy = 0;
            const double v = a.interpolate(dx, dy, x, y);
            // The overload with derivative outputs must return the same value as the plain one.
            EXPECT_NEAR(v, a.interpolate(x, y), 1e-14);
            EXPECT_NEAR(dx, (a.interpolate(x + h, y) - a.interpolate(x - h, y)) / (2 * h), 1e-6) << d;
            EXPECT_NEAR(dy, (a.interpolate(x, y + h) - a.interpolate(x, y - h)) / (2 * h), 1e-6) << d;
        }
    }
}

// A single row checks that mirroring along a one-sample dimension does not disturb the result
// along the other.
TEST(InterpArray2, SingleRowAndTwoSampleLines) {
    // Computed offline with scipy.ndimage.map_coordinates(..., order=3, mode='mirror').
    Array2<double> row(1, 6);
    const double values[6] = {1.0, 4.0, -2.0, 0.5, 3.0, 3.5};
    for (int j = 0; j < 6; ++j) row[0][j] = values[j];
    InterpArray2<double> a;
    a.setArray(row, 3);
    EXPECT_NEAR(a.interpolate(0.0, 2.4), -2.013626794258374, 1e-12);
    EXPECT_NEAR(a.interpolate(0.3, 4.5), 3.3971291866028714, 1e-12);

    // Lines of two samples take the exact start value of the recursion.
    Array2<double> square(2, 2);
    square[0][0] = 1.0;
    square[0][1] = 2.0;
    square[1][0] = 5.0;
    square[1][1] = -1.0;
    a.setArray(square, 3);
    // At the centre the result equals the mean of the four samples: (1 + 2 + 5 - 1) / 4 = 1.75.
    EXPECT_NEAR(a.interpolate(0.5, 0.5), 1.7500000000000002, 1e-12);
    EXPECT_NEAR(a.interpolate(0.25, 0.9), 1.5338749999999994, 1e-12);
}

TEST(InterpArray2, DegenerateInputs) {
    InterpArray2<double> a;
    double dx = 1, dy = 1;
    EXPECT_EQ(a.interpolate(dx, dy, 0.5, 0.5), 0.0);  // never filled
    EXPECT_EQ(dx, 0.0);
    // Degree 6 is above the supported range, and interpolation then returns 0 even at a sample.
    a.setArray(samples5x7(), 6);
    EXPECT_EQ(a.interpolate(1, 1), 0.0);
    a.setArray(samples5x7(), 3);
    // NaN positions are passed through to the result rather than clamped.
    EXPECT_TRUE(std::isnan(a.interpolate(NAN, 1)));
    // Far positions fold back into the array instead of overflowing the taps.
    EXPECT_NEAR(a.interpolate(8e15 + 2, 3), a.interpolate(2, 3), 1e-9);
    EXPECT_TRUE(std::isfinite(a.interpolate(-1e300, 1e300)));
    // An empty array behaves like one never filled.
    a.setArray(Array2<double>(), 3);
    EXPECT_EQ(a.interpolate(0, 0), 0.0);
}

}  // namespace
}  // namespace kelpa
