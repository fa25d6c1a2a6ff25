// Rigid-body fit: known motions recovered, the rms of the accepted fit, the
// refusals, and the data-set and masked front ends.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/RigidFit.h"
#include "support/DataSetFixtures.h"
#include "support/LogCapture.h"
#include "support/WorldFixtures.h"

namespace kelpa {
namespace {

using test::makeWorldAoi;

// x and y are uniform in [-50, 50] and z in [-10, 10], a flattish cloud that still fixes every
// rotation axis.
std::vector<Vector3> cloud(int n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-50.0, 50.0);
    std::vector<Vector3> out(static_cast<size_t>(n));
    for (auto& p : out) p = {uniform(generator), uniform(generator), 0.2 * uniform(generator)};
    return out;
}

// def = motion⁻¹(ref), so the fit should find `motion`; noise is added to def.
std::vector<Vector3> deformed(const std::vector<Vector3>& ref, const RigidTransform& motion, double noise,
                              unsigned seed) {
    // The fit maps def back onto ref, so def is made with the inverse of the motion the fit must
    // find.
    const RigidTransform back = RigidTransform::inverse(motion);
    std::mt19937 generator(seed);
    // The deviation must be positive even when no noise is drawn, so 1.0 stands in when noise is
    // 0.
    std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
    std::vector<Vector3> out;
    for (const Vector3& p : ref) {
        Vector3 q = back * p;
        if (noise > 0)
            for (int j = 0; j < 3; ++j) q[j] += gauss(generator);
        out.push_back(q);
    }
    return out;
}

void expectSameTransform(const RigidTransform& a, const RigidTransform& b, double tolerance) {
    const Matrix4x4 ma = a.matrix4x4(), mb = b.matrix4x4();
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(ma[e], mb[e], tolerance) << "element " << e;
}

double residualRms(const RigidTransform& t, const std::vector<Vector3>& ref, const std::vector<Vector3>& def) {
    double sum = 0.0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const Vector3 q = t * def[i];
        for (int j = 0; j < 3; ++j) sum += (q[j] - ref[i][j]) * (q[j] - ref[i][j]);
    }
    return std::sqrt(sum / (3.0 * double(ref.size())));
}

const RigidTransform kMotion(Rotation(3.0, -5.0, 40.0, Rotation::Deg), Vector3{12.0, -3.5, 0.75});

TEST(RigidFit, RecoversAKnownMotion) {
    const auto ref = cloud(500, 1);
    const auto def = deformed(ref, kMotion, 0.0, 2);
    RigidTransform fitted;
    double rms = -1.0;
    // numPts -1 and 0 both let the arrays decide the count; the message quoting 4 for numPts 0
    // below shows that.
    ASSERT_TRUE(fitRigidTransform(fitted, rms, ref, def, -1));
    expectSameTransform(fitted, kMotion, 1e-9);
    EXPECT_LT(rms, 1e-9);
}

TEST(RigidFit, ReportsTheRmsOfTheNoiseForTheAcceptedTransform) {
    const auto ref = cloud(4000, 3);
    const auto def = deformed(ref, kMotion, 0.05, 4);
    RigidTransform fitted;
    double rms = -1.0;
    ASSERT_TRUE(fitRigidTransform(fitted, rms, ref, def, 0));
    // Computed here, independently of the fit, from the transform that was returned, so the rms
    // reported must be the one of that result.
    EXPECT_NEAR(rms, residualRms(fitted, ref, def), 1e-12);  // the rms belongs to the result
    EXPECT_NEAR(rms, 0.05, 0.003);
    expectSameTransform(fitted, kMotion, 5e-3);
}

TEST(RigidFit, SimpleMotionsWhateverTheCentroid) {
    const std::vector<Vector3> ref{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {5, 5, 5}};
    std::vector<Vector3> shifted, turned;
    for (const Vector3& p : ref) {
        shifted.push_back({p[0] + 1, p[1] + 2, p[2] + 3});
        // def = 90 degrees about z plus a far shift, so the fit must turn by -90 degrees: rows (0,
        // 1, 0), (-1, 0, 0), (0, 0, 1) map (x, y) to (y, -x).
        turned.push_back({-p[1] + 100, p[0] - 40, p[2]});  // 90 degrees about z, then far away
    }
    RigidTransform fitted;
    double rms = -1.0;
    ASSERT_TRUE(fitRigidTransform(fitted, rms, ref, shifted, -1));
    // def = ref + (1, 2, 3), so the transform taking def back to ref is the pure shift (-1, -2,
    // -3).
    expectSameTransform(fitted, RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {-1, -2, -3}), 1e-9);
    EXPECT_LT(rms, 1e-9);
    ASSERT_TRUE(fitRigidTransform(fitted, rms, ref, turned, -1));
    const Matrix3x3& m = fitted.rotation().matrix();
    const double minusQuarter[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(m[e], minusQuarter[e], 1e-9);
}

