// Rigid transformation of a data set: world and image systems, full and
// displacement-only modes, uncertainty propagation and the record of what was
// applied.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/Transformation.h"
#include "math/FixedMatrixProducts.h"
#include "support/DataSetFixtures.h"
#include "support/WorldFixtures.h"

namespace kelpa {
namespace {

using test::blank;
using test::makeWorldAoi;
using test::pointOf;
using test::valuesOf;

// Shorthand for the two coordinate systems passed to applyTransformation.
constexpr CsDataSystemType kWorld = CsDataSystemType::World3D;
constexpr CsDataSystemType kImage = CsDataSystemType::Image2D;

// A fixed seed gives the same vectors on every run; each component is drawn from [−scale, scale).
std::vector<Vector3> randomVectors(int n, double scale, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-scale, scale);
    std::vector<Vector3> out(static_cast<size_t>(n));
    for (auto& v : out) v = {uniform(generator), uniform(generator), uniform(generator)};
    return out;
}

// A rotation given in degrees plus a translation, shared by most tests and inverted in one.
const RigidTransform kTurn(Rotation(20.0, -35.0, 110.0, Rotation::Deg), Vector3{5.0, -7.5, 12.25});

// Rounds each component to float, as the data set stores it, so the expectations start from the
// same inputs the transform received.
Vector3 asFloats(const Vector3& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

void expectNear(const Vector3& actual, const Vector3& expected, double tolerance) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(actual[j], expected[j], tolerance) << "component " << j;
}

// Equal up to the rounding of the stored floats (of values up to `scale`).
void expectFloats(const Vector3& actual, const Vector3& expected, double scale = 1.0) {
    // 2e-7 is about 1.7 times float epsilon, scaled to the size of the values.
    expectNear(actual, expected, 2e-7 * scale);
}

TEST(Transformation, FullModeMovesPointsRotatesDisplacementsAndPropagatesSigma) {
    const auto points = randomVectors(50, 100.0, 1), moves = randomVectors(50, 1.0, 2),
               sigmas = randomVectors(50, 0.01, 3);
    TeskDataSet set;
    set.addData(makeWorldAoi(points, moves, sigmas).release());
    // false selects the full mode: coordinates get the whole transform, displacements the rotation
    // only.
    ASSERT_TRUE(applyTransformation(set, kTurn, false, kWorld));

    const Matrix3x3& m = kTurn.rotation().matrix();
    const TeskData& aoi = *set.data(0);
    for (int i = 0; i < 50; ++i) {
        const Vector3 p = asFloats(points[size_t(i)]), d = asFloats(moves[size_t(i)]);
        const Vector3 s = asFloats(sigmas[size_t(i)]);
        // The points reach 100 before the translation is added, so the tolerance is scaled by 200.
        expectFloats(pointOf(aoi, "X", "Y", "Z", i), kTurn * p, 200.0);
        expectFloats(pointOf(aoi, "U", "V", "W", i), m * d, 2.0);
        // Independent components: the variance of row r of M s is sum m_rc² s_c².
        for (int r = 0; r < 3; ++r) {
            double variance = 0.0;
            // For s = (0.5, 0.5, 0.5), each row of an orthonormal M has squares summing to 1, so
            // the result stays 0.5, as the next test checks.
            for (int c = 0; c < 3; ++c) variance += m(r, c) * m(r, c) * s[c] * s[c];
            EXPECT_NEAR(pointOf(aoi, "SIGMA_X", "SIGMA_Y", "SIGMA_Z", i)[r], std::sqrt(variance), 1e-9);
        }
    }
}

TEST(Transformation, SigmasKeepTheirSizeUnderTurns) {
    // Equal uncertainties are isotropic: a 45 degree turn leaves them as they
    // are, and a sign in the stored value does not matter.
    TeskDataSet set;
    // The second point's x sigma is −0.5; only its magnitude may count.
    set.addData(makeWorldAoi({{1, 2, 3}, {4, 5, 6}}, {}, {{0.5, 0.5, 0.5}, {-0.5, 0.5, 0.2}}).release());
    ASSERT_TRUE(applyTransformation(set, RigidTransform(Rotation(0, 0, 45, Rotation::Deg), {0, 0, 0}), false,
                                    kWorld));
    expectNear(pointOf(*set.data(0), "SIGMA_X", "SIGMA_Y", "SIGMA_Z", 0), {0.5, 0.5, 0.5}, 1e-7);
    // The x and y sigmas are equal in magnitude, so the turn leaves them at 0.5; z is untouched by
    // a turn about z.
    expectNear(pointOf(*set.data(0), "SIGMA_X", "SIGMA_Y", "SIGMA_Z", 1), {0.5, 0.5, 0.2}, 1e-7);
    // A quarter turn about z swaps the x and y uncertainties.
    ASSERT_TRUE(applyTransformation(set, RigidTransform(Rotation(0, 0, 90, Rotation::Deg), {0, 0, 0}), false,
                                    kWorld));
    // A fresh set, since the first has already been turned.
    TeskDataSet swapped;
    swapped.addData(makeWorldAoi({{0, 0, 0}}, {}, {{1, 2, 3}}).release());
    ASSERT_TRUE(applyTransformation(swapped, RigidTransform(Rotation(0, 0, 90, Rotation::Deg), {0, 0, 0}), false,
                                    kWorld));
    // The quarter turn maps (1, 2, 3) to (2, 1, 3).
    expectNear(pointOf(*swapped.data(0), "SIGMA_X", "SIGMA_Y", "SIGMA_Z", 0), {2, 1, 3}, 1e-6);
}

TEST(Transformation, TheInverseGivesTheOriginalSetBack) {
    const auto points = randomVectors(40, 50.0, 4), moves = randomVectors(40, 2.0, 5);
    for (bool displacementOnly : {false, true}) {
        TeskDataSet set;
        set.addData(makeWorldAoi(points, moves).release());
        // Copy taken before any transform, for the comparison after the inverse.
        const TeskDataSet original(set);
        ASSERT_TRUE(applyTransformation(set, kTurn, displacementOnly, kWorld));
        ASSERT_TRUE(applyTransformation(set, RigidTransform::inverse(kTurn), displacementOnly, kWorld));
        for (const char* name : {"X", "Y", "Z", "U", "V", "W"}) {
            const auto back = valuesOf(*set.data(0), name), before = valuesOf(*original.data(0), name);
            // Two passes through float storage at magnitudes up to about 60 leave errors well
            // under 1e-4.
            for (size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], before[i], 1e-4) << name << " " << i;
        }
    }
}

