/*
 * Tests RigidTransform, a rotation plus a translation: when it counts as null, composition,
 * inverse, the 4x4 matrix, the Jacobian by rotation parameters, and how its six parameters pack
 * into and out of vectors by type. Further tests cover equality, the average of relative motions,
 * and a JSON form of three angles in degrees followed by the translation. Parameters 0 to 2 belong
 * to the rotation and 3 to 5 to the translation, as setParameterValue(4, ...) landing in
 * translation()[1] shows. sampleTransform and otherTransform give two fixed transforms with all
 * six values non-zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "math/RigidTransform.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using nlohmann::json;

void expectVectorNear(const Vector3& actual, const Vector3& expected, double tolerance,
                      const std::string& context = "") {
    // context names the check in a failure message, along with the component index.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << context << ", component " << k;
}

RigidTransform sampleTransform() {
    return RigidTransform(Rotation(10, 20, 30, Rotation::Deg), {1, 2, 3});
}

RigidTransform otherTransform() {
    return RigidTransform(Rotation(-50, 5, 120, Rotation::Deg), {-4, 0.5, 7});
}

TEST(RigidTransform, NullUntilRotationAndTranslationAreSet) {
    // A default transform stays null until both the rotation and the translation have been set.
    RigidTransform t;
    EXPECT_TRUE(t.isNull());
    t.setRotation(0, 0, 0, Rotation::Rad);
    EXPECT_TRUE(t.isNull());
    t.setParameterValue(4, 2.5);  // writing a component does not set the translation
    EXPECT_TRUE(t.isNull());
    EXPECT_EQ(t.translation()[1], 2.5);
    t.setTranslation(1, 2, 3);
    EXPECT_FALSE(t.isNull());
    EXPECT_FALSE(RigidTransform::identity().isNull());

    RigidTransform onlyTranslation;
    onlyTranslation.setTranslation({1, 2, 3});
    // A translation alone leaves the transform null.
    EXPECT_TRUE(onlyTranslation.isNull());
}

TEST(RigidTransform, CompositionInverseAndMatrix) {
    const RigidTransform a = sampleTransform(), b = otherTransform();
    const Vector3 p{0.3, -1.7, 2.2};

    // (a * b) applied to p must equal b applied first, then a.
    expectVectorNear((a * b) * p, a * (b * p), 1e-13, "composition");
    expectVectorNear((a * RigidTransform::inverse(a)) * p, p, 1e-13, "a * a^-1");
    expectVectorNear(RigidTransform::inverse(a) * (a * p), p, 1e-13, "a^-1 * a");

    // The top three rows of the 4x4 matrix must reproduce a * p; the bottom row must be 0 0 0 1.
    const Matrix4x4 m = a.matrix4x4();
    for (int i = 0; i < 3; ++i) {
        const double row = m(i, 0) * p[0] + m(i, 1) * p[1] + m(i, 2) * p[2] + m(i, 3);
        EXPECT_NEAR(row, (a * p)[i], 1e-14);
    }
    EXPECT_EQ(m(3, 0), 0.0);
    EXPECT_EQ(m(3, 3), 1.0);
}

TEST(RigidTransform, JacobianMatchesFiniteDifferences) {
    const Vector3 p{0.3, -1.7, 2.2};
    Vector3 out;
    Matrix3x3 jacobian;
    // At the identity the derivative by rotation parameter j is e_j x p, so a
    // fit started there can move.
    ASSERT_TRUE(RigidTransform::identity().evaluate(out, jacobian, p));
    // Row by row, so column j is e_j x p; e.g. column 0 is (0, -p[2], p[1]).
    const Matrix3x3 crossP{{0, p[2], -p[1], -p[2], 0, p[0], p[1], -p[0], 0}};
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(jacobian[e], crossP[e], 1e-15) << e;

    RigidTransform t = sampleTransform();
    ASSERT_TRUE(t.evaluate(out, jacobian, p));
    expectVectorNear(out, t * p, 0.0, "out");
    // Central differences with h = 1e-6 err on the order of h squared, well inside the 1e-8
    // tolerance.
    const double h = 1e-6;
    for (int j = 0; j < 3; ++j) {
        RigidTransform plus(t), minus(t);
        plus.setParameterValue(j, t.parameterValue(j) + h);
        minus.setParameterValue(j, t.parameterValue(j) - h);
        const Vector3 dp = plus * p, dm = minus * p;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(jacobian(i, j), (dp[i] - dm[i]) / (2 * h), 1e-8);
    }
}

TEST(RigidTransform, ParametersPackWithOffsets) {
    RigidTransform t = sampleTransform();
    Vector values(9, -1.0);
    // The six values go to indices 2 to 7, and the next free index, 8, is returned; entries 1 and
    // 8 stay untouched.
    EXPECT_EQ(t.getParameters(values, 2), 8);
    EXPECT_EQ(values[1], -1.0);
    EXPECT_EQ(values[8], -1.0);
    const Vector3 v = t.rotation().vector();
    EXPECT_EQ(values[2], v[0]);
    EXPECT_EQ(values[7], 3.0);
    // With no constant parameters nothing is written, and the offset comes back unchanged.
    EXPECT_EQ(t.getConstants(values, 7), 7);

    t.setParameterType(1, Model::Constant);
    t.setParameterType(5, Model::Constant);
    EXPECT_EQ(t.variablesCount(), 4);
    // Constants are packed in parameter order: rotation component 1 at index 0, translation z
    // (3.0) at index 1.
    EXPECT_EQ(t.getConstants(values, 0), 2);
    EXPECT_EQ(values[0], v[1]);
    EXPECT_EQ(values[1], 3.0);

    RigidTransform u;
    // Reading starts at offset 2, so the two leading 9s are skipped and 8 is returned.
    EXPECT_EQ(u.setParameters({9, 9, 0.1, 0.2, 0.3, 4, 5, 6}, 2), 8);
    expectVectorNear(u.rotation().vector(), {0.1, 0.2, 0.3}, 0.0, "rotation");
    expectVectorNear(u.translation(), {4, 5, 6}, 0.0, "translation");
}

TEST(RigidTransform, RoleOutsideVariableAndConstantMovesOnlyByItsOwnValue) {
    RigidTransform t = sampleTransform();
    const auto other = static_cast<Model::ParameterType>(2);
    t.setParameterType(0, other);
    t.setParameterType(4, other);
    t.setParameterType(5, Model::Constant);
    // Parameters 0 and 4 take the other type and 5 is constant, which leaves 1, 2 and 3 as the
    // three variables.
    EXPECT_EQ(t.variablesCount(), 3);
    EXPECT_EQ(t.constantsCount(), 1);

    Vector values(4, -1.0);
    // Parameter 0, then parameter 4 (translation y, 2.0), written from offset 1; values[3] is left
    // alone.
    EXPECT_EQ(t.getParametersByType(other, values, 1), 3);
    EXPECT_EQ(values[1], t.rotation().vector()[0]);
    EXPECT_EQ(values[2], 2.0);
    EXPECT_EQ(values[3], -1.0);

    EXPECT_EQ(t.setParametersByType(other, {0.25, 8.0}, 0), 2);
    EXPECT_EQ(t.parameterValue(0), 0.25);
    EXPECT_EQ(t.translation()[1], 8.0);
    // The variables are parameters 1, 2 and 3, so the third value, 5.0, becomes translation x, and
    // parameter 0 keeps 0.25.
    EXPECT_EQ(t.setVariables({0.1, 0.2, 5.0}, 0), 3);
    EXPECT_EQ(t.parameterValue(0), 0.25);  // not a variable
    EXPECT_EQ(t.translation()[0], 5.0);
    EXPECT_EQ(t.translation()[1], 8.0);
}

TEST(RigidTransform, ParameterVectorTooShortMovesNothing) {
    test::LogCapture capture;
    const RigidTransform t = sampleTransform();
    Vector values(5, -1.0);
    // Five slots cannot hold six parameters, and an offset of -1 is rejected too; either way the
    // offset is returned and no value is written.
    EXPECT_EQ(t.getParameters(values, 0), 0);
    EXPECT_EQ(t.getVariables(values, -1), -1);
    for (double value : values) EXPECT_EQ(value, -1.0);
    RigidTransform u = sampleTransform();
    // From offset 1 only four values remain, so nothing is set, 1 is returned and an error
    // mentioning "no room" is logged.
    EXPECT_EQ(u.setParameters(values, 1), 1);
    EXPECT_TRUE(u == t);
    EXPECT_TRUE(capture.contains(plog::error, "no room"));
}

TEST(RigidTransform, EqualityComparesFlagTranslationAndMaster) {
    const RigidTransform a = sampleTransform();
    EXPECT_TRUE(a == sampleTransform());
    RigidTransform b = sampleTransform();
    b.setTranslation(1, 2, 3.5);
    EXPECT_TRUE(a != b);
    const RigidTransform asMatrix(Rotation(a.rotation().matrix()), a.translation());
    // The same motion with its rotation held as a matrix still compares unequal.
    EXPECT_TRUE(a != asMatrix);
    EXPECT_TRUE(RigidTransform() == RigidTransform());
}

TEST(RigidTransform, AverageOfRelativeMotions) {
    const RigidTransform a = sampleTransform(), b = otherTransform();
    const Vector3 p{0.3, -1.7, 2.2};

    RigidTransform out;
    ASSERT_TRUE(averageTransformation(out, {a}, {b}));
    EXPECT_FALSE(out.isNull());
    // For one pair the result maps p as b * a⁻¹ does.
    expectVectorNear(out * p, (b * RigidTransform::inverse(a)) * p, 1e-13, "one pair");

    // Pairs related by one motion m: the average is m.
    RigidTransform m;
    m.setRotation(3, -7, 11, Rotation::Deg);
    m.setTranslation(0.5, 0.25, -1);
    // Each pair is (x, m * x), including (identity, m), so every relative motion is m.
    ASSERT_TRUE(averageTransformation(out, {a, b, RigidTransform::identity()},
                                      {m * a, m * b, m}));
    expectVectorNear(out * p, m * p, 1e-13, "common motion");

    test::LogCapture capture;
    const RigidTransform before = out;
    // Lists of different lengths or empty lists fail, leave out as it was, and log an error
    // mentioning "average".
    EXPECT_FALSE(averageTransformation(out, {a, b}, {a, b, a}));
    EXPECT_FALSE(averageTransformation(out, {}, {}));
    EXPECT_TRUE(out == before);
    EXPECT_TRUE(capture.contains(plog::error, "average"));
}

TEST(RigidTransformJson, WritesAnglesInDegreesThenTranslation) {
    // A null transform writes JSON null.
    EXPECT_TRUE(RigidTransform().toJson().is_null());

    const json identity = RigidTransform::identity().toJson();
    ASSERT_EQ(identity.size(), 6u);
    for (const json& value : identity) {
        EXPECT_TRUE(value.is_number_float());
        EXPECT_EQ(value.get<double>(), 0.0);
    }
    // beta = atan2(-m20, 1) with m20 = +0: the stored text holds a negative zero.
    EXPECT_EQ(identity.dump(), "[0.0,-0.0,0.0,0.0,0.0,0.0]");

    const json written = sampleTransform().toJson();
    const double expected[6] = {10, 20, 30, 1, 2, 3};
    // Angles come back in degrees (10, 20, 30), followed by the translation (1, 2, 3).
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(written[i].get<double>(), expected[i], 1e-12);
}

TEST(RigidTransformJson, WritesNullRatherThanUnreadableNumbers) {
    test::LogCapture capture;
    RigidTransform t = sampleTransform();
    t.setTranslation(1, NAN, 3);
    // A NaN translation writes null, as does an infinite angle below, and each logs a non-finite
    // warning.
    EXPECT_TRUE(t.toJson().is_null());
    t.setTranslation(1, 2, 3);
    t.setRotation(INFINITY, 0, 0, Rotation::Deg);
    EXPECT_TRUE(t.toJson().is_null());
    EXPECT_TRUE(capture.contains(plog::warning, "non-finite"));
}

TEST(RigidTransformJson, ReaderAcceptsAnyFiniteNumberOnly) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"[0.0, 0.0, 90.0, 10.0, 0.0, 0.0]", true},
        {"[0, 0, 90, 10, 0, 0]", true},                // integers, as other writers produce them
        {"[0, -0.0, 90, 10, -3, 18446744073709551615]", true},  // signed and unsigned mix
        {"[1e300, 0, 0, 0, 0, 0]", true},
        {"[0, -1e308, 0, 0, 0, 0]", false},  // finite in degrees, infinite in radians
        {"[0, 0, 0, 1e308, 0, 0]", true},
        {"[0, 0, 90, 10, 0]", false},
        {"[0, 0, 90, 10, 0, 0, 0]", false},
        {"[]", false},
        {"null", false},
        {"{\"a\": 1}", false},
        {"\"0, 0, 0, 0, 0, 0\"", false},
        {"[0, 0, 90, 10, 0, \"0\"]", false},
        {"[0, 0, 90, 10, 0, null]", false},
        {"[0, 0, 90, 10, 0, true]", false},
        {"[0, 0, 90, 10, 0, [0]]", false},
    };
    for (const Case& c : cases) {
        // Only whether fromJson gives a value is checked here; the values themselves are checked
        // below.
        const auto t = RigidTransform::fromJson(json::parse(c.text));
        EXPECT_EQ(t.has_value(), c.accepted) << c.text;
    }

    const auto t = RigidTransform::fromJson(json::parse("[0, 0, 90, 10, 0, 0]"));
    ASSERT_TRUE(t.has_value());
    EXPECT_FALSE(t->isNull());
    EXPECT_EQ(t->rotation().representation(), Rotation::CardanBryantAngles);
    // A 90-degree turn about z maps (1, 0, 0) to (0, 1, 0), and the translation (10, 0, 0) moves
    // it to (10, 1, 0).
    expectVectorNear(*t * Vector3{1, 0, 0}, {10, 1, 0}, 1e-15, "turn about z");

    // Built in code, a JSON number can be NaN; it is refused like any bad element.
    json withNan = json::array({0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    // JSON text cannot hold NaN, but a json value built in code can.
    withNan[3] = NAN;
    EXPECT_FALSE(RigidTransform::fromJson(withNan).has_value());
}

TEST(RigidTransformJson, RoundTripKeepsTheMotion) {
    RigidTransform t;
    Rotation r;
    r.setVector({0.4, -2.1, 0.9});
    t.setRotation(r);
    t.setTranslation(-7, 0.25, 1e5);
    // Written, dumped to text and parsed again, as a stored file would be.
    const json text = json::parse(t.toJson().dump());
    const auto back = RigidTransform::fromJson(text);
    ASSERT_TRUE(back.has_value());
    const Vector3 p{1, -2, 3};
    // The looser tolerance covers rounding through degrees and text at a translation as large as
    // 1e5.
    expectVectorNear(*back * p, t * p, 1e-9, "round trip");
    EXPECT_TRUE(*back != t);  // held as angles now, not as a vector
}

}  // namespace
}  // namespace kelpa