TEST(RigidFit, RefusesTooFewPointsAndShortArraysLeavingTheOutputs) {
    test::LogCapture log;
    const auto ref = cloud(4, 5);
    RigidTransform fitted = kMotion;
    double rms = 7.0;
    EXPECT_FALSE(fitRigidTransform(fitted, rms, {ref[0], ref[1]}, {ref[0], ref[1]}, -1));
    EXPECT_TRUE(log.contains(plog::error, "Not enough points for fit: 2"));
    // numPts 5 is more than the four points given.
    EXPECT_FALSE(fitRigidTransform(fitted, rms, ref, ref, 5));
    EXPECT_TRUE(log.contains(plog::error, "Number of elements in ref or def arrays is less than numPts: 5"));
    // def has three points for numPts 0, and the message reports the 4 taken from ref.
    EXPECT_FALSE(fitRigidTransform(fitted, rms, ref, {ref[0], ref[1], ref[2]}, 0));
    EXPECT_TRUE(log.contains(plog::error, "Number of elements in ref or def arrays is less than numPts: 4"));
    // Non-finite points give no fit rather than a transform of NaNs.
    auto broken = ref;
    broken[2][1] = NAN;
    EXPECT_FALSE(fitRigidTransform(fitted, rms, ref, broken, -1));
    // Tolerance 0: a refused fit must leave the transform exactly as it was, and rms at 7.
    expectSameTransform(fitted, kMotion, 0.0);
    EXPECT_EQ(rms, 7.0);
}

