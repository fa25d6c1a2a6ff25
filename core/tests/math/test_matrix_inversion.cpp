/*
 * Tests the matrix inversion routines against reference inverses. invertMatrix is tested for
 * dynamic Matrix objects, with an optional AnalysisContext whose cancellation is honoured, and for
 * fixed 2 x 2, 3 x 3 and 4 x 4 matrices. invertSymmetricMatrix is tested for full, packed and
 * fixed symmetric storage, along with the det2x2, det3x3, det4x4 and adjoint helpers. The case
 * tables are shared between tests by index. Failure cases cover singular, rounding-singular,
 * non-square and non-finite inputs, and pin down what the output holds afterwards. Depending on
 * the form, that is the untouched output, the identity or the adjugate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/AnalysisContext.h"
#include "math/MatrixInversion.h"
#include "support/MatrixFixtures.h"

namespace kelpa {
namespace {

// The side length is the rounded square root of the value count, so 16 values give 4 x 4. Values
// are read row-major, as the tables are written.
Matrix squareMatrix(const std::vector<double>& values) {
    const int n = int(std::lround(std::sqrt(double(values.size()))));
    return test::makeMatrix(n, n, values);
}

// Returns 0 for an empty list. It scales the absolute tolerances to the size of each expected
// inverse.
double maxAbs(const std::vector<double>& values) {
    double largest = 0.0;
    for (double v : values) largest = std::max(largest, std::fabs(v));
    return largest;
}

// Copies the first N * N values in flat row-major order, so the list must hold at least that many.
template <int N>
FixedMatrix<N, N> fixedMatrix(const std::vector<double>& values) {
    FixedMatrix<N, N> f;
    for (int k = 0; k < N * N; ++k) f[k] = values[size_t(k)];
    return f;
}

// Inverses and determinants computed with numpy.linalg.inv / numpy.linalg.det
// (numpy 2.4) and pasted with repr(); the tolerance is relative to the largest
// element of the inverse and allows for the condition number.
struct InverseCase {
    const char* name;
    std::vector<double> a;
    std::vector<double> inverse;
    // Checked only for the 3 x 3 and 4 x 4 cases, where fixed determinant helpers exist.
    double det;
    // Looser for the Hilbert case, whose condition number of 1.5e7 amplifies rounding in the
    // inverse.
    double relativeTolerance;
};

// Built once on first use. Tests reach entries by index: [2] is the dense 4 x 4 and [4] the
// Hilbert matrix, so reordering the list breaks them.
const std::vector<InverseCase>& inverseCases() {
    static const std::vector<InverseCase> cases = {
        {"second difference 3x3", {2, -1, 0, -1, 2, -1, 0, -1, 2},
         {0.75, 0.5, 0.24999999999999994, 0.5, 1.0, 0.4999999999999999, 0.24999999999999994,
          0.4999999999999999, 0.7499999999999999},
         4.0, 1e-14},
        {"permutation needing row swaps 3x3", {0, 0, 3, 1, 0, 0, 0, 2, 0},
         {0.0, 1.0, 0.0, 0.0, 0.0, 0.5, 0.3333333333333333, 0.0, 0.0}, 6.0, 1e-15},
        {"dense 4x4", {4, -2, 1, 3, 3, 6, -4, 2, 2, 1, 8, -5, 1, -3, 2, 7},
         {0.25151148730350664, 0.027811366384522376, 0.009673518742442565, -0.10882708585247886,
          -0.1608222490931076, 0.14087061668681983, 0.07073760580411126, 0.07920193470374849,
          -0.09189842805320436, 0.0090689238210399, 0.11185006045949217, 0.11668681983071344,
          -0.07859733978234582, 0.05380894800483675, -0.0030229746070133024, 0.15900846432889962},
         1653.9999999999984, 1e-14},
        {"well conditioned at scale 1e-9, 5x5",
         {5e-09, 1e-09, 0.0, 2e-09, 1e-09, 1e-09, 6.000000000000001e-09, 2e-09, 0.0, 1e-09, 0.0, 2e-09,
          7.000000000000001e-09, 1e-09, 3.0000000000000004e-09, 2e-09, 0.0, 1e-09, 8e-09, 1e-09, 1e-09,
          1e-09, 3.0000000000000004e-09, 1e-09, 9.000000000000001e-09},
         {238642297.65013057, -46475195.8224543, 32898172.32375979, -60574412.53263708, -25587467.36292428,
          -46475195.8224543, 193733681.46214098, -58485639.68668406, 18798955.61357702, 1044386.4229765021,
          32898172.323759787, -58485639.68668405, 187467362.92428195, -24543080.93994778,
          -56919060.05221932, -60574412.532637075, 18798955.613577023, -24543080.93994778,
          143603133.15926892, -3133159.268929501, -25587467.36292428, 1044386.4229765054,
          -56919060.05221932, -3133159.2689295006, 133159268.9295039},
         9.575000000000041e-42, 1e-14},
        {"Hilbert 6x6, condition 1.5e7",
         {1.0, 0.5, 0.3333333333333333, 0.25, 0.2, 0.16666666666666666, 0.5, 0.3333333333333333, 0.25, 0.2,
          0.16666666666666666, 0.14285714285714285, 0.3333333333333333, 0.25, 0.2, 0.16666666666666666,
          0.14285714285714285, 0.125, 0.25, 0.2, 0.16666666666666666, 0.14285714285714285, 0.125,
          0.1111111111111111, 0.2, 0.16666666666666666, 0.14285714285714285, 0.125, 0.1111111111111111, 0.1,
          0.16666666666666666, 0.14285714285714285, 0.125, 0.1111111111111111, 0.1, 0.09090909090909091},
         {36.0000000049468, -630.000000142647, 3360.0000009708674, -7560.000002535307, 7560.000002806657,
          -2772.0000011084558, -630.000000140884, 14700.000004062353, -88200.00002765079, 211680.00007221373,
          -220500.00007994342, 83160.00003157012, 3360.0000009502787, -88200.00002740198, 564480.0001865203,
          -1411200.0004871404, 1512000.0005392884, -582120.000212969, -7560.000002464719, 211680.00007107493,
          -1411200.000483806, 3628800.001263601, -3969000.0013988875, 1552320.0005524377, 7560.0000027137185,
          -220500.00007825808, 1512000.0005327133, -3969000.001391363, 4410000.001540349, -1746360.0006083092,
          -2772.000001066969, 83160.00003077011, -582120.0002094604, 1552320.000547086, -1746360.0006056745,
          698544.0002391931},
         5.367299885478372e-18, 1e-8},
    };
    return cases;
}

// Checks the shape first, so a wrongly sized result stops before any element is indexed. The
// tolerance is one absolute value for all elements. For the Hilbert case it is 1e-8 times
// 4410000.0015, about 0.044.
void expectInverse(const Matrix& actual, const std::vector<double>& expected, double relativeTolerance) {
    const int n = int(std::lround(std::sqrt(double(expected.size()))));
    ASSERT_EQ(actual.rows(), n);
    ASSERT_EQ(actual.columns(), n);
    const double tolerance = relativeTolerance * maxAbs(expected);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_NEAR(actual(i, j), expected[size_t(i * n + j)], tolerance) << i << "," << j;
}

TEST(GeneralInversion, MatchesNumpyIntoOutputAndInPlace) {
    for (const InverseCase& c : inverseCases()) {
        SCOPED_TRACE(c.name);
        const Matrix a = squareMatrix(c.a);
        // invertMatrix must resize the output to n x n, and expectInverse checks that it did.
        Matrix out(2, 7);  // wrong size on purpose
        ASSERT_TRUE(invertMatrix(out, a, nullptr));
        expectInverse(out, c.inverse, c.relativeTolerance);

        // The same object serves as input and output, so the routine must not overwrite entries it
        // still needs.
        Matrix inPlace = a;
        ASSERT_TRUE(invertMatrix(inPlace, inPlace, nullptr));
        expectInverse(inPlace, c.inverse, c.relativeTolerance);
    }
}

TEST(GeneralInversion, SmallSizesAndShapes) {
    // The output is preset to a known 2 x 2 so that a failed call can be shown to leave it alone.
    Matrix out = squareMatrix({1, 2, 3, 4});
    EXPECT_FALSE(invertMatrix(out, Matrix(2, 3), nullptr));
    EXPECT_EQ(out(1, 1), 4.0) << "a non-square input leaves the output as it was";

    // An empty input succeeds and makes the output empty as well.
    EXPECT_TRUE(invertMatrix(out, Matrix(), nullptr));
    EXPECT_TRUE(out.isEmpty());

    // For 1 x 1, the test expects 1e-13 to be refused and 1e-12 to be accepted.
    EXPECT_FALSE(invertMatrix(out, squareMatrix({1e-13}), nullptr));
    ASSERT_TRUE(invertMatrix(out, squareMatrix({1e-12}), nullptr));
    // Exact equality: the 1 x 1 inverse must be a single division.
    EXPECT_EQ(out(0, 0), 1.0 / 1e-12);

    out = squareMatrix({9});
    // The determinant is 1 * 4 - 2 * 2 = 0.
    EXPECT_FALSE(invertMatrix(out, squareMatrix({1, 2, 2, 4}), nullptr));
    EXPECT_EQ(out.rows(), 1) << "a failed 2 x 2 leaves the output untouched";
    ASSERT_TRUE(invertMatrix(out, squareMatrix({2, 0, 0, 4}), nullptr));
    // A zero tolerance demands exact halving and quartering.
    expectInverse(out, {0.5, 0, 0, 0.25}, 0.0);

    Matrix inPlace = squareMatrix({4, 7, 2, 6});  // numpy: [[0.6, -0.7], [-0.2, 0.4]]
    ASSERT_TRUE(invertMatrix(inPlace, inPlace, nullptr));
    expectInverse(inPlace, {0.6, -0.7000000000000001, -0.2, 0.4}, 1e-15);
}

// Matrices that are singular, exactly or up to rounding, at several scales:
// the inversion must refuse them rather than return huge entries.
TEST(GeneralInversion, SingularMatricesFail) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::vector<double> a;
    } cases[] = {
        {"1..9, rank 2 up to rounding", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"zero column", {1, 0, 2, 3, 0, 4, 5, 0, 6}},
        {"all zero", std::vector<double>(9, 0.0)},
        {"row 3 = 0.1 row 1 + 0.7 row 2, scaled 1e6",
         {1e6, 2e6, 3e6, 4e6, 2e6, 0, 1e6, 5e6, 0.1e6 + 0.7e6 * 2, 0.2e6 + 0, 0.3e6 + 0.7e6, 0.4e6 + 0.7e6 * 5,
          3e6, 1e6, 4e6, 1e6}},
        {"row 3 = 0.1 row 1 + 0.7 row 2, scaled 1e-6",
         {1e-6, 2e-6, 3e-6, 4e-6, 2e-6, 0, 1e-6, 5e-6, 0.1e-6 + 0.7e-6 * 2, 0.2e-6 + 0, 0.3e-6 + 0.7e-6,
          0.4e-6 + 0.7e-6 * 5, 3e-6, 1e-6, 4e-6, 1e-6}},
        {"outer product 5x5",
         {1, 2, 3, 4, 5, 0.5, 1, 1.5, 2, 2.5, 0.1, 0.2, 0.3, 0.4, 0.5, 3, 6, 9, 12, 15, 0.7, 1.4, 2.1, 2.8, 3.5}},
        {"NaN element", {1, 0, 0, 0, nan, 0, 0, 0, 1}},
        {"infinite element", {1, 0, 0, 0, inf, 0, 0, 0, 1}},
    };
    // Each case starts from an empty output, so only the return value is checked here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix out;
        EXPECT_FALSE(invertMatrix(out, squareMatrix(c.a), nullptr));
    }

    // 1..9 scaled: the elimination leaves a last pivot of rounding noise
    // (about -5e-17 and 2e-16) instead of an exact zero.
    for (double factor : {0.1, 1.0 / 3.0}) {
        SCOPED_TRACE(factor);
        Matrix a = squareMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9});
        // Multiplying by 0.1 and dividing by 3 round the elements differently, which gives the two
        // different noise pivots.
        if (factor == 0.1)
            a *= 0.1;
        else
            a /= 3.0;
        Matrix out;
        EXPECT_FALSE(invertMatrix(out, a, nullptr));
    }

    // 2 x 2 at scale 1e8 whose second row is the first times 0.5045 up to
    // rounding: the determinant is 16, rounding noise far above 1e-12.
    Matrix out;
    const Matrix scaled2 = squareMatrix({329562123.16547954, 545891578.3827469, 166277919.00666776, 275425205.982094});
    // Asserts that rounding really yields 16, so the case still tests what it claims. The diagonal
    // products are about 9.1e16, so 16 is about 1.8e-16 of them: singular at working precision,
    // although above any small absolute threshold.
    ASSERT_EQ(scaled2(0, 0) * scaled2(1, 1) - scaled2(1, 0) * scaled2(0, 1), 16.0);
    EXPECT_FALSE(invertMatrix(out, scaled2, nullptr));
}

TEST(GeneralInversion, TinyButRegularMatricesSucceed) {
    // The fixed 3 x 3 form keeps its absolute 1e-12 determinant threshold; the
    // general inversion judges the pivots relative to the matrix scale.
    const std::vector<double> tiny{1e-5, 0, 0, 0, 1e-5, 0, 0, 0, 1e-5};
    Matrix out;
    // The general form accepts a diagonal of 1e-5, since its pivots are judged against a matrix of
    // that scale.
    ASSERT_TRUE(invertMatrix(out, squareMatrix(tiny), nullptr));
    expectInverse(out, {1e5, 0, 0, 0, 1e5, 0, 0, 0, 1e5}, 1e-15);

    Matrix3x3 fixed{};
    // The determinant is (1e-5)^3 = 1e-15, below the fixed form's absolute threshold of 1e-12.
    EXPECT_FALSE(invertMatrix(fixed, fixedMatrix<3>(tiny)));
    // The failed fixed 3 x 3 leaves the identity in its output.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(fixed(i, j), i == j ? 1.0 : 0.0);
}

TEST(GeneralInversion, CancellationStopsLargeInversionsOnly) {
    AnalysisContext context;
    // Once cancelled, the test expects the 3 x 3 general inversion to fail, while the 2 x 2 still
    // succeeds.
    context.cancel();
    Matrix out;
    EXPECT_FALSE(invertMatrix(out, squareMatrix({2, -1, 0, -1, 2, -1, 0, -1, 2}), &context));
    EXPECT_TRUE(invertMatrix(out, squareMatrix({2, 0, 0, 4}), &context));

    Matrix symmetric = squareMatrix({2, 1, 1, 2});
    // Both symmetric storages are expected to honour cancellation even at 2 x 2 and 1 x 1.
    EXPECT_FALSE(invertSymmetricMatrix(symmetric, &context));
    SymmetricMatrix packed(1);
    packed(0, 0) = 2;
    EXPECT_FALSE(invertSymmetricMatrix(packed, &context));

    // The shared default context reaches every call that passes null.
    AnalysisContext::defaultContext().cancel();
    const bool canceled = invertMatrix(out, squareMatrix({2, -1, 0, -1, 2, -1, 0, -1, 2}), nullptr);
    // Reset right after the call, so later calls that pass null, in this test and in others, are
    // not cancelled.
    AnalysisContext::defaultContext().reset();
    EXPECT_FALSE(canceled);
}

TEST(FixedInversion, MatchesNumpy) {
    Matrix2x2 out2{};
    ASSERT_TRUE(invertMatrix(out2, fixedMatrix<2>({4, 7, 2, 6})));
    const double expected2[] = {0.6, -0.7000000000000001, -0.2, 0.4};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out2[k], expected2[k], 1e-15);

    for (const InverseCase& c : inverseCases()) {
        SCOPED_TRACE(c.name);
        const double tolerance = c.relativeTolerance * maxAbs(c.inverse);
        // Only the 3 x 3 and 4 x 4 table cases have fixed forms; the 5 x 5 and 6 x 6 cases are
        // skipped.
        if (c.a.size() == 9) {
            Matrix3x3 out{};
            ASSERT_TRUE(invertMatrix(out, fixedMatrix<3>(c.a)));
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], c.inverse[size_t(k)], tolerance);
            // det3x3 takes the nine elements as scalars in row-major order. The tolerance is
            // relative to the reference determinant.
            EXPECT_NEAR(det3x3(c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5], c.a[6], c.a[7], c.a[8]), c.det,
                        1e-14 * std::fabs(c.det));
        } else if (c.a.size() == 16) {
            Matrix4x4 out{};
            ASSERT_TRUE(invertMatrix(out, fixedMatrix<4>(c.a)));
            for (int k = 0; k < 16; ++k) EXPECT_NEAR(out[k], c.inverse[size_t(k)], tolerance);
            EXPECT_NEAR(det4x4(fixedMatrix<4>(c.a)), c.det, 1e-13 * std::fabs(c.det));
        }
    }
}

TEST(FixedInversion, FailuresLeaveIdentityOrAdjugate) {
    // Preset to 5s, so the identity checked below must have been written by the failed call.
    Matrix2x2 out2{{5, 5, 5, 5}};
    EXPECT_FALSE(invertMatrix(out2, fixedMatrix<2>({1, 2, 2, 4})));
    EXPECT_EQ(out2[0], 1.0);
    EXPECT_EQ(out2[1], 0.0);
    EXPECT_EQ(out2[3], 1.0);

    // Row 2 = row 0 + row 1; its adjugate computed with numpy from the cofactors.
    const Matrix4x4 singular = fixedMatrix<4>({1, 2, 3, 4, 2, 0, 1, 5, 3, 2, 4, 9, 0, 1, 1, 1});
    // Every row of the adjugate is proportional to (-3, -2, 1, 1), matching the dependency among
    // the rows: the adjugate times the matrix is zero.
    const double adjugate[] = {-3, -3, 3, 0, -2, -2, 2, 0, 1, 1, -1, 0, 1, 1, -1, 0};
    Matrix4x4 out4{};
    // On failure the 4 x 4 output holds the adjugate rather than the identity.
    EXPECT_FALSE(invertMatrix(out4, singular));
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(out4[k], adjugate[k], 1e-12) << k;
    EXPECT_EQ(det4x4(singular), 0.0);
}

TEST(Determinants, SmallCases) {
    // The determinant is 1 * 4 - 2 * 3 = -2.
    EXPECT_EQ(det2x2(1, 2, 3, 4), -2.0);
    EXPECT_EQ(det3x3(1, 0, 0, 0, 1, 0, 0, 0, 1), 1.0);
    EXPECT_EQ(det4x4(fixedMatrix<4>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})), 1.0);
    // det3x3 takes row-major elements: an upper-triangular matrix gives its diagonal product.
    EXPECT_EQ(det3x3(2, 7, 9, 0, 3, 8, 0, 0, 5), 30.0);

    // numpy: det(dense4) * inv(dense4)
    const double adjugate[] = {416, 46, 16, -180, -266, 233, 117, 131, -152, 15, 185, 193, -130, 89, -5, 263};
    Matrix4x4 out{};
    // The dense case's determinant is 1654, so each adjugate entry is 1654 times the inverse
    // entry. For example, 1654 * 0.25151... = 416.
    adjoint(out, fixedMatrix<4>(inverseCases()[2].a));
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(out[k], adjugate[k], 1e-12) << k;
}

// Symmetric inverses computed with numpy.linalg.inv.
struct SymmetricCase {
    const char* name;
    std::vector<double> a;
    std::vector<double> inverse;
};

const std::vector<SymmetricCase>& symmetricCases() {
    static const std::vector<SymmetricCase> cases = {
        {"positive definite 4x4", {4, 1, 0, 1, 1, 5, 2, 0, 0, 2, 6, 1, 1, 0, 1, 3},
         {0.2979591836734694, -0.07755102040816325, 0.044897959183673466, -0.1142857142857143,
          -0.07755102040816325, 0.2530612244897959, -0.09387755102040816, 0.05714285714285715,
          0.04489795918367346, -0.09387755102040815, 0.2122448979591837, -0.08571428571428572,
          -0.11428571428571428, 0.057142857142857134, -0.0857142857142857, 0.4}},
        {"indefinite 3x3", {1, 2, 0, 2, 1, 3, 0, 3, -2},
         {3.6666666666666665, -1.3333333333333333, -2.0, -1.3333333333333333, 0.6666666666666666, 1.0, -2.0, 1.0,
          1.0}},
        {"zero diagonal element 3x3", {2, 1, 1, 1, 3, 1, 1, 1, 0},
         {0.3333333333333333, -0.33333333333333337, 0.6666666666666667, -0.33333333333333337, 0.3333333333333333,
          0.33333333333333337, 0.6666666666666667, 0.33333333333333337, -1.6666666666666667}},
    };
    return cases;
}

// The sweep reads only the upper triangle: the lower one is filled with junk.
Matrix upperOnly(const std::vector<double>& values) {
    Matrix m = squareMatrix(values);
    for (int i = 1; i < m.rows(); ++i)
        for (int j = 0; j < i; ++j) m[i][j] = 1000.0 + i + j;
    return m;
}

TEST(SymmetricInversion, SweepMatchesNumpyInBothStorages) {
    for (const SymmetricCase& c : symmetricCases()) {
        SCOPED_TRACE(c.name);
        Matrix m = upperOnly(c.a);
        ASSERT_TRUE(invertSymmetricMatrix(m, nullptr));
        expectInverse(m, c.inverse, 1e-14);

        const int n = m.rows();
        // Filled from the lower triangle of the full case. The checks below read all n x n
        // positions through the same accessor.
        SymmetricMatrix packed(n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) packed(i, j) = c.a[size_t(i * n + j)];
        ASSERT_TRUE(invertSymmetricMatrix(packed, nullptr));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) EXPECT_NEAR(packed(i, j), c.inverse[size_t(i * n + j)], 1e-14 * maxAbs(c.inverse));

        if (n == 3) {
            // The fixed symmetric 3 x 3 has an out-of-place and an in-place form, and the two must
            // agree exactly.
            Matrix3x3 fixed = fixedMatrix<3>(c.a);
            for (int k : {3, 6, 7}) fixed[k] = -99.0;  // lower triangle is not read
            Matrix3x3 out{};
            ASSERT_TRUE(invertSymmetricMatrix(out, fixed));
            // Runs after the out-of-place call, so fixed still held the input when out was
            // computed.
            ASSERT_TRUE(invertSymmetricMatrix(fixed));
            for (int k = 0; k < 9; ++k) {
                EXPECT_NEAR(out[k], c.inverse[size_t(k)], 1e-14 * maxAbs(c.inverse));
                EXPECT_EQ(fixed[k], out[k]);
            }
        }
    }
}

TEST(SymmetricInversion, SingularGramMatricesFailInBothStorages) {
    // Normal equations of data whose fourth column is a combination of the
    // others: singular, though rounding leaves pivots of about 1e-16. Also
    // with the unknowns in very different units (columns scaled by up to
    // 1e8), where the noise pivot is far below the largest diagonal but not
    // below its own row.
    const double unitScales[][4] = {{1, 1, 1, 1}, {1e4, 1, 1e-4, 1e-2}, {1e-8, 1e3, 1, 1e8}};
    // Four seeds times three column scalings give twelve singular cases.
    for (double seed : {1.85, 2.22, 2.59, 7.4})
        for (const double* unit : unitScales) {
        SCOPED_TRACE(seed);
        SCOPED_TRACE(unit[0]);
        Matrix data(8, 4);
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 3; ++j) data[i][j] = std::sin(seed * (i + 1) + 1.3 * j * j);
            // The combination is built before the column scaling. Scaling columns keeps the rank
            // at 3, so the Gram matrix stays singular in every unit set.
            data[i][3] = 0.3 * data[i][0] - 0.7 * data[i][1] + 0.1 * data[i][2];
            for (int j = 0; j < 4; ++j) data[i][j] *= unit[j];
        }
        // 4 x 4 normal matrix of the 8 x 4 data, with rank at most 3.
        Matrix gram = data.transpose() * data;
        SymmetricMatrix packed(4);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j <= i; ++j) packed(i, j) = gram(i, j);
        EXPECT_FALSE(invertSymmetricMatrix(gram, nullptr));
        EXPECT_FALSE(invertSymmetricMatrix(packed, nullptr));
    }

    // Ill-conditioned but regular: the Hilbert matrix of the general table.
    const InverseCase& hilbert = inverseCases()[4];
    Matrix m = squareMatrix(hilbert.a);
    ASSERT_TRUE(invertSymmetricMatrix(m, nullptr));
    expectInverse(m, hilbert.inverse, hilbert.relativeTolerance);
}

TEST(SymmetricInversion, UnknownsInVeryDifferentUnitsStillInvert) {
    // D A D with A the positive definite 4x4 of the numpy table: its inverse
    // is D^-1 A^-1 D^-1 whatever the spread of D, though the diagonal runs
    // from 4e12 to 3e-12.
    const SymmetricCase& pd = symmetricCases()[0];
    // Scaling by d makes the diagonal run from 1e12 * 4 = 4e12 down to 1e-12 * 3 = 3e-12.
    const double d[4] = {1e6, 1.0, 1e-3, 1e-6};
    std::vector<double> scaled(16), expected(16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            scaled[size_t(4 * i + j)] = d[i] * pd.a[size_t(4 * i + j)] * d[j];
            // Elementwise form of D^-1 A^-1 D^-1: the reference inverse entry divided by d[i] *
            // d[j].
            expected[size_t(4 * i + j)] = pd.inverse[size_t(4 * i + j)] / (d[i] * d[j]);
        }
    Matrix m = upperOnly(scaled);
    SymmetricMatrix packed(4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j) packed(i, j) = scaled[size_t(4 * i + j)];
    ASSERT_TRUE(invertSymmetricMatrix(m, nullptr));
    ASSERT_TRUE(invertSymmetricMatrix(packed, nullptr));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double e = expected[size_t(4 * i + j)];
            // The tolerance is relative to each element. The 1e-300 term keeps it positive should
            // an expected element be zero.
            EXPECT_NEAR(m(i, j), e, 1e-13 * std::fabs(e) + 1e-300) << i << "," << j;
            EXPECT_NEAR(packed(i, j), e, 1e-13 * std::fabs(e) + 1e-300) << i << "," << j;
        }

    Matrix diagonal = squareMatrix({1e12, 0, 0, 0, 1, 0, 0, 0, 1e-6});
    ASSERT_TRUE(invertSymmetricMatrix(diagonal, nullptr));
    // A diagonal matrix must invert to exact reciprocals whatever its spread.
    expectInverse(diagonal, {1e-12, 0, 0, 0, 1, 0, 0, 0, 1e6}, 0.0);
}

TEST(SymmetricInversion, EdgeCases) {
    Matrix swapped = squareMatrix({0, 1, 1, 0});
    // The determinant is -1, so the matrix is regular, yet the symmetric sweep refuses it.
    EXPECT_FALSE(invertSymmetricMatrix(swapped, nullptr)) << "no non-zero diagonal to pivot on";

    Matrix m = squareMatrix({4, 1, 7, 2});  // inverts [[4, 1], [1, 2]]
    ASSERT_TRUE(invertSymmetricMatrix(m, nullptr));
    // The determinant of [[4, 1], [1, 2]] is 7, so the inverse is [[2, -1], [-1, 4]] / 7.
    expectInverse(m, {2.0 / 7, -1.0 / 7, -1.0 / 7, 4.0 / 7}, 1e-15);

    Matrix rank1 = squareMatrix({1, 1, 1, 1});
    EXPECT_FALSE(invertSymmetricMatrix(rank1, nullptr));
    Matrix notSquare(2, 3);
    EXPECT_FALSE(invertSymmetricMatrix(notSquare, nullptr));
    Matrix empty;
    // Empty matrices succeed in both storages, as in the general inversion.
    EXPECT_TRUE(invertSymmetricMatrix(empty, nullptr));
    SymmetricMatrix emptyPacked;
    EXPECT_TRUE(invertSymmetricMatrix(emptyPacked, nullptr));

    Matrix2x2 two{{4, 1, 1, 2}};
    ASSERT_TRUE(invertSymmetricMatrix(two));
    EXPECT_NEAR(two[1], -1.0 / 7, 1e-16);
    Matrix2x2 singularTwo{{1, 2, 2, 4}};
    EXPECT_FALSE(invertSymmetricMatrix(singularTwo));
    // After the failure, element 0 stays 1 and element 1 becomes 0.
    EXPECT_EQ(singularTwo[0], 1.0);
    EXPECT_EQ(singularTwo[1], 0.0);

    Matrix3x3 tiny{{1e-5, 0, 0, 0, 1e-5, 0, 0, 0, 1e-5}};
    // The determinant is 1e-15, the same case the fixed general 3 x 3 refuses.
    EXPECT_FALSE(invertSymmetricMatrix(tiny));
    EXPECT_EQ(tiny[0], 1e-5) << "a failed 3 x 3 leaves the matrix unchanged";
}

}  // namespace
}  // namespace kelpa
