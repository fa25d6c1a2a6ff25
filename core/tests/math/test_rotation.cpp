/*
 * Tests the Rotation class: its conversions among Cardan-Bryant angles, rotation matrix, rotation
 * vector and quaternion, and its behaviour as a fitted model with three parameters. A shared table
 * of reference rows gives one rotation in every form. Most tests compare results by rebuilding a
 * matrix, because angles at gimbal lock and vectors at a half turn are not unique while the matrix
 * is. Further tests cover identity and tiny rotations, the half-turn sign convention, the
 * derivative of the matrix by the vector, copies of unset rotations, refused inputs (with their
 * log messages caught by LogCapture), products, the inverse and parameter access.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "math/Rotation.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

// Used to turn degrees into radians and to build rotation vectors of length exactly a half turn.
constexpr double kPi = 3.141592653589793;

// Checks all nine elements in row-major order without stopping at the first miss, so a failure
// lists every wrong element with the caller's context.
void expectMatrixNear(const Matrix3x3& actual, const Matrix3x3& expected, double tolerance,
                      const std::string& context) {
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << context << ", element " << k;
}

// Same check for the three components of a vector.
void expectVectorNear(const Vector3& actual, const Vector3& expected, double tolerance,
                      const std::string& context) {
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << context << ", component " << k;
}

// Wraps the out-parameter converter so that a vector can become a matrix inside an expression; the
// tests use it as the reference whenever a vector can only be judged by the rotation it rebuilds.
Matrix3x3 matrixOfVector(const Vector3& v) {
    Matrix3x3 m;
    Rotation::vectorToMatrix(m, v);
    return m;
}

// Expected values from scipy 1.17 (computed offline):
//   r = Rotation.from_euler('xyz', numpy.radians(angles))   # extrinsic: Rz.Ry.Rx
//   r.as_matrix(), r.as_quat(canonical=True) reordered to (w, x, y, z), r.as_rotvec()
struct ScipyRow {
    // Label that goes into every failure message for this row.
    const char* name;
    // Cardan-Bryant angles in degrees, the input every other field was derived from.
    Vector3 anglesDeg;
    Matrix3x3 matrix;
    // Stored as (w, x, y, z) with w not negative.
    Quaternion quaternion;
    Vector3 vector;
    // Also marks rows where the quaternion's sign is free, because w is rounding noise there.
    bool halfTurn;  // the rotation vector's sign is a convention there
};

// Built once on the first call and shared by every test that loops over it.
const std::vector<ScipyRow>& scipyRows() {
    static const std::vector<ScipyRow> rows = {
        {"generic", {10, 20, 30},
         {{0.8137976813493736, -0.44096961052988237, 0.37852230636979245, 0.4698463103929541,
           0.8825641192593854, 0.018028311236297265, -0.34202014332566866, 0.1631759111665348,
           0.9254165783983233}},
         {0.9515485246437885, 0.03813457647485015, 0.18930785741199999, 0.2392983377447303},
         {0.0775253166151003, 0.3848515688451535, 0.4864792299807579}, false},
        {"negative", {-135, 40, -75},
         {{0.19826689127414615, -0.8006509990837941, 0.5653744047006446, -0.7399421116938479,
           0.2560194001426253, 0.6220448039270638, -0.6427876096865395, -0.541675220419702,
           -0.5416752204197017}},
         {0.4776533970875403, -0.6090818318484025, 0.6323424169878573, 0.03177455020738598},
         {-1.4875262020712867, 1.5443342171214893, 0.07760119169714527}, false},
        {"gimbal +90", {30, 90, 20},
         {{1.6653345369377348e-16, 0.1736481776669303, 0.9848077530122082, 5.551115123125783e-17,
           0.9848077530122084, -0.1736481776669303, -1.0000000000000002, 8.326672684688674e-17,
           1.6653345369377348e-16}},
         {0.7044160264027588, 0.06162841671621935, 0.7044160264027587, -0.06162841671621931},
         {0.13704644658253384, 1.5664480523459503, -0.13704644658253376}, false},
        {"gimbal -90", {30, -90, 20},
         {{1.6653345369377348e-16, -0.7660444431189779, -0.6427876096865395, 5.551115123125783e-17,
           0.6427876096865395, -0.7660444431189779, 1.0, 5.551115123125783e-17,
           1.6653345369377348e-16}},
         {0.6408563820557887, 0.2988362387301198, -0.6408563820557885, 0.2988362387301198},
         {0.6813853181684784, -1.4612355303459097, 0.6813853181684784}, false},
        {"half turn x", {180, 0, 0},
         {{1.0, 0.0, 0.0, 0.0, -1.0, -1.2246467991473532e-16, 0.0, 1.2246467991473532e-16, -1.0}},
         {6.123233995736766e-17, 1.0, 0.0, 0.0},
         {3.141592653589793, 0.0, 0.0}, true},
        {"half turn about (0, 1, -1)", {-90.0, 1.2722218725854067e-14, -180.0},
         {{-1.0, 2.220446049250313e-16, 1.224646799147353e-16, -1.2246467991473532e-16,
           -2.2204460492503128e-16, -1.0, -2.220446049250313e-16, -1.0, 2.220446049250313e-16}},
         {1.2180242574596342e-16, 3.52068201224141e-17, 0.7071067811865475, -0.7071067811865476},
         {1.1060548745283344e-16, 2.221441469079183, -2.221441469079183}, true},
        {"half turn about (1, -2, 3)", {-71.56505117707799, -25.376933525152307, -161.565051177078},
         {{-0.8571428571428572, -0.285714285714286, 0.4285714285714284, -0.2857142857142854,
           -0.42857142857142855, -0.8571428571428573, 0.4285714285714287, -0.8571428571428571,
           0.28571428571428575}},
         {1.6653345369377348e-16, 0.26726124191242434, -0.5345224838248488, 0.8017837257372732},
         {0.8396259541813568, -1.679251908362714, 2.518877862544071}, true},
        {"near half turn", {179.9999, 0, 0},
         {{0.9999999999999999, 0.0, 0.0, 0.0, -0.9999999999984769, -1.7453292519115184e-06, 0.0,
           1.7453292519115184e-06, -0.9999999999984769}},
         {8.726646259560915e-07, 0.9999999999996192, 0.0, 0.0},
         {3.1415909082605413, 0.0, 0.0}, false},
        {"tiny", {1e-7, -2e-7, 3e-7},
         {{1.0, -5.235987762075337e-09, -3.4906584948501364e-09, 5.235987755982988e-09, 1.0,
           -1.7453292702713749e-09, 3.490658503988659e-09, 1.7453292519943295e-09, 1.0}},
         {1.0, 8.726646305664261e-10, -1.7453292497096989e-09, 2.6179938795145814e-09},
         {1.7453292611328522e-09, -3.4906584994193977e-09, 5.235987759029163e-09}, false},
    };
    return rows;
}

// Builds each row from its degrees and checks the matrix, quaternion and vector it derives against
// the reference.
TEST(RotationConversions, AgreeWithScipy) {
    for (const auto& row : scipyRows()) {
        const Rotation r(row.anglesDeg, Rotation::Deg);
        expectMatrixNear(r.matrix(), row.matrix, 1e-14, row.name);

        // At a half turn w is rounding noise, and so is the sign of the quaternion.
        Quaternion q = r.quaternion();
        const Quaternion& e = row.quaternion;
        // Aligns signs by the dot product of the vector parts: for the half turn about x, a result
        // of (0, -1, 0, 0) against the expected (6e-17, 1, 0, 0) gives -1 < 0, so it is negated to
        // (0, 1, 0, 0). Other rows are not flipped, since there a sign change would be a real
        // error.
        if (row.halfTurn && q.x * e.x + q.y * e.y + q.z * e.z < 0) q = {-q.w, -q.x, -q.y, -q.z};
        EXPECT_NEAR(q.w, e.w, 1e-14) << row.name;
        expectVectorNear({q.x, q.y, q.z}, {e.x, e.y, e.z}, 1e-14, row.name);

        // Relative to the vector's size, so that the tiny row tests more than zeros.
        const Vector3 v = r.vector();
        // For the generic row the norm is about 0.63, so the tolerance is about 6.3e-10; for the
        // tiny row it is about 6.5e-9, giving about 6.5e-18.
        const double scale = std::sqrt(row.vector[0] * row.vector[0] + row.vector[1] * row.vector[1] +
                                       row.vector[2] * row.vector[2]);
        // At a half turn v and -v are the same rotation, so the vector is judged by the matrix it
        // rebuilds.
        if (row.halfTurn)
            expectMatrixNear(matrixOfVector(v), row.matrix, 1e-14, row.name);
        else
            expectVectorNear(v, row.vector, 1e-9 * scale, row.name);
    }
}

// Each representation as the master, each other form asked for and turned
// back into a matrix by the converters: all twelve conversions, compared as
// matrices so that gimbal lock and half turns count as right when they
// rebuild the rotation.
TEST(RotationConversions, EveryFormRebuildsTheMatrix) {
    for (const auto& row : scipyRows()) {
        Rotation byAngles(row.anglesDeg, Rotation::Deg);
        // Each of the four objects is built from a different form, so each form takes its turn as
        // the one that was set.
        Rotation byMatrix(row.matrix);
        Rotation byVector;
        byVector.setVector(row.vector);
        Rotation byQuaternion;
        // A refused quaternion would leave this rotation unset and make every later comparison for
        // it meaningless.
        ASSERT_TRUE(byQuaternion.setQuaternion(row.quaternion));
        for (const Rotation* master : {&byAngles, &byMatrix, &byVector, &byQuaternion}) {
            const std::string context =
                std::string(row.name) + ", master " + std::to_string(master->representation());
            Matrix3x3 m;
            expectMatrixNear(master->matrix(), row.matrix, 1e-14, context + ", matrix");
            // Radians, because the static converter takes the angles exactly as given.
            Rotation::cardanBryantToMatrix(m, master->cardanBryant(Rotation::Rad));
            expectMatrixNear(m, row.matrix, 1e-14, context + ", via angles");
            Rotation::vectorToMatrix(m, master->vector());
            expectMatrixNear(m, row.matrix, 1e-14, context + ", via vector");
            Rotation::quaternionToMatrix(m, master->quaternion());
            expectMatrixNear(m, row.matrix, 1e-14, context + ", via quaternion");
        }
    }
}

// At beta = +-90 degrees only alpha and gamma together are fixed by the matrix; the converter must
// set the angle at index 2 to exactly zero and still rebuild the same matrix.
TEST(RotationConversions, GimbalLockPutsTheFreeAngleIntoAlpha) {
    for (double beta : {90.0, -90.0}) {
        const Rotation r(30, beta, 20, Rotation::Deg);
        Vector3 angles;
        Rotation::matrixToCardanBryant(angles, r.matrix());
        // Beta itself stays well defined at gimbal lock, so it must come back unchanged.
        EXPECT_NEAR(angles[1], beta * kPi / 180, 1e-12);
        EXPECT_EQ(angles[2], 0.0);
        Matrix3x3 rebuilt;
        Rotation::cardanBryantToMatrix(rebuilt, angles);
        expectMatrixNear(rebuilt, r.matrix(), 1e-14, "beta " + std::to_string(beta));
    }
}

// Offsets run from 1e-6 down to 1e-12 rad from +-pi/2, with both signs of beta.
TEST(RotationConversions, NearGimbalLockAnglesStillRebuildTheMatrix) {
    // Just outside the gimbal branch alpha and gamma are ill-determined
    // separately; the pair found must still give back the matrix. The matrix
    // comes from a rotation vector, so it carries rounding of its own.
    for (double offset : {1e-6, 1e-9, 1e-11, 1e-12})
        for (double sign : {1.0, -1.0}) {
            Rotation byAngles(0.5, sign * (kPi / 2 - offset), 0.3, Rotation::Rad);
            const Matrix3x3 m = matrixOfVector(byAngles.vector());
            Vector3 angles;
            Rotation::matrixToCardanBryant(angles, m);
            Matrix3x3 rebuilt;
            Rotation::cardanBryantToMatrix(rebuilt, angles);
            // Compared with m and not with byAngles, because the angles only have to reproduce the
            // matrix they were read from.
            expectMatrixNear(rebuilt, m, 1e-14,
                             "offset " + std::to_string(offset) + ", sign " + std::to_string(sign));
        }
}

// The axes are neither unit length nor of one sign pattern; each one is scaled to length pi before
// it becomes a matrix.
TEST(RotationConversions, HalfTurnVectorsRebuildTheirMatrix) {
    const Vector3 axes[] = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1},   {0, 1, -1}, {0, -1, 1},
                            {1, -1, 0}, {1, 0, -1}, {1, 1, 1},   {-1, 2, -3}, {3, -2, -1}};
    for (const Vector3& axis : axes) {
        const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        const Matrix3x3 halfTurn = matrixOfVector({kPi * axis[0] / n, kPi * axis[1] / n, kPi * axis[2] / n});
        Vector3 v;
        Rotation::matrixToVector(v, halfTurn);
        const std::string context = "axis " + std::to_string(axis[0]) + " " + std::to_string(axis[1]) +
                                    " " + std::to_string(axis[2]);
        // The length must be pi; the direction may come out either way, so it is judged through
        // the rebuilt matrix.
        EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), kPi, 1e-12) << context;
        expectMatrixNear(matrixOfVector(v), halfTurn, 1e-14, context);
    }

    // The two equivalent vectors of an exact half turn: the x component is not positive.
    Vector3 v;
    // With zero tolerance: the vector of this exact half turn about x is (-pi, 0, 0).
    Rotation::matrixToVector(v, {{1, 0, 0, 0, -1, 0, 0, 0, -1}});
    expectVectorNear(v, {-kPi, 0, 0}, 1e-15, "diag(1, -1, -1)");
    Quaternion q;
    // The quaternion of the same matrix comes out with w exactly 0 and vector part (1, 0, 0), the
    // opposite sign to the rotation vector above.
    Rotation::matrixToQuaternion(q, {{1, 0, 0, 0, -1, 0, 0, 0, -1}});
    EXPECT_EQ(q.w, 0.0);
    expectVectorNear({q.x, q.y, q.z}, {1, 0, 0}, 0.0, "diag(1, -1, -1)");
}

// The vector (0.3, -1.2, 0.7) has length about 1.42 < pi, so it is the only vector for its
// rotation, and q and -q must both lead back to it.
TEST(RotationConversions, QuaternionSignDoesNotChangeTheRotation) {
    Quaternion q;
    Rotation::vectorToQuaternion(q, {0.3, -1.2, 0.7});
    for (const Quaternion& given : {q, Quaternion{-q.w, -q.x, -q.y, -q.z}}) {
        Vector3 v;
        Rotation::quaternionToVector(v, given);
        expectVectorNear(v, {0.3, -1.2, 0.7}, 1e-14, "w = " + std::to_string(given.w));
    }
}

// The identity must come through the vector, quaternion and matrix paths exactly, with zero
// tolerance.
TEST(RotationConversions, IdentityAndTinyRotationsSurvive) {
    Quaternion q;
    Rotation::vectorToQuaternion(q, {0, 0, 0});
    EXPECT_EQ(q.w, 1.0);
    expectVectorNear({q.x, q.y, q.z}, {0, 0, 0}, 0.0, "zero vector");
    Vector3 v;
    Rotation::quaternionToVector(v, {1, 0, 0, 0});
    expectVectorNear(v, {0, 0, 0}, 0.0, "identity quaternion");
    Rotation::matrixToVector(v, {{1, 0, 0, 0, 1, 0, 0, 0, 1}});
    expectVectorNear(v, {0, 0, 0}, 0.0, "identity matrix");

    // Far below any cut-off of 1e-6: each round trip keeps the vector to
    // relative rounding.
    for (double size : {1e-5, 1e-7, 1e-9, 1e-13}) {
        const Vector3 given{size, -2 * size, 3 * size};
        const std::string context = "size " + std::to_string(size);
        Rotation::matrixToVector(v, matrixOfVector(given));
        expectVectorNear(v, given, 1e-12 * size, context + ", matrix");
        Rotation::vectorToQuaternion(q, given);
        Rotation::quaternionToVector(v, q);
        expectVectorNear(v, given, 1e-12 * size, context + ", quaternion");
        Vector3 angles;
        Rotation::vectorToCardanBryant(angles, given);
        Rotation::cardanBryantToVector(v, angles);
        expectVectorNear(v, given, 1e-9 * size, context + ", angles");
    }
}

// Radians are checked more tightly than degrees.
TEST(Rotation, AnglesInDegreesAndRadians) {
    const Rotation r(90, 0, 0, Rotation::Deg);
    expectVectorNear(r.cardanBryant(Rotation::Deg), {90, 0, 0}, 1e-12, "degrees");
    expectVectorNear(r.cardanBryant(Rotation::Rad), {kPi / 2, 0, 0}, 1e-15, "radians");
    // Only 1 means degrees.
    const Rotation other(1, 0, 0, static_cast<Rotation::AngleType>(7));
    expectVectorNear(other.cardanBryant(Rotation::Rad), {1, 0, 0}, 0.0, "type 7");
}

TEST(Rotation, DerivativeMatchesFiniteDifferencesEverywhere) {
    // Zero: the derivative is the generators [e_j]x, so a fit started at the
    // identity can move.
    Rotation atZero;
    atZero.setVector({0, 0, 0});
    const Matrix& d0 = atZero.partial_Matrix_Vector();
    // Nine rows, one per matrix element in row-major order, and three columns, one per vector
    // component.
    ASSERT_EQ(d0.rows(), 9);
    ASSERT_EQ(d0.columns(), 3);
    // Column j is [e_j]x; for example column 0 is [e_x]x, with -1 at element 5 and +1 at element
    // 7. The comparison is exact, so the zero vector must be handled without any division by its
    // length.
    const double generators[9][3] = {{0, 0, 0},  {0, 0, -1}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0},
                                     {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, 0}};
    for (int e = 0; e < 9; ++e)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(d0(e, j), generators[e][j]) << e << ", " << j;

    // Sizes run from 1e-9 up to 3.1, just below a half turn, to cover both the small-angle path
    // and the general one.
    const Vector3 points[] = {{1e-9, 2e-9, -1e-9}, {3e-5, -1e-5, 2e-5}, {0.3, -0.2, 0.5},
                              {2.0, 1.0, -1.5},    {0, 0, 3.1}};
    // Central differences with h = 1e-6 have error of order h^2, about 1e-12, well inside the 1e-8
    // tolerance.
    const double h = 1e-6;
    for (const Vector3& v : points) {
        Rotation r;
        r.setVector(v);
        const Matrix& d = r.partial_Matrix_Vector();
        for (int j = 0; j < 3; ++j) {
            Vector3 plus = v, minus = v;
            plus[j] += h;
            minus[j] -= h;
            const Matrix3x3 mp = matrixOfVector(plus), mm = matrixOfVector(minus);
            for (int e = 0; e < 9; ++e)
                EXPECT_NEAR(d(e, j), (mp[e] - mm[e]) / (2 * h), 1e-8)
                    << "v " << v[0] << " " << v[1] << " " << v[2] << ", entry " << e << ", j " << j;
        }
    }
}

// The derivative must belong to each object: a copy that changes its vector must not change the
// original's, and the original must follow its own later setVector.
TEST(Rotation, DerivativeFollowsTheRotationAndItsCopies) {
    Rotation r;
    r.setVector({0.3, -0.2, 0.5});
    const double before = r.partial_Matrix_Vector()(1, 0);
    Rotation copy(r);
    copy.setVector({-1.0, 0.4, 0.2});
    EXPECT_NE(copy.partial_Matrix_Vector()(1, 0), before);
    EXPECT_EQ(r.partial_Matrix_Vector()(1, 0), before);
    r.setVector({-1.0, 0.4, 0.2});
    EXPECT_EQ(r.partial_Matrix_Vector()(1, 0), copy.partial_Matrix_Vector()(1, 0));
}

// An unset rotation reads as the identity, and this state must survive copy construction and
// assignment.
TEST(Rotation, CopiesKeepUnsetRotationsAsTheyAre) {
    const Rotation unset;
    const Rotation copy(unset);
    EXPECT_FALSE(copy.isSet());
    EXPECT_TRUE(copy == unset);
    expectMatrixNear(copy.matrix(), {{1, 0, 0, 0, 1, 0, 0, 0, 1}}, 0.0, "copied unset");

    Rotation assigned(10, 20, 30, Rotation::Deg);
    // Makes the rotation derive its matrix before the assignment, so the checks below also cover
    // derived state being replaced.
    assigned.matrix();
    assigned = unset;
    EXPECT_FALSE(assigned.isSet());
    expectMatrixNear(assigned.matrix(), {{1, 0, 0, 0, 1, 0, 0, 0, 1}}, 0.0, "assigned unset");
    expectVectorNear(assigned.cardanBryant(Rotation::Rad), {0, 0, 0}, 0.0, "assigned unset");

    Rotation copied;
    // deepCopy must replace parameter types too: parameter 2 is made constant here and comes back
    // variable.
    copied.setParameterType(2, Model::Constant);
    copied.deepCopy(Rotation(10, 20, 30, Rotation::Deg));
    EXPECT_TRUE(copied == Rotation(10, 20, 30, Rotation::Deg));
    EXPECT_EQ(copied.parameterType(2), Model::Variable);
}

// Each bad quaternion must be refused with an error log that mentions "quaternion", and the
// rotation must stay equal to a copy taken beforehand.
TEST(Rotation, ZeroOrNonFiniteQuaternionIsRefused) {
    for (const Quaternion& bad : {Quaternion{0, 0, 0, 0}, Quaternion{NAN, 0, 0, 0},
                                  Quaternion{INFINITY, 1, 0, 0}}) {
        test::LogCapture capture;
        Rotation r(10, 20, 30, Rotation::Deg);
        const Rotation before(r);
        EXPECT_FALSE(r.setQuaternion(bad));
        EXPECT_TRUE(r == before);
        EXPECT_TRUE(capture.contains(plog::error, "quaternion"));
    }
    Rotation r;
    // A quaternion that is not unit length is normalised: (2, 0, 0, 2) becomes (sqrt 0.5, 0, 0,
    // sqrt 0.5), a quarter turn about z.
    ASSERT_TRUE(r.setQuaternion({2, 0, 0, 2}));
    const Quaternion q = r.quaternion();
    EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-15);
}

TEST(Rotation, AngleVarianceAcrossTheHalfTurn) {
    // A turn about x close to 180 degrees: the finite-difference step carries
    // alpha across +-180, which must count as a small change; so must the
    // full turns between angles given beyond +-180 and those read back from
    // the shifted vector. For a pure x rotation d(alpha)/d(v_x) = 1.
    for (double alphaDeg : {179.999, -179.999, 45.0, 200.0, -700.0}) {
        const Rotation r(alphaDeg, 0, 0, Rotation::Deg);
        // With d(alpha)/d(v_x) = 1, a variance of 1e-4 in v_x stays 1e-4 in alpha, and beta gets
        // none.
        const Vector3 rad = r.vectorVarianceToAngle({1e-4, 0, 0}, Rotation::Rad);
        EXPECT_NEAR(rad[0], 1e-4, 1e-8) << alphaDeg;
        EXPECT_NEAR(rad[1], 0.0, 1e-12) << alphaDeg;
        // A standard deviation of 1e-2 rad in degrees is 1e-2 * 180 / pi, about 0.573.
        const Vector3 deg = r.vectorStdDevToAngle({1e-2, 0, 0}, Rotation::Deg);
        EXPECT_NEAR(deg[0], 1e-2 * 180 / kPi, 1e-5) << alphaDeg;
    }
}

TEST(Rotation, GeneralMatrixGivesTheNearestProperRotation) {
    // det(m) < 0, so U·Vᵀ alone would be a reflection. Expected: scipy 1.17,
    // Rotation.align_vectors(m.T, numpy.eye(3)) (the rotation R maximising
    // trace(Rᵀ m)), computed offline.
    const Matrix3x3 m{{0.9, -0.3, 0.2, 0.25, 0.8, -0.1, -0.2, 0.15, -0.7}};
    const Matrix3x3 scipy{{0.6188528631362171, 0.057914366889227714, 0.7833690445096272,
                           0.48584889017121546, 0.7554121502934896, -0.4396627561078653,
                           -0.6172292845511339, 0.6526855363012006, 0.43935134117891267}};
    Rotation r;
    ASSERT_TRUE(r.setGeneralMatrix(m));
    EXPECT_EQ(r.representation(), Rotation::RotationMatrix);
    expectMatrixNear(r.matrix(), scipy, 1e-13, "reflection corrected");

    // Tripling every element must not change the result, so the scale of the input is ignored.
    Matrix3x3 scaled = Rotation(10, -20, 130, Rotation::Deg).matrix();
    for (double& e : scaled.m) e *= 3.0;
    ASSERT_TRUE(r.setGeneralMatrix(scaled));
    expectMatrixNear(r.matrix(), Rotation(10, -20, 130, Rotation::Deg).matrix(), 1e-14, "scaled");

    // The determinant is -1, and the nearest proper rotation to diag(2, 1, -0.5) is the identity.
    ASSERT_TRUE(r.setGeneralMatrix({{2, 0, 0, 0, 1, 0, 0, 0, -0.5}}));
    expectMatrixNear(r.matrix(), {{1, 0, 0, 0, 1, 0, 0, 0, 1}}, 1e-15, "diag(2, 1, -0.5)");

    test::LogCapture capture;
    const Rotation before(r);
    // A NaN element is refused with an error log that mentions "decomposed", and the rotation is
    // left as it was.
    EXPECT_FALSE(r.setGeneralMatrix({{1, 0, 0, 0, NAN, 0, 0, 0, 1}}));
    EXPECT_TRUE(r == before);
    EXPECT_TRUE(capture.contains(plog::error, "decomposed"));
}

// Equality compares the stored form, not the rotation: deriving a matrix keeps two rotations
// equal, but a rotation set from that same matrix differs from one set by angles.
TEST(Rotation, EqualityComparesTheMaster) {
    const Rotation a(10, 20, 30, Rotation::Deg);
    Rotation b(10, 20, 30, Rotation::Deg);
    b.matrix();
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(Rotation(a.matrix()) != a);
    EXPECT_TRUE(Rotation() == Rotation());
    Rotation withNan(NAN, 0, 0, Rotation::Rad);
    // As with NaN doubles, a rotation holding NaN is not equal to itself.
    EXPECT_TRUE(withNan != withNan);
}

TEST(Rotation, ProductsAndInverse) {
    const Rotation a(10, -40, 75, Rotation::Deg);
    Rotation b;
    b.setVector({0.4, 1.1, -0.3});
    const Vector3 p{1.5, -2, 0.25};
    // The product is stored as a matrix and applies b first: (a * b) * p equals a * (b * p).
    const Rotation ab = a * b;
    EXPECT_EQ(ab.representation(), Rotation::RotationMatrix);
    expectVectorNear(ab * p, a * (b * p), 1e-14, "composition");

    Rotation inverse(a);
    inverse.invert();
    expectVectorNear(inverse * (a * p), p, 1e-14, "inverse");
    Rotation identity;
    // loadIdentity gives an exact identity, so mul must return p unchanged with zero tolerance.
    identity.loadIdentity();
    expectVectorNear(identity.mul(p), p, 0.0, "identity");
}

TEST(Rotation, ParametersAreTheRotationVector) {
    Rotation r(10, 20, 30, Rotation::Deg);
    const Vector3 before = r.vector();
    // Setting a parameter switches the stored form to the rotation vector and leaves the other two
    // components as they were.
    r.setParameterValue(1, 0.5);
    EXPECT_EQ(r.representation(), Rotation::RotationVector);
    expectVectorNear(r.vector(), {before[0], 0.5, before[2]}, 0.0, "parameter 1");

    r.setParameterType(1, Model::Constant);
    EXPECT_EQ(r.variablesCount(), 2);
    EXPECT_EQ(r.constantsCount(), 1);
    Vector values(6, -1.0);
    // With parameter 1 constant, the variables are components 0 and 2; they are written at offsets
    // 3 and 4, values[5] is untouched, and the call returns the next offset, 5.
    EXPECT_EQ(r.getVariables(values, 3), 5);
    EXPECT_EQ(values[3], before[0]);
    EXPECT_EQ(values[4], before[2]);
    EXPECT_EQ(values[5], -1.0);
    EXPECT_EQ(r.getConstants(values, 0), 1);
    EXPECT_EQ(values[0], 0.5);

    // The two values fill the variable parameters 0 and 2 in order, while the constant 0.5 stays
    // in place.
    EXPECT_EQ(r.setVariables({0.1, 0.2}, 0), 2);
    expectVectorNear(r.vector(), {0.1, 0.5, 0.2}, 0.0, "after setVariables");
}

}  // namespace
}  // namespace kelpa