TEST(RigidFit, DataSetUsesTheValidPointsOfAoisWithDisplacements) {
    const auto ref = cloud(30, 6);
    const auto def = deformed(ref, kMotion, 0.0, 7);
    std::vector<Vector3> moves;
    for (size_t i = 0; i < ref.size(); ++i)
        moves.push_back({def[i][0] - ref[i][0], def[i][1] - ref[i][1], def[i][2] - ref[i][2]});
    TeskDataSet set;
    auto aoi = makeWorldAoi(ref, moves);
    // Points 0 and 1 are blanked with sigma -1 and point 2 with sigma 0.
    test::blank(*aoi, {0, 1}, -1.0f);
    test::blank(*aoi, {2}, 0.0f);
    set.addData(aoi.release());
    // Every motion of 9 disagrees with kMotion, so the tight tolerance below shows that the AOI
    // without W is left out.
    auto noW = makeWorldAoi({{0, 0, 0}, {1, 1, 1}, {2, 0, 0}}, {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
    noW->deleteVariable(noW->findVariable("W"));
    set.addData(noW.release());  // would spoil the fit if it counted
    RigidTransform fitted;
    double rms = -1.0;
    ASSERT_TRUE(fitRigidTransform(fitted, rms, set));
    // The AOI stores float coordinates, so only about 1e-4 agreement is possible.
    expectSameTransform(fitted, kMotion, 1e-4);  // float coordinates
    EXPECT_LT(rms, 1e-4);

    TeskDataSet empty;
    // An empty set gives no fit.
    EXPECT_FALSE(fitRigidTransform(fitted, rms, empty));
}

// An AOI on a pixel grid x = column, y = row with world points and motions;
// the first point's x is firstX.
std::unique_ptr<TeskData> maskedAoi(int columns, const std::vector<Vector3>& ref, const std::vector<Vector3>& def,
                                    float firstX = 0.0f) {
    std::vector<Vector3> moves;
    for (size_t i = 0; i < ref.size(); ++i)
        moves.push_back({def[i][0] - ref[i][0], def[i][1] - ref[i][1], def[i][2] - ref[i][2]});
    auto aoi = makeWorldAoi(ref, moves);
    float* x = aoi->allocateVariable(TeskDataVariableType::PixelCoordinate, "x", "");
    float* y = aoi->allocateVariable(TeskDataVariableType::PixelCoordinate, "y", "");
    for (int i = 0; i < aoi->matrixSize(); ++i) {
        // x = i % columns and y = i / columns, except for the first point, whose x can be set off
        // the grid.
        x[i] = i == 0 ? firstX : float(i % columns);
        y[i] = float(i / columns);
    }
    return aoi;
}

TEST(RigidFit, MaskedFitNeedsSevenPairsInsideTheMask) {
    const auto ref = cloud(20, 8);
    const auto def = deformed(ref, kMotion, 0.0, 9);
    TeskDataSet set;
    // With 10 columns the 20 points fill rows 0 and 1.
    set.addData(maskedAoi(10, ref, def, -0.5f).release());  // x = -0.5 truncates into column 0
    // Mask of 10 x 2 pixels (rows padded to 12 bytes): the first k pixels of row 0 inside.
    std::vector<uint8_t> pixels(24, 0);
    auto maskWith = [&](int inside) {
        std::fill(pixels.begin(), pixels.end(), 0);
        std::fill(pixels.begin(), pixels.begin() + inside, 1);
        return ByteImage{10, 2, 12, pixels.data()};
    };
    // Six pairs inside is one short of the seven needed, so the fit comes back null.
    EXPECT_TRUE(computeRigidTrafo(set, maskWith(6), CsDataSystemType::World3D).isNull());
    const RigidTransform fitted = computeRigidTrafo(set, maskWith(7), CsDataSystemType::World3D);
    ASSERT_FALSE(fitted.isNull());
    expectSameTransform(fitted, kMotion, 1e-4);
    // Without width the mask is not used; with rows shorter than the width or
    // no pixels it is refused rather than read out of bounds.
    EXPECT_FALSE(computeRigidTrafo(set, ByteImage{0, 2, 0, nullptr}, CsDataSystemType::World3D).isNull());
    test::LogCapture log;
    // A stride of 8 is shorter than the width of 10, and a null pixel pointer has nothing to read;
    // both are refused and logged.
    EXPECT_TRUE(computeRigidTrafo(set, ByteImage{10, 2, 8, pixels.data()}, CsDataSystemType::World3D).isNull());
    EXPECT_TRUE(computeRigidTrafo(set, ByteImage{10, 2, 12, nullptr}, CsDataSystemType::World3D).isNull());
    EXPECT_TRUE(log.contains(plog::error, "bytes per row"));
    // x = -1 lies left of the mask.
    TeskDataSet shifted;
    // With x = -1 point 0 falls outside, so maskWith(7) covers only columns 1 to 6 of row 0: six
    // pairs, and no fit.
    shifted.addData(maskedAoi(10, ref, def, -1.0f).release());
    EXPECT_TRUE(computeRigidTrafo(shifted, maskWith(7), CsDataSystemType::World3D).isNull());
}

TEST(RigidFit, MaskedFitInTheImagePlane) {
    TeskDataSet set;
    auto aoi = test::makeImageGridAoi(3, 4);
    for (const char* name : {"x_c", "y_c", "u_c", "v_c"}) aoi->allocateVariable(TeskDataVariableType::Unknown, name, "");
    float* xc = aoi->data(size_t(aoi->findVariable("x_c")));
    float* yc = aoi->data(size_t(aoi->findVariable("y_c")));
    float* uc = aoi->data(size_t(aoi->findVariable("u_c")));
    float* vc = aoi->data(size_t(aoi->findVariable("v_c")));
    for (int i = 0; i < 12; ++i) {
        xc[i] = float(i % 4);
        yc[i] = float(i / 4);
        // The deformed point is (x + u_c, y + v_c) = (-y, x), a +90 degree turn about z, so the
        // fit must give -90 degrees.
        uc[i] = -yc[i] - xc[i];  // deformed = quarter turn about z of the reference
        vc[i] = xc[i] - yc[i];
    }
    set.addData(aoi.release());
    // An empty ByteImage means no mask. Image2D reads x_c, y_c, u_c and v_c; the World3D call
    // finds no usable points and returns null.
    const RigidTransform fitted = computeRigidTrafo(set, ByteImage{}, CsDataSystemType::Image2D);
    ASSERT_FALSE(fitted.isNull());
    expectSameTransform(fitted, RigidTransform(Rotation(0, 0, -90, Rotation::Deg), {0, 0, 0}), 1e-6);
    EXPECT_TRUE(computeRigidTrafo(set, ByteImage{}, CsDataSystemType::World3D).isNull());
}

}  // namespace
}  // namespace kelpa
