/*
 * Checks Matrix products, elementwise arithmetic, transposes, symmetry tests and block updates
 * against hand or numpy results, and checks each FixedMatrix overload against its all-Matrix
 * counterpart. pattern fills every entry from a formula in (i, j) and a seed, fixedPattern copies
 * those values into a FixedMatrix, and toMatrix copies a fixed matrix back so that Matrix
 * operators can serve as the reference. withBlockAdded builds the expected target of a block
 * update. expectMatrixNear checks the shape first, then every entry, so a tolerance of 0.0 demands
 * exact equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/Matrix.h"
#include "support/MatrixFixtures.h"

namespace kelpa {
namespace {

using test::makeMatrix;

// Used to expose whether a product skips zero factors: 0 * inf is NaN, so a skipped term leaves
// the sum finite.
constexpr double kInf = std::numeric_limits<double>::infinity();

template <int R, int C>
Matrix toMatrix(const FixedMatrix<R, C>& f) {
    // Copies entry by entry through the fixed type's call operator, so the result holds the same
    // values in a dynamic shape.
    Matrix m(R, C);
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) m[i][j] = f(i, j);
    return m;
}

// Distinct non-zero values, so a misplaced or missing term shows.
Matrix pattern(int rows, int columns, double seed) {
    Matrix m(rows, columns);
    // Entries depend only on (i, j) and the seed, so a larger pattern with the same seed shares
    // its leading entries; e.g. seed 1 at (1, 2) gives 1 + 0.37 - 2.2 + 0.026 = -0.804.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) m[i][j] = seed + 0.37 * i - 1.1 * j + 0.013 * i * j;
    return m;
}

template <int R, int C>
FixedMatrix<R, C> fixedPattern(double seed) {
    FixedMatrix<R, C> f;
    // Going through pattern makes a fixed and a dynamic matrix with the same seed hold equal
    // values.
    const Matrix m = pattern(R, C, seed);
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) f(i, j) = m(i, j);
    return f;
}

void expectMatrixNear(const Matrix& actual, const Matrix& expected, double tolerance) {
    // On a shape mismatch the ASSERT returns from this helper before any entry is read out of
    // range; the calling test goes on.
    ASSERT_EQ(actual.rows(), expected.rows());
    ASSERT_EQ(actual.columns(), expected.columns());
    for (int i = 0; i < expected.rows(); ++i)
        for (int j = 0; j < expected.columns(); ++j)
            EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << "at " << i << "," << j;
}

// Target with the block (row, col) increased by `add`, elsewhere as `base`.
Matrix withBlockAdded(const Matrix& base, int row, int col, const Matrix& add) {
    // The block at (row, col) must fit inside base; every caller picks offsets that do.
    Matrix expected = base;
    for (int i = 0; i < add.rows(); ++i)
        for (int j = 0; j < add.columns(); ++j) expected[row + i][col + j] += add(i, j);
    return expected;
}

TEST(MatrixProduct, MatchesNumpy) {
    // A @ B and A @ v computed with numpy.
    const Matrix a = makeMatrix(2, 3, {1.5, -2, 0, 0.25, 4, -3});
    const Matrix b = makeMatrix(3, 4, {1, 2, 3, 4, -1, 0, 2, 0.5, 7, -6, 0, 1});
    // E.g. entry (1, 0) is 0.25 * 1 + 4 * -1 + -3 * 7 = -24.75; the tolerance leaves room for the
    // last bit of rounding.
    expectMatrixNear(a * b, makeMatrix(2, 4, {3.5, 3.0, 0.5, 5.0, -24.75, 18.5, 8.75, 0.0}), 1e-15);

    Matrix compound = a;
    compound *= b;
    // A tolerance of 0.0 demands that the compound form rounds exactly like the operator.
    expectMatrixNear(compound, a * b, 0.0);

    // Rows times v: 1.5 * 2 + -2 * -1 + 0 * 0.5 = 5 and 0.25 * 2 + 4 * -1 + -3 * 0.5 = -5, both
    // exact, so EXPECT_EQ is used.
    EXPECT_EQ(a * Vector({2, -1, 0.5}), Vector({5.0, -5.0}));
}

TEST(MatrixProduct, EmptyOperandsGiveEmptyResults) {
    // A product with no rows or columns on either side must give an empty result, even where the
    // inner sizes differ, as in 2x3 times the default Matrix.
    EXPECT_TRUE((Matrix(0, 3) * pattern(3, 2, 1)).isEmpty());
    EXPECT_TRUE((pattern(2, 3, 1) * Matrix()).isEmpty());
    EXPECT_TRUE((Matrix() * Vector{1, 2}).empty());
}

TEST(MatrixProduct, OperatorSkipsZerosWhileCompoundProductDoesNot) {
    const Matrix a = makeMatrix(1, 2, {0, 1});
    const Matrix b = makeMatrix(2, 2, {kInf, 2, 3, 4});
    const Matrix product = a * b;
    // The operator skips the zero a(0,0), so entry (0,0) is 1 * 3 = 3 and the infinity never
    // enters the sum.
    EXPECT_EQ(product(0, 0), 3.0);
    EXPECT_EQ(product(0, 1), 4.0);

    Matrix compound = a;
    compound *= b;
    // The compound form multiplies the zero too: 0 * inf is NaN, and NaN + 3 stays NaN.
    EXPECT_TRUE(std::isnan(compound(0, 0)));
    EXPECT_EQ(compound(0, 1), 4.0);
}

TEST(MatrixProduct, CompoundProductReusesTheAllocationWhenTheSizeStays) {
    Matrix a = pattern(3, 3, 2);
    const Matrix expected = a * pattern(3, 3, -1);
    const double* allocation = a.data();
    a *= pattern(3, 3, -1);
    // Same data pointer after a 3x3 by 3x3 product: the result was written into the existing
    // storage.
    EXPECT_EQ(a.data(), allocation);
    expectMatrixNear(a, expected, 1e-14);

    // a now holds the first product, so the expected value below multiplies that product further;
    // the looser tolerance covers two rounds of rounding.
    a *= pattern(3, 5, 4);  // changes shape
    EXPECT_EQ(a.columns(), 5);
    expectMatrixNear(a, expected * pattern(3, 5, 4), 1e-13);
}

TEST(MatrixArithmetic, ElementwiseOperationsAgreeWithTheirCompoundForms) {
    const Matrix a = makeMatrix(2, 2, {1, -2, 3, 0.5});
    // b is larger than a: only a's part of it counts, reached through b's rows.
    const Matrix b = makeMatrix(3, 3, {10, 20, 99, 30, 40, 99, 99, 99, 99});

    // b is read at a's (i, j): a(1,0) + b(1,0) = 3 + 30 = 33, whereas b's stored entry 2 would
    // have given 99.
    expectMatrixNear(a + b, makeMatrix(2, 2, {11, 18, 33, 40.5}), 0.0);
    expectMatrixNear(a - b, makeMatrix(2, 2, {-9, -22, -27, -39.5}), 0.0);
    expectMatrixNear(a * 2.0, makeMatrix(2, 2, {2, -4, 6, 1}), 0.0);
    expectMatrixNear(2.0 * a, a * 2.0, 0.0);
    // Dividing by 4 is exact in binary, so the expected values can be compared with tolerance 0.0.
    expectMatrixNear(a / 4.0, makeMatrix(2, 2, {0.25, -0.5, 0.75, 0.125}), 0.0);

    // c is reset from a before each compound operator, so each check sees only one operation.
    Matrix c = a;
    c += b;
    expectMatrixNear(c, a + b, 0.0);
    c = a;
    c -= b;
    expectMatrixNear(c, a - b, 0.0);
    c = a;
    c *= 2.0;
    expectMatrixNear(c, a * 2.0, 0.0);
    c = a;
    c /= 4.0;
    expectMatrixNear(c, a / 4.0, 0.0);
}

TEST(MatrixArithmetic, DivisionIsTrueDivision) {
    // 1/3 as a reciprocal product would differ from true division in the last bit.
    const Matrix a = makeMatrix(1, 3, {1, 10, 7});
    const Matrix q = a / 3.0;
    // Exact comparison: each quotient must equal the single correctly rounded a / 3.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(q(0, j), a(0, j) / 3.0);

    // IEEE division by zero: 1 / 0 is +inf, -1 / 0 is -inf and 0 / 0 is NaN.
    const Matrix z = makeMatrix(1, 3, {1, -1, 0}) / 0.0;
    EXPECT_EQ(z(0, 0), kInf);
    EXPECT_EQ(z(0, 1), -kInf);
    EXPECT_TRUE(std::isnan(z(0, 2)));
    Matrix w = makeMatrix(1, 1, {2});
    w /= 0.0;
    EXPECT_EQ(w(0, 0), kInf);
}

TEST(MatrixArithmetic, TransposeSwapsShape) {
    const Matrix a = pattern(2, 5, 1);
    const Matrix t = a.transpose();
    ASSERT_EQ(t.rows(), 5);
    ASSERT_EQ(t.columns(), 2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(t(j, i), a(i, j));
    // An empty matrix transposes to an empty matrix.
    EXPECT_TRUE(Matrix().transpose().isEmpty());

    const Matrix4x3 f = fixedPattern<4, 3>(2);
    // The ~ operator and transpose() on the fixed type must both agree with the dynamic transpose.
    const Matrix3x4 ft = ~f;
    expectMatrixNear(toMatrix(ft), toMatrix(f).transpose(), 0.0);
    expectMatrixNear(toMatrix(f.transpose()), toMatrix(ft), 0.0);
}

TEST(MatrixSymmetry, ComparesMagnitudesWithRelativeTolerance) {
    struct Case {
        Matrix m;
        double tolerance;
        bool symmetric;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1 against -2 counts as symmetric, so magnitudes are compared; 5.001 differs from 5 by about
    // 2e-4 of its size, under 1e-3, while 5.01 differs by about 2e-3; a NaN entry fails no
    // comparison, so it passes; a non-square matrix is never symmetric, even at tolerance 1.0.
    const Case cases[] = {
        {makeMatrix(2, 2, {1, 2, -2, 1}), 0.0, true},
        {makeMatrix(2, 2, {1, 2, 2, 1}), 0.0, true},
        {makeMatrix(2, 2, {1, 2, 3, 1}), 0.0, false},
        {makeMatrix(2, 2, {1, 2, 3, 1}), 0.5, true},  // (3 - 2) / 3 < 0.5
        {makeMatrix(2, 2, {1, 2, 3, 1}), 0.3, false},
        {makeMatrix(3, 3, {1, 0, 5, 0, 1, 0, 5.001, 0, 1}), 1e-3, true},
        {makeMatrix(3, 3, {1, 0, 5, 0, 1, 0, 5.01, 0, 1}), 1e-3, false},
        {makeMatrix(2, 2, {1, nan, 3, 1}), 0.0, true},
        {pattern(2, 3, 1), 1.0, false},
        {makeMatrix(1, 1, {4}), 0.0, true},
        {Matrix(), 0.0, true},
    };
    for (const Case& c : cases) {
        // The cases carry no names, so shape and tolerance label any failure.
        SCOPED_TRACE(::testing::Message() << c.m.rows() << "x" << c.m.columns() << " tol " << c.tolerance);
        EXPECT_EQ(c.m.isSymmetric(c.tolerance), c.symmetric);
    }
}

TEST(MatrixBlocks, CopyAndGet) {
    const Matrix base = pattern(5, 7, 0.5);

    Matrix target = base;
    const Matrix3x4 f = fixedPattern<3, 4>(9);
    // The 3x4 block lands on rows 1 to 3 and columns 2 to 5; every other entry must keep its base
    // value.
    target.block_copy(1, 2, f);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 7; ++j) {
            const bool inside = i >= 1 && i <= 3 && j >= 2 && j <= 5;
            EXPECT_EQ(target(i, j), inside ? f(i - 1, j - 2) : base(i, j)) << i << "," << j;
        }

    Matrix out(3, 4);
    // block_get takes its size from out, 3x4 here, and reads it from row 1, column 2.
    target.block_get(out, 1, 2);
    expectMatrixNear(out, toMatrix(f), 0.0);

    Matrix dynamicTarget = base;
    dynamicTarget.block_copy(1, 2, toMatrix(f));
    expectMatrixNear(dynamicTarget, target, 0.0);

    Matrix self = base;
    // Copying a matrix into itself at (1, 1), and copying an empty matrix, must both leave the
    // entries as they were.
    self.block_copy(1, 1, self);
    self.block_copy(0, 0, Matrix());
    expectMatrixNear(self, base, 0.0);

    Matrix nothing;
    // An empty destination reads nothing and stays empty.
    base.block_get(nothing, 2, 2);
    EXPECT_TRUE(nothing.isEmpty());
}

TEST(MatrixBlocks, ProductUpdatesMatchTheOperators) {
    const Matrix base = pattern(8, 9, -0.25);
    const Matrix a = pattern(5, 3, 1.5);
    const Matrix b = pattern(5, 4, -2);
    Matrix a2 = pattern(3, 4, 0.75);
    a2[1][2] = 0.0;  // exercises the zero skip

    Matrix target = base;
    // aᵀa is 3x3 and is added at rows 2 to 4, columns 3 to 5 of the 8x9 target.
    target.block_add_At_A(2, 3, a);
    expectMatrixNear(target, withBlockAdded(base, 2, 3, a.transpose() * a), 1e-13);

    target = base;
    target.block_add_At_B(1, 4, a, b);
    expectMatrixNear(target, withBlockAdded(base, 1, 4, a.transpose() * b), 1e-13);

    target = base;
    // a2 is 3x4 and bᵀ is 4x5, so a 3x5 block is added at rows 3 to 5, columns 1 to 5.
    target.block_add_A_B(3, 1, a2, b.transpose());
    expectMatrixNear(target, withBlockAdded(base, 3, 1, a2 * b.transpose()), 1e-13);

    const Vector v{1.5, -2, 0, 3};
    Matrix column(4, 1);
    for (int i = 0; i < 4; ++i) column[i][0] = v[size_t(i)];
    target = base;
    // v vᵀ is 4x4 and lands on rows 4 to 7, columns 5 to 8, the last column of the 8x9 target.
    target.block_add_a_at(4, 5, v);
    expectMatrixNear(target, withBlockAdded(base, 4, 5, column * column.transpose()), 1e-14);

    target = base;
    // An empty operand in any block form must add nothing.
    target.block_add_a_at(0, 0, Vector());
    target.block_add_At_A(0, 0, Matrix());
    target.block_add_At_B(0, 0, Matrix(), b);
    target.block_add_A_B(0, 0, a, Matrix());
    expectMatrixNear(target, base, 0.0);
}

// Each fixed form must add the same block as its all-Matrix counterpart.
template <int R, int C>
void checkFixedAtA() {
    SCOPED_TRACE(::testing::Message() << "At_A " << R << "x" << C);
    const Matrix base = pattern(6, 6, 0.3);
    const FixedMatrix<R, C> f = fixedPattern<R, C>(1.25);
    Matrix fixedTarget = base, dynamicTarget = base;
    // The largest case, 4x4, gives a 4x4 block at columns 2 to 5, which still fits the 6x6 base.
    fixedTarget.block_add_At_A(1, 2, f);
    dynamicTarget.block_add_At_A(1, 2, toMatrix(f));
    expectMatrixNear(fixedTarget, dynamicTarget, 1e-13);
}

template <int P, int Q, int S>
void checkFixedProducts() {
    SCOPED_TRACE(::testing::Message() << "products " << P << "x" << Q << ", " << P << "x" << S);
    const Matrix base = pattern(9, 9, -0.4);
    const FixedMatrix<P, Q> fa = fixedPattern<P, Q>(0.6);
    const FixedMatrix<P, S> fb = fixedPattern<P, S>(-1.7);
    // Dynamic partners with an extra row (or column) that the fixed forms must
    // ignore; pattern() depends on (i, j) only, so their leading parts equal fa, fb.
    const Matrix ma = pattern(P + 1, Q, 0.6);
    const Matrix mb = pattern(P + 1, S, -1.7);
    const Matrix wide = pattern(4, P + 1, 2.2);
    // aᵀb is Q x S; at (1, 2) even the 4x4x3 case fits the 9x9 base.
    const Matrix expected = withBlockAdded(base, 1, 2, toMatrix(fa).transpose() * toMatrix(fb));

    Matrix target = base;
    target.block_add_At_B(1, 2, fa, fb);
    expectMatrixNear(target, expected, 1e-13);

    target = base;
    // The fixed partner fb has P rows, so only the first P rows of ma may enter the product.
    target.block_add_At_B(1, 2, ma, fb);
    expectMatrixNear(target, expected, 1e-13);

    target = base;
    target.block_add_At_B(1, 2, fa, mb);
    expectMatrixNear(target, expected, 1e-13);

    target = base;
    // fb fixes the inner size P, so only the first P columns of the 4 x (P + 1) matrix wide are
    // used, as pattern(4, P, 2.2) in the expected value shows.
    target.block_add_A_B(2, 3, wide, fb);
    expectMatrixNear(target, withBlockAdded(base, 2, 3, pattern(4, P, 2.2) * toMatrix(fb)), 1e-13);
}

TEST(MatrixBlocks, FixedFormsAgreeWithMatrixForms) {
    checkFixedAtA<2, 2>();
    checkFixedAtA<2, 3>();
    checkFixedAtA<3, 2>();
    checkFixedAtA<3, 3>();
    checkFixedAtA<3, 4>();
    checkFixedAtA<4, 3>();
    checkFixedAtA<4, 4>();

    checkFixedProducts<2, 2, 2>();
    checkFixedProducts<2, 2, 3>();
    checkFixedProducts<2, 3, 2>();
    checkFixedProducts<2, 3, 3>();
    checkFixedProducts<3, 3, 4>();
    checkFixedProducts<4, 4, 3>();

    const Matrix base = pattern(5, 5, 0.1);
    const Vector4 v{{1, -2, 0.5, 3}};
    Matrix fixedTarget = base, dynamicTarget = base;
    fixedTarget.block_add_a_at(1, 0, v);
    dynamicTarget.block_add_a_at(1, 0, Vector{1, -2, 0.5, 3});
    // The fixed and dynamic vectors hold the same four values, so their blocks must match exactly.
    expectMatrixNear(fixedTarget, dynamicTarget, 0.0);
}

TEST(MatrixBlocks, FixedFormsHaveNoZeroSkip) {
    Matrix target(2, 2);
    Matrix2x2 a{{0, 1, 0, 1}};
    Matrix2x2 b{{kInf, 0, 1, 0}};
    target.block_add_At_B(0, 0, a, b);
    // Entry (0,0) is 0 * inf + 0 * 1, and 0 * inf is NaN.
    EXPECT_TRUE(std::isnan(target(0, 0)));  // 0 * inf is summed, not skipped

    Matrix dynamicTarget(2, 2);
    dynamicTarget.block_add_At_B(0, 0, toMatrix(a), toMatrix(b));
    // The same inputs as Matrix operands skip a's zero entries, so no infinity reaches entry
    // (0,0).
    EXPECT_EQ(dynamicTarget(0, 0), 0.0);  // the all-Matrix form skips the zero
}

}  // namespace
}  // namespace kelpa
