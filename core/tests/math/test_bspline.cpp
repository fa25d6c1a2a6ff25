/*
 * Checks the B-spline code in three layers: the one-dimensional basis against tabulated reference
 * values, the two-dimensional kernel of BSpline2, and Spline2 evaluation against reference values.
 * bsplineBasis and bsplineBasisDerivative fill degree + 1 entries for a local coordinate t in [0,
 * 1]. BSpline2 maps a position to a patch index pair, a local coordinate and a tensor-product
 * kernel of weights and flat coefficient indexes. Spline2 combines that kernel with its
 * coefficient array. The tests also cover how a domain edge maps to the last patch, how invalid
 * positions and null bases are refused, and how patch counts and sizes are derived.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math/BSpline.h"
#include "math/Spline2.h"

namespace kelpa {
namespace {

// Basis segments at t = 0.3, computed offline with scipy:
//   b = scipy.interpolate.BSpline.basis_element(numpy.arange(d + 2))
//   values[k] = b(t + d - k), derivatives[k] = b.derivative()(t + d - k)
struct BasisRow {
    // The degree gives the number of entries, degree + 1, in both vectors.
    int degree;
    std::vector<double> values, derivatives;
};
const BasisRow kBasisAt03[] = {
    {0, {1.0}, {0.0}},
    {1, {0.7, 0.30000000000000004}, {-1.0, 1.0}},
    {2, {0.24500000000000013, 0.71, 0.04499999999999995}, {-0.7000000000000002, 0.40000000000000036, 0.2999999999999998}},
    {3,
     {0.057166666666666706, 0.5901666666666667, 0.3481666666666666, 0.004499999999999993},
     {-0.24500000000000013, -0.46499999999999986, 0.665, 0.04499999999999995}},
    {4,
     {0.010004166666666677, 0.29798333333333343, 0.5743583333333333, 0.11731666666666664, 0.00033749999999999926},
     {-0.057166666666666706, -0.533, 0.2420000000000001, 0.3436666666666666, 0.004499999999999993}},
    {5,
     {0.001400583333333335, 0.10991791666666673, 0.5068225000000001, 0.35101916666666666, 0.03081958333333332,
      2.0249999999999943e-05},
     {-0.010004166666666677, -0.28797916666666673, -0.27637499999999987, 0.4570416666666667, 0.11697916666666663,
      0.00033749999999999926}},
};

TEST(BSplineBasis, MatchesCardinalBSplines) {
    for (const BasisRow& row : kBasisAt03) {
        double values[6], derivatives[6];
        // Both outputs fit the fixed arrays of six because degrees stop at 5.
        bsplineBasis(row.degree, 0.3, values);
        bsplineBasisDerivative(row.degree, 0.3, derivatives);
        for (int k = 0; k <= row.degree; ++k) {
            EXPECT_NEAR(values[k], row.values[size_t(k)], 1e-15) << "degree " << row.degree << " entry " << k;
            EXPECT_NEAR(derivatives[k], row.derivatives[size_t(k)], 1e-14) << "degree " << row.degree << " entry " << k;
        }
    }
}

TEST(BSplineBasis, PartitionOfUnityAndContinuityAcrossPatches) {
    for (int d = 0; d <= 5; ++d) {
        for (double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
            // At every t the degree + 1 values sum to 1 and their derivatives to 0.
            double b[6], db[6], sum = 0.0, dsum = 0.0;
            bsplineBasis(d, t, b);
            bsplineBasisDerivative(d, t, db);
            for (int k = 0; k <= d; ++k) {
                sum += b[k];
                dsum += db[k];
            }
            EXPECT_NEAR(sum, 1.0, 1e-15) << d;
            EXPECT_NEAR(dsum, 0.0, 1e-14) << d;
        }
        // The degree-0 basis is 1 at both ends, so the end-to-start check below does not apply to
        // it.
        if (d == 0) continue;
        // Entry k at t = 1 is the same function as entry k - 1 at t = 0, one patch on.
        double end[6], start[6];
        bsplineBasis(d, 1.0, end);
        bsplineBasis(d, 0.0, start);
        // For d ≥ 1, entry 0 has fallen to zero by the end of its patch.
        EXPECT_EQ(end[0], 0.0);
        for (int k = 1; k <= d; ++k) EXPECT_NEAR(end[k], start[k - 1], 1e-15) << d;
    }
}

TEST(BSpline2, KernelWeightsAndIndexes) {
    // Degree 3 at the centre of patch (1, 2) of a 4 x 5 grid over 8 x 5.
    const BSpline2 basis(3, Rect(0, 0, 8, 5), 4, 5);
    double w[kMaxKernelSize];
    int idx[kMaxKernelSize], ix = -1, iy = -1;
    ASSERT_TRUE(basis.kernel(w, ix, iy, idx, {3.0, 2.5}, BSpline2::Value));
    EXPECT_EQ(ix, 1);
    EXPECT_EQ(iy, 2);
    const double b[4] = {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Weights are the x basis times the y basis, with x as the slower index.
            EXPECT_NEAR(w[i * 4 + j], b[i] * b[j], 1e-16);
            // Coefficients form an (nx + d) by (ny + d) row-major array. Entry (ix + i, iy + j)
            // has flat index (ix + i) * (ny + 3) + iy + j, here with row length 5 + 3 = 8.
            EXPECT_EQ(idx[i * 4 + j], (1 + i) * (5 + 3) + 2 + j);
        }

    // The right and bottom edges belong to the last patch at local coordinate 1.
    ASSERT_TRUE(basis.kernel(w, ix, iy, idx, {8.0, 5.0}, BSpline2::Value));
    EXPECT_EQ(ix, 3);
    EXPECT_EQ(iy, 4);
    EXPECT_NEAR(w[15], 1.0 / 36, 1e-16);  // (t^3/6)^2 at t = 1
    // The coefficient row is 3 + 3 = 6 and the column is 4 + 3 = 7.
    EXPECT_EQ(idx[15], 6 * 8 + 7);         // the last coefficient

    // Degree 0: one weight and one index; derivatives vanish.
    const BSpline2 flat(0, Rect(0, 0, 3, 3), 3, 3);
    ASSERT_TRUE(flat.kernel(w, ix, iy, idx, {2.5, 1.2}, BSpline2::Value));
    EXPECT_EQ(w[0], 1.0);
    // Patches of size 1 put (2.5, 1.2) in patch (2, 1). The row length is ny + 0 = 3, so the index
    // is 2 * 3 + 1.
    EXPECT_EQ(idx[0], 2 * 3 + 1);
    ASSERT_TRUE(flat.kernel(w, ix, iy, idx, {2.5, 1.2}, BSpline2::DerivativeY));
    EXPECT_EQ(w[0], 0.0);
}

TEST(BSpline2, KernelRefusesPositionsOutsideAndNullBases) {
    double w[kMaxKernelSize];
    int idx[kMaxKernelSize], ix = -5, iy = -5;
    const BSpline2 basis(3, Rect(0, 0, 4, 4), 2, 2);
    // These points lie just outside the closed domain or are not finite.
    for (Vector2 p : {Vector2{-1e-12, 1}, Vector2{1, 4 + 1e-12}, Vector2{NAN, 1}, Vector2{1, INFINITY}})
        EXPECT_FALSE(basis.kernel(w, ix, iy, idx, p, BSpline2::Value));
    // Refused calls leave ix and iy as they were.
    EXPECT_EQ(ix, -5);

    Rect unset(0, 0, 4, 4);
    unset.brxSet = false;
    const BSpline2 nulls[] = {
        BSpline2(3, Rect(0, 0, 4, 4), 0, 0),            // no patches
        BSpline2(6, Rect(0, 0, 4, 4), 2, 2),            // no closed-form basis
        BSpline2(-1, Rect(0, 0, 4, 4), 2, 2),           // degree unset
        BSpline2(3, unset, 2, 2),                       // domain unset
        BSpline2(3, Rect(0, 0, 4, 4), kMaxPatchCount + 1, 2),  // count beyond the bound
        BSpline2(3),
    };
    for (const BSpline2& b : nulls) {
        EXPECT_TRUE(b.isNull());
        EXPECT_FALSE(b.kernel(w, ix, iy, idx, {1, 1}, BSpline2::Value));
    }
    EXPECT_EQ(ix, -5);
}

TEST(BSpline2, CountAdjustmentAndPatchSize) {
    const Rect r(0, 0, 10, 20);
    struct Case {
        int nx, ny, wantNx, wantNy;
        double width, height;
    } cases[] = {{0, 5, 5, 5, 2, 4}, {5, -1, 5, 5, 2, 4}, {0, 0, 0, 0, 1, 1}, {2, 4, 2, 4, 5, 5}};
    for (const Case& c : cases) {
        const BSpline2 b(3, r, c.nx, c.ny);
        EXPECT_EQ(b.nx(), c.wantNx);
        EXPECT_EQ(b.ny(), c.wantNy);
        EXPECT_EQ(b.patchWidth(), c.width);
        EXPECT_EQ(b.patchHeight(), c.height);
    }
    BSpline2 b(3, r, 2, 4);
    b.setDefinitionDomain(Rect());
    // An empty domain also gives patches of size 1.
    EXPECT_EQ(b.patchWidth(), 1.0);
    EXPECT_EQ(b.patchHeight(), 1.0);
    Vector2 c{};
    EXPECT_FALSE(b.patchCenter(c, 2, 0));
    b.setDefinitionDomain(r);
    ASSERT_TRUE(b.patchCenter(c, 1, 3));
    // Patch (1, 3) on 5 by 5 patches has its centre at (1.5 * 5, 3.5 * 5).
    EXPECT_EQ(c[0], 7.5);
    EXPECT_EQ(c[1], 17.5);
    int ix = 0, iy = 0;
    double tx = 0, ty = 0;
    ASSERT_TRUE(b.patchInfo(ix, iy, tx, ty, {10, 0}));
    // x = 10 is the right edge, so it falls in the last patch (1) at t = 1. y = 0 is patch 0 at t
    // = 0.
    EXPECT_EQ(ix, 1);
    EXPECT_EQ(tx, 1.0);
    EXPECT_EQ(iy, 0);
    EXPECT_EQ(ty, 0.0);
}

// Values and first derivatives computed offline with scipy.interpolate.bisplev
// on the extended uniform knots tlx + patchWidth * arange(-d, nx + d + 1) (and
// likewise in y), coefficients c[r][s] = sin(1.3 r + 0.7 s) + 0.1 r s
// flattened row by row.
struct BisplevCase {
    // The degree, the patch counts and the domain set up the spline. The position (x, y) goes with
    // the expected value and partial derivatives.
    int degree, nx, ny;
    Rect domain;
    double x, y, value, dx, dy;
};
// Each spline is checked at its two opposite corners, on edges and at an inner point.
const BisplevCase kBisplev[] = {
    {3, 4, 3, Rect(-1.0, 2.0, 3.0, 5.0), -1.0, 2.0, 0.7334041019637435, -0.26955036491655676, -0.10263061315619876},
    {3, 4, 3, Rect(-1.0, 2.0, 3.0, 5.0), 3.0, 5.0, 2.0866932425313225, -0.4811246389444095, 0.016864701522743296},
    {3, 4, 3, Rect(-1.0, 2.0, 3.0, 5.0), 0.48, 4.43, 0.4292442658450975, 1.0646283464732114, 0.6298642665555572},
    {3, 4, 3, Rect(-1.0, 2.0, 3.0, 5.0), 3.0, 3.5, 1.8922203297869584, -0.09231376102681106, 0.3118037704736224},
    {3, 4, 3, Rect(-1.0, 2.0, 3.0, 5.0), -0.5, 5.0, -0.08840958307461302, 0.43426386991243865, 0.16810716321646815},
    {2, 3, 5, Rect(0.0, 0.0, 6.0, 2.5), 0.0, 0.0, 0.6542683248701415, 0.3321594812512959, 0.6899569286461799},
    {2, 3, 5, Rect(0.0, 0.0, 6.0, 2.5), 6.0, 2.5, 2.5640856405480643, -0.02021331278029259, 0.1329879104046361},
    {2, 3, 5, Rect(0.0, 0.0, 6.0, 2.5), 2.2199999999999998, 2.0250000000000004, 0.10628861505614301,
     0.4974353075321666, 0.9167349791900169},
    {2, 3, 5, Rect(0.0, 0.0, 6.0, 2.5), 6.0, 1.25, 1.3187255514442056, 0.6817143652943127, 1.6574671229752516},
    {2, 3, 5, Rect(0.0, 0.0, 6.0, 2.5), 1.0, 2.5, -0.14503985997963093, 0.46678873087121486, 0.6748072525698561},
    {5, 2, 2, Rect(10.0, -4.0, 11.0, -3.0), 10.0, -4.0, -0.0360827278114479, -0.577877168175228,
     -0.12728331499851053},
    {5, 2, 2, Rect(10.0, -4.0, 11.0, -3.0), 11.0, -3.0, 2.1700853864055105, 0.5823260925545608, 0.6826275699629155},
    {5, 2, 2, Rect(10.0, -4.0, 11.0, -3.0), 10.37, -3.19, 0.8848543796372538, 2.1952181375070556, 1.3403683152679182},
    {5, 2, 2, Rect(10.0, -4.0, 11.0, -3.0), 11.0, -3.5, 1.6900363353103867, 1.3870331423989084, 1.224377884915939},
    {5, 2, 2, Rect(10.0, -4.0, 11.0, -3.0), 10.25, -3.0, 0.866939708775277, 2.2586435776702514, 1.2843156667164601},
};

TEST(Spline2, EvaluationMatchesBisplev) {
    for (const BisplevCase& c : kBisplev) {
        Spline2 s(c.degree, c.domain, c.nx, c.ny);
        // The fill formula matches the one used for the reference values, with r over rows and q
        // over columns.
        for (int r = 0; r < s.coefficients().rows(); ++r)
            for (int q = 0; q < s.coefficients().columns(); ++q)
                s.coefficients()[r][q] = std::sin(1.3 * r + 0.7 * q) + 0.1 * r * q;
        bool ok = false;
        EXPECT_NEAR(s.eval({c.x, c.y}, &ok, BSpline2::Value), c.value, 1e-13) << c.degree << " " << c.x << " " << c.y;
        EXPECT_TRUE(ok);
        EXPECT_NEAR(s.eval({c.x, c.y}, &ok, BSpline2::DerivativeX), c.dx, 1e-12) << c.degree << " " << c.x;
        EXPECT_NEAR(s.eval({c.x, c.y}, &ok, BSpline2::DerivativeY), c.dy, 1e-12) << c.degree << " " << c.y;
    }
}

TEST(Spline2, EvalOutsideOrWithForeignArrayIsZero) {
    Spline2 s(3, Rect(0, 0, 2, 2), 2, 2);
    s.coefficients()[0][0] = 5;
    bool ok = true;
    // (3, 1) lies outside the 2 by 2 domain, so the result is 0 and the flag is cleared.
    EXPECT_EQ(s.eval({3, 1}, &ok), 0.0);
    EXPECT_FALSE(ok);
    // The flag pointer may be omitted.
    EXPECT_EQ(s.eval({3, 1}), 0.0);
    // An owner that replaced the array with a smaller one gets no reads past it.
    s.coefficients() = Array2<double>(2, 2);
    EXPECT_EQ(s.eval({1, 1}, &ok), 0.0);
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace kelpa
