/*
 * Checks homographyEstimation, which fits a 3 x 3 projective matrix to pairs of 2-D points and
 * writes it into its first argument. Exact mappings are built by pushing points through a known
 * matrix, then the estimate is compared with it element by element. A noisy least-squares fit is
 * compared with a reference solution. Degenerate inputs must return false, leave the output matrix
 * as it was and log a warning naming the reason. All expected matrices have element 8 equal to 1,
 * so the estimate is expected in that scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "math/Homography.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using Pairs = std::vector<std::pair<Vector2, Vector2>>;

// Maps p through h in homogeneous coordinates: row 2 gives the scale w, and rows 0 and 1 are
// divided by it. For h = {2,0,1, 0,2,2, 0,0,1} and p = (1, 1), w is 1 and the result is (3, 4). A
// point where w is zero would give infinities, so the tests pick points off that line, such as x
// != 0 for originToInfinity.
Vector2 apply(const Matrix3x3& h, const Vector2& p) {
    const double w = h(2, 0) * p[0] + h(2, 1) * p[1] + h(2, 2);
    return {(h(0, 0) * p[0] + h(0, 1) * p[1] + h(0, 2)) / w,
            (h(1, 0) * p[0] + h(1, 1) * p[1] + h(1, 2)) / w};
}

// The first element of each pair is the source point and the second its image, the order
// homographyEstimation maps from and to.
Pairs mapped(const Matrix3x3& h, const std::vector<Vector2>& points) {
    Pairs pairs;
    for (const Vector2& p : points) pairs.push_back({p, apply(h, p)});
    return pairs;
}

// The tolerance is relative to elements of magnitude 1 or more and absolute below that. With
// relative 1e-9, the translation 812.5 gets 8.125e-7, while the perspective term 1e-4 gets 1e-9.
void expectHomographyNear(const Matrix3x3& actual, const Matrix3x3& expected, double relative,
                          const std::string& context) {
    for (int e = 0; e < 9; ++e)
        EXPECT_NEAR(actual[e], expected[e], relative * std::fmax(1.0, std::fabs(expected[e])))
            << context << ", element " << e;
}

// The pairs describe x' = 2x + 1, y' = 2y + 2. This is affine, so the bottom row of the expected
// matrix is {0, 0, 1}; for example (1, 0) goes to (3, 2).
TEST(Homography, UnitSquareOntoLargerShiftedSquare) {
    const Pairs pairs = {{{0, 0}, {1, 2}}, {{1, 0}, {3, 2}}, {{1, 1}, {3, 4}}, {{0, 1}, {1, 4}}};
    Matrix3x3 h{};
    ASSERT_TRUE(homographyEstimation(h, pairs));
    expectHomographyNear(h, {{2, 0, 1, 0, 2, 2, 0, 0, 1}}, 1e-12, "square");
}

// Each of the two perspective matrices is recovered from a 5 x 4 grid and from exactly four
// points.
TEST(Homography, RecoversPerspectiveMappingsOfPixelGrids) {
    const Matrix3x3 truths[] = {
        {{1.2, 0.1, 30, -0.05, 0.9, 12, 1e-4, -2e-4, 1}},
        {{0.7, -0.4, 812.5, 0.35, 1.1, -40, -3e-4, 1e-4, 1}},
    };
    std::vector<Vector2> grid;  // 20 points over 2000 x 2000 pixels
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) grid.push_back({100.0 + 450.0 * i, 80.0 + 600.0 * j});
    // Four points, no three of them collinear: the smallest set the estimator accepts, since three
    // pairs fail below.
    std::vector<Vector2> four = {{10, 20}, {1900, 35}, {1850, 1400}, {40, 1500}};
    for (const Matrix3x3& truth : truths) {
        // Iterates over pointers so that both point sets of different sizes share one loop body.
        for (const auto* points : {&grid, &four}) {
            Matrix3x3 h{};
            ASSERT_TRUE(homographyEstimation(h, mapped(truth, *points)));
            expectHomographyNear(h, truth, 1e-9, std::to_string(points->size()) + " points");
        }
    }
}

TEST(Homography, LeastSquaresOnNoisyPointsMatchesNumpy) {
    // Points p uniform in [0, 2000)^2, q = H p with H = [[1.2, 0.1, 30],
    // [-0.05, 0.9, 12], [1e-4, -2e-4, 1]] plus Gaussian noise of 0.5 px. The
    // expected result is the same normalised linear fit solved offline with
    // numpy.linalg.svd (smallest right singular vector, denormalised, / h22).
    const Pairs pairs = {
        {{1250.2, 1794.4}, {2230.63, 2041.872}}, {{1551.4, 450.4}, {1817.78, 319.169}},
        {{600.3, 1747.1}, {1301.875, 2187.288}}, {{10.5, 1642.5}, {306.302, 2214.77}},
        {{1594.1, 935.9}, {2094.655, 796.787}},  {{606.1, 556.9}, {855.729, 508.495}},
        {{509.7, 890.2}, {836.531, 901.953}},    {{1009.1, 1107.0}, {1537.318, 1088.663}},
        {{1991.0, 1585.3}, {2922.448, 1518.763}}, {{1244.4, 1977.9}, {2361.026, 2373.363}},
    };
    const Matrix3x3 numpy{{1.2010267278105364, 0.10035196801706373, 28.760052208465197,
                           -0.049367115504029696, 0.900477327756736, 11.04690730576484,
                           0.00010026775795173436, -0.00019999084554079907, 1.0}};
    Matrix3x3 h{};
    ASSERT_TRUE(homographyEstimation(h, pairs));
    // A relative 1e-9 leaves room only for rounding differences between the two solvers.
    expectHomographyNear(h, numpy, 1e-9, "noisy");
}

// Each case starts from a matrix of 7s, so any write to h before the failure is detected.
TEST(Homography, DegenerateDataFailAndLeaveHUntouched) {
    const Matrix3x3 sentinel{{7, 7, 7, 7, 7, 7, 7, 7, 7}};
    // Maps x to (x + 1) / x, y to (y + 2) / x: H(2, 2) is zero.
    const Matrix3x3 originToInfinity{{1, 0, 1, 0, 1, 2, 1, 0, 0}};
    // logged is a substring the test expects in a warning-level message for that case.
    const struct {
        const char* name;
        Pairs pairs;
        const char* logged;
    } cases[] = {
        {"three pairs", {{{0, 0}, {1, 2}}, {{1, 0}, {3, 2}}, {{1, 1}, {3, 4}}}, "four point pairs"},
        {"coincident first points",
         {{{1, 1}, {1, 2}}, {{1, 1}, {3, 2}}, {{1, 1}, {3, 4}}, {{1, 1}, {1, 4}}},
         "coincident"},
        {"coincident second points",
         {{{0, 0}, {5, 5}}, {{1, 0}, {5, 5}}, {{1, 1}, {5, 5}}, {{0, 1}, {5, 5}}},
         "coincident"},
        {"collinear points",
         {{{0, 0}, {1, 1}}, {{1, 1}, {3, 3}}, {{2, 2}, {5, 5}}, {{3, 3}, {7, 7}}, {{5, 5}, {11, 11}}},
         "do not determine"},
        {"three of four collinear",
         {{{0, 0}, {0, 0}}, {{1, 0}, {2, 0}}, {{2, 0}, {4, 0}}, {{0, 1}, {0, 2}}},
         "do not determine"},
        {"non-finite point",
         {{{0, 0}, {1, 2}}, {{1, 0}, {3, 2}}, {{1, NAN}, {3, 4}}, {{0, 1}, {1, 4}}},
         "non-finite"},
        {"H(2, 2) zero", mapped(originToInfinity, {{1, 0}, {2, 1}, {3, -1}, {-1, 2}, {4, 4}}),
         "origin to infinity"},
    };
    for (const auto& c : cases) {
        // Created inside the loop, so each case is checked against its own capture.
        test::LogCapture capture;
        Matrix3x3 h = sentinel;
        EXPECT_FALSE(homographyEstimation(h, c.pairs)) << c.name;
        // Exact comparison: a failed estimate must not even rescale or partly fill h.
        for (int e = 0; e < 9; ++e) EXPECT_EQ(h[e], 7.0) << c.name;
        EXPECT_TRUE(capture.contains(plog::warning, c.logged)) << c.name;
    }
}

}  // namespace
}  // namespace kelpa