TEST(Transformation, DisplacementOnlyMovesTheDeformedStateAlone) {
    const std::vector<Vector3> points{{1, 2, 3}, {-4, 0.5, 8}}, moves{{0.1, 0.2, -0.3}, {1, 1, 1}};
    TeskDataSet set;
    set.addData(makeWorldAoi(points, moves).release());
    // In displacement-only mode X, Y and Z stay put, and U, V, W become kTurn(p + d) − p.
    ASSERT_TRUE(applyTransformation(set, kTurn, true, kWorld));
    for (int i = 0; i < 2; ++i) {
        const Vector3 p = points[size_t(i)], d = moves[size_t(i)];
        expectFloats(pointOf(*set.data(0), "X", "Y", "Z", i), p, 10.0);
        const Vector3 deformed = kTurn * Vector3{p[0] + d[0], p[1] + d[1], p[2] + d[2]};
        expectNear(pointOf(*set.data(0), "U", "V", "W", i),
                   {deformed[0] - p[0], deformed[1] - p[1], deformed[2] - p[2]}, 1e-5);
    }
    // A pure translation adds itself to the displacements only.
    TeskDataSet shifted;
    shifted.addData(makeWorldAoi(points, moves).release());
    ASSERT_TRUE(applyTransformation(shifted, RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {1, 2, 3}), true,
                                    kWorld));
    // (0.1, 0.2, −0.3) + (1, 2, 3) = (1.1, 2.2, 2.7).
    expectNear(pointOf(*shifted.data(0), "U", "V", "W", 0), {1.1, 2.2, 2.7}, 1e-6);
}

