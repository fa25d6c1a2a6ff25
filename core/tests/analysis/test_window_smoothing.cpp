/*
 * Tests smooth, which fits a weighted least-squares plane over the valid points (mask >= 0) in a
 * window around each valid point and writes the plane's value at that point. The weights are
 * separable, exp(c d²) along each axis, with c = windowWeightConstant(window). Invalid points and
 * points with near-singular normal equations are left unwritten. directFit recomputes this point
 * by point in long double as the reference. The other tests cover plane reproduction, independence
 * from the worker count forced through CPUInfo::forceThreads, in-place use, refused arguments,
 * non-finite values at invalid points, cancellation through AnalysisContext and windows far larger
 * than the grid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/WindowSmoothing.h"
#include "math/AnalysisContext.h"
#include "math/CPUInfo.h"

namespace kelpa {
namespace {

// Every output is prefilled with this value; a point still holding it was not written by smooth.
constexpr float kUnset = -777.0f;

// Row-major: at(i, j) is row i, column j, stored at i * nx + j.
struct Grid {
    int nx, ny;
    std::vector<float> values;
    Grid(int nx_, int ny_, float fill = 0.0f) : nx(nx_), ny(ny_), values(size_t(nx_) * ny_, fill) {}
    float& at(int i, int j) { return values[size_t(i) * nx + j]; }
};

// Forces a worker count for one scope.
struct Workers {
    explicit Workers(int count) { CPUInfo::forceThreads(count); }
    ~Workers() { CPUInfo::forceThreads(-1); }
};

// Wraps single grids into one-element output and input lists; smooth takes several grids that
// share one mask.
bool smoothOne(Grid& out, const Grid& in, const Grid& mask, int window, bool weighted) {
    return smooth({out.values.data()}, {in.values.data()}, mask.values.data(), in.nx, in.ny, window, weighted);
}

// Each point is invalid (-1) with probability invalidShare, otherwise 0.5; the same seed gives the
// same mask.
Grid randomMask(int nx, int ny, double invalidShare, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Grid mask(nx, ny);
    for (float& m : mask.values) m = uniform(random) < invalidShare ? -1.0f : 0.5f;
    return mask;
}

Grid randomField(int nx, int ny, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Grid field(nx, ny);
    for (float& v : field.values) v = normal(random);
    return field;
}

// The plane fit written out directly: the full w x w kernel and the 3 x 3
// normal equations of every point, solved by Cramer's rule in long double.
Grid directFit(const Grid& in, const Grid& mask, int window, bool weighted) {
    // h is the half width; window 5 gives h = 2 and offsets -2 to 2.
    const int h = window / 2;
    // For window 5, c = -6.283 / 25 = -0.25132.
    const float c = float(-6.283 / double(window * window));
    std::vector<double> g(static_cast<size_t>(window));
    // Each weight is computed in float and then widened, so it matches float kernel weights. For
    // window 5 at offset 2 this gives exp(-0.25132 * 4) = 0.365942. Unweighted fits use 1.
    for (int i = 0; i < window; ++i) g[size_t(i)] = weighted ? double(std::exp((c * float(i - h)) * float(i - h))) : 1.0;
    Grid out(in.nx, in.ny, kUnset);
    for (int i = 0; i < in.ny; ++i)
        for (int j = 0; j < in.nx; ++j) {
            // Writing the test as !(m >= 0) makes a NaN mask invalid as well as a negative one.
            if (!(mask.values[size_t(i) * in.nx + j] >= 0)) continue;
            long double a[3][3] = {}, b[3] = {};
            for (int dy = -h; dy <= h; ++dy)
                for (int dx = -h; dx <= h; ++dx) {
                    const int r = i + dy, col = j + dx;
                    // The window is clipped at the grid edges, so points near an edge fit fewer
                    // neighbours.
                    if (r < 0 || r >= in.ny || col < 0 || col >= in.nx) continue;
                    if (!(mask.values[size_t(r) * in.nx + col] >= 0)) continue;
                    const long double w = g[size_t(dy + h)] * g[size_t(dx + h)];
                    // With the basis 1, dx, dy centred on the point, the first unknown of the fit
                    // is the plane's value at that point.
                    const long double basis[3] = {1, (long double)dx, (long double)dy};
                    for (int p = 0; p < 3; ++p) {
                        for (int q = 0; q < 3; ++q) a[p][q] += w * basis[p] * basis[q];
                        b[p] += w * basis[p] * in.values[size_t(r) * in.nx + col];
                    }
                }
            auto det = [](long double m[3][3]) {
                return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            };
            const long double d = det(a);
            // The threshold is relative to the product of the diagonal. With one valid point,
            // collinear points or no points (0 > 0 is false), the point is skipped and stays
            // kUnset.
            if (!(std::fabs(double(d)) > 1e-9 * double(a[0][0] * a[1][1] * a[2][2]))) continue;
            // Cramer's rule for the first unknown only: column 0 of the matrix is replaced by b.
            long double a0[3][3];
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) a0[p][q] = q == 0 ? b[p] : a[p][q];
            out.at(i, j) = float(det(a0) / d);
        }
    return out;
}

TEST(WindowSmoothing, ReproducesAPlaneWithAndWithoutWeights) {
    const Grid mask = randomMask(23, 17, 0.2, 1);
    Grid plane(23, 17);
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 23; ++j) plane.at(i, j) = 3.0f + 0.25f * j - 0.5f * i;
    for (bool weighted : {true, false}) {
        Grid out(23, 17, kUnset);
        ASSERT_TRUE(smoothOne(out, plane, mask, 7, weighted));
        for (size_t p = 0; p < plane.values.size(); ++p) {
            if (mask.values[p] >= 0) {
                EXPECT_NEAR(out.values[p], plane.values[p], 2e-5) << p;
            } else {
                EXPECT_EQ(out.values[p], kUnset) << p;
            }
        }
    }
}

TEST(WindowSmoothing, EqualsTheDirectWeightedFit) {
    const Grid mask = randomMask(41, 29, 0.35, 2);
    const Grid field = randomField(41, 29, 3);
    // Window 1 holds one point and is always singular, so every point stays kUnset. Window 101
    // covers the whole 41 x 29 grid from every point.
    for (int window : {1, 3, 5, 15, 101}) {
        for (bool weighted : {true, false}) {
            Grid out(41, 29, kUnset);
            ASSERT_TRUE(smoothOne(out, field, mask, window, weighted));
            const Grid expected = directFit(field, mask, window, weighted);
            for (size_t p = 0; p < out.values.size(); ++p) {
                if (expected.values[p] == kUnset) {
                    EXPECT_EQ(out.values[p], kUnset) << window << " " << p;
                } else {
                    // The tolerance is relative, because fits on noise can be large.
                    EXPECT_NEAR(out.values[p], expected.values[p], 1e-5 * (1 + std::fabs(expected.values[p])))
                        << window << " " << p;
                }
            }
        }
    }
}

// memcmp demands bit-identical results across worker counts, not just close ones.
TEST(WindowSmoothing, BitIdenticalForEveryWorkerCount) {
    struct Shape {
        int nx, ny, window;
    };
    // Wider than one strip throughout; fewer rows than some counts' bands, and
    // enough rows for the row blocks to change with the worker count.
    for (const Shape& shape : {Shape{700, 37, 31}, Shape{700, 100, 5}}) {
        const int nx = shape.nx, ny = shape.ny;
        const Grid mask = randomMask(nx, ny, 0.3, 4);
        const Grid a = randomField(nx, ny, 5), b = randomField(nx, ny, 6);
        std::vector<std::vector<float>> reference;
        for (int workers : {1, 2, 3, 8, 64}) {
            Workers forced(workers);
            Grid outA(nx, ny, kUnset), outB(nx, ny, kUnset);
            // Both fields are smoothed in one call against the shared mask.
            ASSERT_TRUE(smooth({outA.values.data(), outB.values.data()}, {a.values.data(), b.values.data()},
                               mask.values.data(), nx, ny, shape.window, true));
            if (reference.empty()) {
                reference = {outA.values, outB.values};
            } else {
                EXPECT_EQ(0, std::memcmp(reference[0].data(), outA.values.data(), outA.values.size() * 4))
                    << workers << " " << ny;
                EXPECT_EQ(0, std::memcmp(reference[1].data(), outB.values.data(), outB.values.size() * 4))
                    << workers << " " << ny;
            }
        }
    }
}

// In place, smooth writes only valid points, so invalid points keep their input values. separate
// gets the same values copied in, and exact equality shows that the writes did not disturb fits
// that were still reading the buffer.
TEST(WindowSmoothing, InPlaceGivesTheSameAsSeparateGrids) {
    Workers forced(4);
    const Grid mask = randomMask(50, 40, 0.2, 7);
    Grid field = randomField(50, 40, 8);
    Grid separate(50, 40, kUnset);
    ASSERT_TRUE(smoothOne(separate, field, mask, 9, true));
    for (size_t p = 0; p < field.values.size(); ++p)
        if (!(mask.values[p] >= 0)) separate.values[p] = field.values[p];
    ASSERT_TRUE(smoothOne(field, field, mask, 9, true));
    EXPECT_EQ(field.values, separate.values);
}

TEST(WindowSmoothing, RefusedWindowsAndArgumentsWriteNothing) {
    const Grid mask(5, 5, 0.0f), in(5, 5, 1.0f);
    // The refused windows are non-positive or even; out must stay untouched.
    for (int window : {0, -1, -3, 2, 4, 16}) {
        Grid out(5, 5, kUnset);
        EXPECT_FALSE(smoothOne(out, in, mask, window, true)) << window;
        EXPECT_EQ(out.values, std::vector<float>(25, kUnset));
    }
    Grid out(5, 5, kUnset);
    // One output with no input is refused, and so is a null mask. No grids at all, or zero
    // columns, succeeds and writes nothing.
    EXPECT_FALSE(smooth({out.values.data()}, {}, mask.values.data(), 5, 5, 3, true));
    EXPECT_FALSE(smooth({out.values.data()}, {in.values.data()}, nullptr, 5, 5, 3, true));
    EXPECT_TRUE(smooth({}, {}, mask.values.data(), 5, 5, 3, true));
    EXPECT_TRUE(smooth({out.values.data()}, {in.values.data()}, mask.values.data(), 0, 5, 3, true));
    EXPECT_EQ(out.values, std::vector<float>(25, kUnset));
}

// All valid points lie on one row, so dy is always 0 and the normal equations are singular. Window
// 1 sees a single point. In both cases nothing is written.
TEST(WindowSmoothing, LinesAndSinglePointsAreLeftAlone) {
    // One valid row inside a masked block, and window 1 everywhere.
    Grid mask(9, 9, -1.0f), in(9, 9, 2.0f);
    for (int j = 0; j < 9; ++j) mask.at(4, j) = 0.0f;
    Grid out(9, 9, kUnset);
    ASSERT_TRUE(smoothOne(out, in, mask, 5, true));
    EXPECT_EQ(out.values, std::vector<float>(81, kUnset));
    Grid full(9, 9, 0.0f);
    ASSERT_TRUE(smoothOne(out, in, full, 1, true));
    EXPECT_EQ(out.values, std::vector<float>(81, kUnset));
}

// The NaN mask at (2, 2) counts as invalid. The NaN and infinite inputs at invalid points must not
// reach their neighbours' fits, so the constant field stays 1.
TEST(WindowSmoothing, NonFiniteValuesAtInvalidPointsDoNotSpread) {
    Grid mask(11, 11, 0.0f), in(11, 11, 1.0f);
    mask.at(5, 5) = -1.0f;
    in.at(5, 5) = std::numeric_limits<float>::quiet_NaN();
    mask.at(2, 2) = std::numeric_limits<float>::quiet_NaN();
    in.at(2, 2) = std::numeric_limits<float>::infinity();
    Grid out(11, 11, kUnset);
    ASSERT_TRUE(smoothOne(out, in, mask, 5, true));
    for (size_t p = 0; p < out.values.size(); ++p)
        if (mask.values[p] >= 0) EXPECT_NEAR(out.values[p], 1.0f, 1e-6) << p;
    EXPECT_EQ(out.at(5, 5), kUnset);
    EXPECT_EQ(out.at(2, 2), kUnset);
}

// The default context is shared, so reset is needed; otherwise every later smooth call would also
// report a cancel.
TEST(WindowSmoothing, ACancelIsReported) {
    AnalysisContext& context = AnalysisContext::defaultContext();
    context.cancel();
    Grid mask(8, 8, 0.0f), in(8, 8, 1.0f), out(8, 8, kUnset);
    EXPECT_FALSE(smoothOne(out, in, mask, 3, true));
    context.reset();
    EXPECT_TRUE(smoothOne(out, in, mask, 3, true));
}

TEST(WindowSmoothing, KernelConstant) {
    // exp(c d^2) for window 5 at offsets 1 and 2 (c = -6.283 / 25).
    const float c = windowWeightConstant(5);
    EXPECT_NEAR(std::exp(c * 4.0f), 0.365942, 1e-6);
    EXPECT_NEAR(std::exp(c * 1.0f), 0.777773, 1e-6);
    // 46341² = 2147488281 exceeds INT_MAX, so this checks that the constant is formed without int
    // overflow.
    EXPECT_EQ(windowWeightConstant(46341), float(-6.283 / (46341.0 * 46341.0)));
}

// Windows 2000000001 and 11 both reach the whole 6 x 4 grid from every point, and unit weights
// make their fits equal exactly.
TEST(WindowSmoothing, HugeWindowsCostOnlyTheGrid) {
    Grid mask(6, 4, 0.0f), in = randomField(6, 4, 9);
    Grid huge(6, 4, kUnset), unweighted(6, 4, kUnset);
    ASSERT_TRUE(smoothOne(huge, in, mask, 2000000001, false));
    ASSERT_TRUE(smoothOne(unweighted, in, mask, 11, false));
    EXPECT_EQ(huge.values, unweighted.values);
}

}  // namespace
}  // namespace kelpa
