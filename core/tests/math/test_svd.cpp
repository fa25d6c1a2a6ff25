/*
 * Tests the singular value decomposition svd(u, w, v, a) for an m x n matrix with m ≥ n. It yields
 * u (m x n), singular values w (n values, non-negative and descending) and an orthogonal v (n x
 * n), with u diag(w) vᵀ = a. The same decomposition feeds nullSpace and svd_solve. Checks combine
 * size-scaled invariants over many shapes and special matrices, reference values from numpy and
 * scipy, and bit-exact agreement between the fixed-size overloads and the dynamic ones. They also
 * cover failure paths, where the logged warning and the state left in the outputs are both pinned
 * down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "math/Svd.h"
#include "support/LogCapture.h"
#include "support/MatrixFixtures.h"

namespace kelpa {
namespace {

using test::makeMatrix;

// Machine epsilon for double, about 2.22e-16, used to scale tolerances.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Deterministic, irregular entries for any shape.
Matrix generated(int rows, int columns, double seed) {
    Matrix m(rows, columns);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) m[i][j] = std::sin(seed * (i + 1) + 1.7 * j * j) + 0.3 * std::cos(j - i);
    return m;
}

// Reads b with a's dimensions, so b must be at least as large as a.
double maxAbsDifference(const Matrix& a, const Matrix& b) {
    double largest = 0.0;
    for (int i = 0; i < a.rows(); ++i)
        for (int j = 0; j < a.columns(); ++j) largest = std::max(largest, std::fabs(a(i, j) - b(i, j)));
    return largest;
}

Matrix identity(int n) {
    Matrix m(n, n);
    for (int i = 0; i < n; ++i) m[i][i] = 1.0;
    return m;
}

// Checks every property a decomposition must have; tolerances grow with size
// and with the largest singular value.
void expectValidDecomposition(const Matrix& a, const Matrix& u, const Vector& w, const Matrix& v) {
    // Size checks use ASSERT so that the element loops below never index outside the outputs.
    const int m = a.rows(), n = a.columns();
    ASSERT_EQ(u.rows(), m);
    ASSERT_EQ(u.columns(), n);
    ASSERT_EQ(int(w.size()), n);
    ASSERT_EQ(v.rows(), n);
    ASSERT_EQ(v.columns(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(w[size_t(i)], 0.0) << i;
        if (i > 0) EXPECT_GE(w[size_t(i - 1)], w[size_t(i)]) << i;
    }
    // The tolerance grows with the larger dimension. For 40 x 17 it is 40 × 16 × 2.22e-16 ≈
    // 1.4e-13.
    const double scale = std::max(m, n) * 16 * kEps;
    Matrix scaled = u;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) scaled[i][j] *= w[size_t(j)];
    // The reconstruction error is judged relative to the largest singular value, so 1e150 and
    // 1e-150 scaled inputs get matching relative tolerances. The 1e-300 floor keeps the bound
    // positive for an all-zero matrix.
    EXPECT_LE(maxAbsDifference(scaled * v.transpose(), a), scale * std::max(w.empty() ? 0.0 : w[0], 1e-300))
        << "u diag(w) v^T reproduces a";
    EXPECT_LE(maxAbsDifference(u.transpose() * u, identity(n)), scale) << "u has orthonormal columns";
    // For a square v both vᵀv and vvᵀ must be the identity. Only uᵀu is checked for u, because a
    // tall u cannot have orthonormal rows.
    EXPECT_LE(maxAbsDifference(v.transpose() * v, identity(n)), scale) << "v is orthogonal";
    EXPECT_LE(maxAbsDifference(v * v.transpose(), identity(n)), scale) << "v is orthogonal";
}

TEST(Svd, InvariantsOverShapes) {
    struct Shape {
        int rows, columns;
    };
    const Shape shapes[] = {{1, 1}, {3, 1}, {2, 2}, {3, 3}, {4, 3}, {7, 4}, {10, 10}, {12, 5}, {40, 17}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.columns);
        const Matrix a = generated(s.rows, s.columns, 0.9);
        Matrix u, v;
        Vector w;
        ASSERT_TRUE(svd(u, w, v, a));
        expectValidDecomposition(a, u, w, v);

        // The call passes the same matrix as input and as the u output. The result must be
        // bit-identical to the separate-output call, so the routine must not depend on a keeping
        // its original entries while u is written.
        Matrix inPlace = a;
        Vector w2;
        Matrix v2;
        ASSERT_TRUE(svd(inPlace, w2, v2, inPlace));
        EXPECT_EQ(w2, w);
        EXPECT_EQ(maxAbsDifference(inPlace, u), 0.0);
    }
}

TEST(Svd, InvariantsOfSpecialMatrices) {
    // 2.5 times the identity has four equal singular values of 2.5, so the descending order has
    // ties.
    Matrix repeated = identity(4);  // all singular values equal
    repeated *= 2.5;
    Matrix rankOne(5, 3);  // an outer product
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) rankOne[i][j] = (i + 1.0) * (j - 1.5);
    Matrix withZeroColumn = generated(4, 3, 0.4);
    for (int i = 0; i < 4; ++i) withZeroColumn[i][1] = 0.0;
    Matrix huge = generated(6, 4, 1.3);
    huge *= 1e150;
    Matrix tiny = generated(6, 4, 1.3);
    tiny *= 1e-150;

    // The zero 3 x 3 matrix has all singular values 0 and exercises the 1e-300 floor in the
    // reconstruction bound.
    const Matrix cases[] = {repeated, rankOne, withZeroColumn, Matrix(3, 3), huge, tiny};
    for (const Matrix& a : cases) {
        SCOPED_TRACE(::testing::Message() << a.rows() << "x" << a.columns() << " first " << a(0, 0));
        Matrix u, v;
        Vector w;
        ASSERT_TRUE(svd(u, w, v, a));
        expectValidDecomposition(a, u, w, v);
    }
}

// Singular values computed with numpy.linalg.svd(a, compute_uv=False), numpy 2.4.
TEST(Svd, SingularValuesMatchNumpy) {
    const struct {
        const char* name;
        Matrix a;
        std::vector<double> singular;
    } cases[] = {
        {"4x3", makeMatrix(4, 3, {1, 2, 0, -1, 3, 4, 2, 0, -2, 0.5, 1, 1}),
         {5.700034511287242, 2.9062380266766117, 0.5598098806141462}},
        {"5x5",
         makeMatrix(5, 5, {2, -1, 0, 3, 1, 1, 4, -2, 0, 2, 0, 1, 5, 1, -1, 3, 0, 1, 6, 2, 1, 2, -1, 2, 7}),
         {9.914934602472897, 7.037259111570733, 4.450700211382829, 3.027313881634248, 0.44462828943033}},
        {"6x4 of rank 2",
         makeMatrix(6, 4, {1, 0, 2, -1, 4, 1, 4, -1, 2, 1, 0, 1, 3, 2, -2, 3, 1, -1, 6, -4, 3, 1, 2, 0}),
         {9.678032813149501, 6.80703172224146, 0.0, 0.0}},
        {"5x3 with graded columns",
         makeMatrix(5, 3, {1e4, 1, 1e-4, 2e4, -1, 3e-4, -1e4, 2, 1e-4, 3e4, 0, -2e-4, 1e4, 1, 5e-4}),
         {40000.00000312499, 2.5980762201714396, 0.0005809474999139337}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix u, v;
        Vector w;
        ASSERT_TRUE(svd(u, w, v, c.a));
        ASSERT_EQ(w.size(), c.singular.size());
        // The tolerance is relative to the largest value. For the graded case it is 4e-10
        // absolute, so the smallest value, 5.8e-4, is held only to about 7e-7 relatively.
        for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.singular[i], 1e-14 * c.singular[0]) << i;
        expectValidDecomposition(c.a, u, w, v);
    }
}

// Singular vectors are defined only up to sign, so the sign is taken from the dot product with the
// expected column. Only the first three rows are compared.
void expectColumnUpToSign(const Matrix& m, int column, const std::vector<double>& expected) {
    const double sign = m(0, column) * expected[0] + m(1, column) * expected[1] + m(2, column) * expected[2] < 0 ? -1 : 1;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sign * m(i, column), expected[size_t(i)], 1e-15) << column << "," << i;
}

// The diagonal entries 1, 3, 2 must come out as 3, 2, 1, and the columns of u and v must move with
// them. The largest value, from axis 2, becomes column 0.
TEST(Svd, DiagonalMatrixIsSortedWithItsVectors) {
    const Matrix a = makeMatrix(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2});
    Matrix u, v;
    Vector w;
    ASSERT_TRUE(svd(u, w, v, a));
    EXPECT_EQ(w, Vector({3, 2, 1}));
    const std::vector<double> axes[] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    for (int c = 0; c < 3; ++c) {
        expectColumnUpToSign(u, c, axes[c]);
        expectColumnUpToSign(v, c, axes[c]);
    }
}

// The 3 x 3 overload must match the dynamic routine bit for bit. Element k of the fixed result is
// compared with data()[k], so both store entries in the same order.
TEST(Svd, FixedSizeForm) {
    const Matrix3x3 a{{2, -1, 0.5, 1, 3, -2, 0, 1, 4}};
    Matrix3x3 u, v;
    Vector3 w;
    ASSERT_TRUE(svd(u, w, v, a));
    Matrix dynamicU, dynamicV;
    Vector dynamicW;
    ASSERT_TRUE(svd(dynamicU, dynamicW, dynamicV, makeMatrix(3, 3, std::vector<double>(a.m, a.m + 9))));
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(u[k], dynamicU.data()[k]);
        EXPECT_EQ(v[k], dynamicV.data()[k]);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k], dynamicW[size_t(k)]);

    const Matrix3x3 unit{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    ASSERT_TRUE(svd(u, w, v, unit));
    // The identity must give singular values of exactly 1, with no rounding.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k], 1.0);
}

// The 4 x 4 null space works on the stack and gives exactly the dynamic
// decomposition's vector: full rank, rank 3 and with a swap in the sort.
TEST(Svd, FixedSizeNullSpaceOf4x4) {
    const Matrix rankThree = makeMatrix(4, 4, {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 1, 0});
    for (const Matrix& a : {generated(4, 4, 0.7), rankThree, makeMatrix(4, 4, {1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 2, 0,
                                                                               0, 0, 0, 3})}) {
        Matrix4x4 fixed;
        // The fixed matrix takes the 16 entries in data() order, the same layout the comparison
        // relies on.
        std::copy(a.data(), a.data() + 16, fixed.m);
        Vector4 x;
        Vector dynamic;
        ASSERT_TRUE(nullSpace(x, fixed));
        ASSERT_TRUE(nullSpace(dynamic, a));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(x[k], dynamic[size_t(k)]);
    }
}

// A matrix wider than tall breaks the m ≥ n precondition. Exactly one warning is logged from the
// decomposition routine. u is still a copy of a, w is reset from {7} to three zeros and v is sized
// 3 x 3.
TEST(Svd, WideMatrixFailsThePrecondition) {
    test::LogCapture capture;
    const Matrix a = makeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix u, v;
    Vector w{7};
    EXPECT_FALSE(svd(u, w, v, a));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, plog::warning);
    EXPECT_EQ(records[0].message, "Pre-condition failed");
    EXPECT_NE(records[0].function.find("svdcmp"), std::string::npos);
    EXPECT_EQ(maxAbsDifference(u, a), 0.0);
    EXPECT_EQ(u.rows(), 2);
    EXPECT_EQ(w, Vector({0, 0, 0}));
    EXPECT_EQ(v.rows(), 3);
    EXPECT_EQ(v.columns(), 3);
}

TEST(Svd, EmptyAndNonFiniteInput) {
    Matrix u, v;
    Vector w{1, 2};
    // An empty input succeeds and empties w, which held two values, and v.
    ASSERT_TRUE(svd(u, w, v, Matrix()));
    EXPECT_TRUE(w.empty());
    EXPECT_TRUE(v.isEmpty());

    // NaN or infinity must end within the sweep limit: failure, or NaN values.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A NaN or infinite entry must not loop forever. The call may fail, or succeed with at least
    // one non-finite singular value.
    for (double bad : {nan, inf}) {
        Matrix a = generated(4, 3, 0.7);
        a[1][1] = bad;
        const bool ok = svd(u, w, v, a);
        if (ok) EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](double x) { return !std::isfinite(x); }));

        Matrix3x3 fu{{9, 9, 9, 9, 9, 9, 9, 9, 9}}, fv = fu;
        Vector3 fw{{9, 9, 9}};
        const Matrix3x3 fa{{1, 2, 3, 4, bad, 6, 7, 8, 10}};
        // When the fixed-size form fails, its outputs keep their prefilled 9s, so nothing is
        // written on that path.
        if (!svd(fu, fw, fv, fa)) {
            EXPECT_EQ(fu[4], 9.0);
            EXPECT_EQ(fw[0], 9.0);
            EXPECT_EQ(fv[8], 9.0);
        }
    }
}

// Null spaces computed with scipy.linalg.null_space (scipy 1.17); compared up to sign.
TEST(NullSpace, MatchesScipy) {
    const struct {
        const char* name;
        Matrix a;
        std::vector<double> expected;
    } cases[] = {
        {"3x2 [[1, 1], [1, 1], [0, 0]]", makeMatrix(3, 2, {1, 1, 1, 1, 0, 0}),
         {0.7071067811865475, -0.7071067811865476}},
        {"3x3 1..9", makeMatrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
         {-0.4082482904638627, 0.816496580927726, -0.40824829046386324}},
        {"4x4 of rank 3", makeMatrix(4, 4, {1, 2, 3, 4, 2, 0, 1, 5, 3, 2, 4, 9, 0, 1, 1, 1}),
         {-0.7745966692414833, -0.5163977794943224, 0.25819888974716154, 0.258198889747161}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // x starts with six entries and must be resized to the column count of a.
        Vector x{5, 5, 5, 5, 5, 5};
        ASSERT_TRUE(nullSpace(x, c.a));
        ASSERT_EQ(x.size(), c.expected.size());
        double dot = 0.0;
        for (size_t i = 0; i < x.size(); ++i) dot += x[i] * c.expected[i];
        // The sign is chosen by the dot product with the scipy vector, which is defined only up to
        // sign.
        const double sign = dot < 0 ? -1.0 : 1.0;
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(sign * x[i], c.expected[i], 1e-14) << i;
    }

    Vector3 x3{{5, 5, 5}};
    ASSERT_TRUE(nullSpace(x3, Matrix3x3{{1, 2, 3, 4, 5, 6, 7, 8, 9}}));
    // The expected middle entry is positive, so the sign of x3[1] settles the orientation.
    const double sign = x3[1] < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(sign * x3[0], -0.4082482904638627, 1e-14);
    EXPECT_NEAR(sign * x3[1], 0.816496580927726, 1e-14);
    EXPECT_NEAR(sign * x3[2], -0.40824829046386324, 1e-14);

    test::LogCapture capture;  // keeps the expected warning out of the console
    Vector unchanged{5};
    // The wide 2 x 3 input is refused and x keeps its single 5.
    EXPECT_FALSE(nullSpace(unchanged, makeMatrix(2, 3, {1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(unchanged, Vector({5}));
}

// In the 4 x 3 case b = (1, -1, 2, 0.5) equals the first column of a, so the exact answer is (1,
// 0, 0). numpy's residues near 1e-16 fit within the 1e-14 tolerance.
TEST(SvdSolve, MatchesNumpySolveAndLeastSquares) {
    // numpy.linalg.solve(a, b) and numpy.linalg.lstsq(a, b) for these inputs.
    const struct {
        const char* name;
        Matrix a;
        Vector b;
        Vector expected;
    } cases[] = {
        {"square 5x5",
         makeMatrix(5, 5, {2, -1, 0, 3, 1, 1, 4, -2, 0, 2, 0, 1, 5, 1, -1, 3, 0, 1, 6, 2, 1, 2, -1, 2, 7}),
         {1, 2, 3, 4, 5},
         {-0.382775119617224, 0.5789473684210524, 0.45933014354067003, 0.6172248803827746, 0.49282296650717716}},
        {"least squares 4x3", makeMatrix(4, 3, {1, 2, 0, -1, 3, 4, 2, 0, -2, 0.5, 1, 1}), {1, -1, 2, 0.5},
         {1.0, 6.849444455831112e-16, -3.901597352738955e-16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix u, v;
        Vector w, x;
        ASSERT_TRUE(svd(u, w, v, c.a));
        ASSERT_TRUE(svd_solve(x, u, w, v, c.b));
        ASSERT_EQ(x.size(), c.expected.size());
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.expected[i], 1e-14) << i;
    }
}

// With u and v the identity the solution is (b0/w0, b1/w1) = (1/w0, 1/w1). With w0 = 2, the value
// w1 = 4·eps ≈ 8.9e-16 is refused while 1e-10 is accepted, so the cutoff lies between them.
TEST(SvdSolve, NumericallyZeroSingularValuesFail) {
    const Matrix u = identity(2), v = identity(2);
    const Vector b{1, 1};
    const struct {
        Vector w;
        bool solvable;
    } cases[] = {
        {{2, 0}, false},
        {{2, 1e-300}, false},  // dividing would give 1e300 from rounding noise
        {{2, 2 * 2 * kEps}, false},
        {{2, 1e-10}, true},
        {{0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "w = (" << c.w[0] << ", " << c.w[1] << ")");
        Vector x{7};
        EXPECT_EQ(svd_solve(x, u, c.w, v, b), c.solvable);
        if (c.solvable) {
            // Exact equality holds because identity factors add no rounding beyond each single
            // division.
            EXPECT_EQ(x, Vector({1 / c.w[0], 1 / c.w[1]}));
        } else {
            EXPECT_EQ(x, Vector({7})) << "x is left as it was";
        }
    }

    // A rank-deficient system from a real decomposition is refused as well.
    const Matrix a = makeMatrix(6, 4, {1, 0, 2, -1, 4, 1, 4, -1, 2, 1, 0, 1, 3, 2, -2, 3, 1, -1, 6, -4, 3, 1, 2, 0});
    Matrix du, dv;
    Vector dw, x;
    ASSERT_TRUE(svd(du, dw, dv, a));
    EXPECT_FALSE(svd_solve(x, du, dw, dv, {1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace kelpa