TEST(Transformation, InvalidPointsKeepTheirValuesAndZeroIsValid) {
    TeskDataSet set;
    auto aoi = makeWorldAoi({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
    blank(*aoi, {0}, -1.0f);
    blank(*aoi, {1}, NAN);
    set.addData(aoi.release());
    ASSERT_TRUE(applyTransformation(set, RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {10, 0, 0}), false,
                                    kWorld));
    // Points 0 (sigma −1) and 1 (sigma NaN) keep X = 1 and 2. Point 2 is not blanked, counts as
    // valid, and moves from 3 to 13.
    EXPECT_EQ(valuesOf(*set.data(0), "X"), (std::vector<float>{1, 2, 13}));
}

TEST(Transformation, AoisWithoutWhatTheModeNeedsStayAsTheyWere) {
    using T = TeskDataVariableType;
    TeskDataSet set;
    // The first AOI lacks Z; the second lacks sigma, the blanking variable.
    TeskData* noZ = test::makeAoi(1, 3, {{"X", "", T::GlobalCoordinate}, {"Y", "", T::GlobalCoordinate},
                                    {"sigma", "", T::Correlation}}, "");
    TeskData* noBlanking = test::makeAoi(1, 3, {{"X", "", T::GlobalCoordinate}, {"Y", "", T::GlobalCoordinate},
                                           {"Z", "", T::GlobalCoordinate}}, "");
    set.addData(noZ);
    set.addData(noBlanking);
    const TeskDataSet before(set);
    // Every AOI is missing something the mode needs, so the call returns false.
    EXPECT_FALSE(applyTransformation(set, kTurn, false, kWorld));
    test::expectSameSet(set, before);  // values and the list of transformations alike

    // U and V without W: the full mode moves the coordinates only; the
    // displacement-only mode has nothing to move.
    TeskDataSet partial;
    auto aoi = makeWorldAoi({{1, 2, 3}}, {{1, 1, 1}});
    aoi->deleteVariable(aoi->findVariable("W"));
    partial.addData(aoi.release());
    // Displacement-only mode needs U, V and W together, so it fails and records nothing.
    EXPECT_FALSE(applyTransformation(partial, kTurn, true, kWorld));
    EXPECT_TRUE(partial.transformations().empty());
    ASSERT_TRUE(applyTransformation(partial, kTurn, false, kWorld));
    EXPECT_EQ(valuesOf(*partial.data(0), "U"), std::vector<float>{1});
    // In full mode the coordinates move while U keeps its value 1.
    expectFloats(pointOf(*partial.data(0), "X", "Y", "Z", 0), kTurn * Vector3{1, 2, 3}, 20.0);
}

TEST(Transformation, RecordsExactlyWhatWasApplied) {
    TeskDataSet empty;
    // An empty set is refused, and nothing is recorded.
    EXPECT_FALSE(applyTransformation(empty, kTurn, false, kWorld));
    EXPECT_TRUE(empty.transformations().empty());

    TeskDataSet set;
    set.addData(makeWorldAoi({{1, 2, 3}}, {{0, 0, 1}}).release());
    // A transform the record cannot hold is not applied either.
    RigidTransform broken(Rotation(0, 0, 0, Rotation::Deg), {NAN, 0, 0});
    // A NaN translation is refused without touching the data.
    EXPECT_FALSE(applyTransformation(set, broken, false, kWorld));
    // A default-constructed transform is refused as well.
    EXPECT_FALSE(applyTransformation(set, RigidTransform(), false, kWorld));
    EXPECT_EQ(valuesOf(*set.data(0), "X"), std::vector<float>{1});

    const RigidTransform shift(Rotation(0, 0, 0, Rotation::Deg), {1, 0, 0});
    ASSERT_TRUE(applyTransformation(set, kTurn, false, kWorld));
    ASSERT_TRUE(applyTransformation(set, shift, true, kWorld));
    // An encode and decode round trip must keep both records, in order, the displacement-only one
    // included.
    const TeskDataSet reloaded = test::decoded(test::encoded(set));
    ASSERT_EQ(reloaded.transformations().size(), 2u);
    const Matrix4x4 expected[2] = {kTurn.matrix4x4(), shift.matrix4x4()};
    for (int k = 0; k < 2; ++k) {
        const Matrix4x4 stored = reloaded.transformations()[size_t(k)].matrix4x4();
        // Each record is compared as a 4×4 matrix to within 1e-12.
        for (int e = 0; e < 16; ++e) EXPECT_NEAR(stored[e], expected[k][e], 1e-12) << k << " " << e;
    }
}

TEST(Transformation, ImageSystemWorksInThePlaneOnNamedVariables) {
    TeskDataSet set;
    auto aoi = test::makeImageGridAoi(2, 2);  // x, y, sigma
    // These are the plane variables the image system works on, matched by name.
    for (const char* name : {"x_c", "y_c", "u_c", "v_c"}) aoi->allocateVariable(TeskDataVariableType::Unknown, name, "");
    float* xc = aoi->data(size_t(aoi->findVariable("x_c")));
    float* uc = aoi->data(size_t(aoi->findVariable("u_c")));
    for (int i = 0; i < 4; ++i) {
        // x_c runs 0..3 and u_c is 0.5; y_c and v_c keep their allocated contents, which the
        // expectations below take to be 0.
        xc[i] = float(i);
        uc[i] = 0.5f;
    }
    set.addData(aoi.release());
    // This AOI lacks v_c, so it must come through unchanged.
    auto lacking = test::makeImageGridAoi(1, 2);
    for (const char* name : {"x_c", "y_c", "u_c"}) lacking->allocateVariable(TeskDataVariableType::Unknown, name, "");
    set.addData(lacking.release());
    const TeskDataSet before(set);

    const RigidTransform turn(Rotation(0, 0, 90, Rotation::Deg), {1, 2, 99});  // z has no effect
    ASSERT_TRUE(applyTransformation(set, turn, false, kImage));
    // The 90° turn maps (x, y) to (−y, x) plus (1, 2); point 2, at (2, 0), goes to (1, 4).
    EXPECT_EQ(valuesOf(*set.data(0), "x_c"), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(valuesOf(*set.data(0), "y_c"), (std::vector<float>{2, 3, 4, 5}));
    // u_c rotates from 0.5 to 0 only up to sin/cos rounding, hence EXPECT_NEAR.
    for (float u : valuesOf(*set.data(0), "u_c")) EXPECT_NEAR(u, 0.0f, 1e-7);
    EXPECT_EQ(valuesOf(*set.data(0), "v_c"), (std::vector<float>{0.5, 0.5, 0.5, 0.5}));
    for (const char* name : {"x_c", "y_c", "u_c"}) EXPECT_EQ(valuesOf(*set.data(1), name), valuesOf(*before.data(1), name));
}

}  // namespace
}  // namespace kelpa
