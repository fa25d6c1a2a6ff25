#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math/BandedCholesky.h"

namespace kelpa {
namespace {

// The 7 x 7 matrix of half bandwidth 2 with diagonal 3 + i / 2 and entries
// 1 / (1 + i + j) within the band, times `scale`.
void fill_band(BandedCholesky& a, double scale) {
    ASSERT_TRUE(a.reset(7, 2));
    for (int i = 0; i < 7; ++i)
        for (int j = std::max(0, i - 2); j <= i; ++j) a.at(i, j) = scale * (i == j ? 3 + 0.5 * i : 1.0 / (1 + i + j));
}

TEST(BandedCholesky, SolvesLikeNumpy) {
    // numpy.linalg.solve of the dense matrix of fill_band(1) and b = sin(1 .. 7).
    const double expected[7] = {0.23980667700260697, 0.23437046128303765, 0.014597169475670095, -0.17275909267585488,
                                -0.1890256343625937, -0.04558795026428715, 0.11299495719209397};
    // The singularity test is relative: a tiny but regular matrix passes.
    for (double scale : {1.0, 1e-200, 1e200}) {
        BandedCholesky a;
        fill_band(a, scale);
        ASSERT_TRUE(a.factorize(1e-12)) << scale;
        std::vector<double> x(7);
        for (int i = 0; i < 7; ++i) x[size_t(i)] = std::sin(i + 1.0);
        a.solve(x.data());
        for (int i = 0; i < 7; ++i) EXPECT_NEAR(x[size_t(i)] * scale, expected[i], 1e-14) << scale << " " << i;
    }
}

TEST(BandedCholesky, RefusesSingularAndUnholdableSystems) {
    struct Case {
        const char* name;
        double a00, a10, a11;
        bool regular;
    } cases[] = {
        {"regular", 1.0, 1.0, 1.0 + 1e-9, true},
        {"pivot below the relative tolerance", 1.0, 1.0, 1.0 + 1e-14, false},
        {"exactly singular", 2.0, 2.0, 2.0, false},
        {"indefinite", 1.0, 2.0, 1.0, false},
        {"zero matrix", 0.0, 0.0, 0.0, false},
        {"NaN entry", 1.0, NAN, 1.0, false},
        {"infinite entry", INFINITY, 0.0, 1.0, false},
    };
    for (const Case& c : cases) {
        BandedCholesky a;
        ASSERT_TRUE(a.reset(2, 5));
        EXPECT_EQ(a.halfBandwidth(), 1);  // a band wider than the matrix is the dense case
        a.at(0, 0) = c.a00;
        a.at(1, 0) = c.a10;
        a.at(1, 1) = c.a11;
        EXPECT_EQ(a.factorize(1e-12), c.regular) << c.name;
    }
    BandedCholesky huge;
    EXPECT_FALSE(huge.reset(1 << 20, 1 << 10));
    EXPECT_EQ(huge.size(), 0);
    EXPECT_FALSE(huge.reset(0, 0));
}

}  // namespace
}  // namespace kelpa
