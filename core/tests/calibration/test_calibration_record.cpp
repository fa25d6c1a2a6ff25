// The stereo calibration record: defaults, camera ids, residual keys, copies,
// clearing, and the placement of the cameras by a stereo or a world
// transformation.

#include <gtest/gtest.h>

#include <cmath>

#include "calibration/Calibration3D.h"
#include "calibration/CalibrationFixtures.h"
#include "math/FixedMatrixProducts.h"

namespace kelpa {
namespace {

using test::fullCalibration;
using test::pinhole;

const RigidTransform kStereo(Rotation(1.5, 24.0, -0.8, Rotation::Deg), {-420, 12, 160});
const RigidTransform kWorld(Rotation(-30.0, 5.0, 60.0, Rotation::Deg), {3, -250, 75});

void expectNear(const Vector3& a, const Vector3& b, double tolerance) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tolerance) << k;
}

TEST(Calibration3D, DefaultsAndAbsentIds) {
    const Calibration3D c;
    EXPECT_FALSE(c.isComplete());
    EXPECT_FALSE(c.inverseMappingCalibrated());
    for (int id : {0, 1, 7, -1}) {
        EXPECT_TRUE(c.camera(id).isNull()) << id;
        EXPECT_EQ(c.camera(id).getRawData().type, CameraType::Pinhole);
        EXPECT_TRUE(c.orientation(id).isNull()) << id;
    }
    EXPECT_TRUE(c.stereoTransformation().isNull());
    EXPECT_TRUE(c.externalCameraIds().empty() && c.magnificationKeys().empty() && c.residualKeys().empty());
    EXPECT_EQ(c.magnification(3)[0], -1.0);
    EXPECT_EQ(c.residualError(3), -1.0f);
    EXPECT_TRUE(c.rig().isNull());
}

TEST(Calibration3D, CameraIdsAndResidualKeys) {
    Calibration3D c;
    const Camera a(pinhole(1000, 1000, 512, 384)), b(pinhole(900, 900, 320, 240));
    const RigidTransform t(Rotation(10, 20, 30, Rotation::Deg), {1, 2, 3});
    c.setCamera(0, a, t);
    c.setCamera(2, b, RigidTransform());
    c.setCamera(-1, b, t);
    EXPECT_EQ(c.camera0().getRawData().fx, 1000.0);
    EXPECT_TRUE(c.transformation0() == t);
    EXPECT_EQ(c.camera(-1).getRawData().fx, 900.0);
    EXPECT_TRUE(c.orientation(-1) == t);
    EXPECT_TRUE(c.orientation(2).isNull());
    // Keys come in ascending order, whatever the order of setting.
    EXPECT_EQ(c.externalCameraIds(), (std::vector<int>{-1, 2}));
    EXPECT_FALSE(c.isComplete());
    c.setCamera(1, b, kStereo * t);
    EXPECT_TRUE(c.isComplete());

    // Residual errors keep their ids as given, negative ones included.
    c.setResidualError(-2, 1.5f);
    c.setResidualError(-5, 0.5f);
    c.setResidualError(-5, 0.25f);  // replaces
    EXPECT_EQ(c.residualError(-5), 0.25f);
    EXPECT_EQ(c.residualError(-2), 1.5f);
    EXPECT_EQ(c.residualError(-1), -1.0f);
    EXPECT_EQ(c.residualKeys(), (std::vector<int>{-5, -2}));
    c.setMagnification(3, {4, 5, 6});
    c.setMagnification(-4, {1, 2, 3});
    EXPECT_EQ(c.magnification(-4)[2], 3.0);
    EXPECT_EQ(c.magnificationKeys(), (std::vector<int>{-4, 3}));
    c.clearResiduals();
    c.clearMagnifications();
    EXPECT_TRUE(c.residualKeys().empty() && c.magnificationKeys().empty());
}

TEST(Calibration3D, CopiesAreIndependentAndClearKeepsTheExtras) {
    const Calibration3D original = fullCalibration();
    Calibration3D copy(original);
    test::expectSameCalibration(original, copy, true);
    Calibration3D assigned;
    assigned.setCamera(9, Camera(pinhole(1, 1, 1, 1)), RigidTransform());
    assigned = original;
    test::expectSameCalibration(original, assigned, true);
    assigned = assigned;  // self-assignment changes nothing
    test::expectSameCalibration(original, assigned, true);

    copy.setCamera(2, Camera(pinhole(1, 1, 1, 1)), RigidTransform());
    copy.setResidualError(0, 9.0f);
    EXPECT_EQ(original.camera(2).getRawData().type, CameraType::ZOV);
    EXPECT_EQ(original.residualError(0), 0.25f);

    copy.clear();
    EXPECT_TRUE(copy.camera0().isNull() && copy.camera1().isNull());
    EXPECT_TRUE(copy.transformation0().isNull() && copy.stereoTransformation().isNull());
    SplineTransform fwd, rev;
    copy.getInverseMapping0(fwd, rev);
    EXPECT_TRUE(fwd.isNull() && rev.isNull());
    EXPECT_EQ(test::sorted(copy.externalCameraIds()), (std::vector<int>{-3, 2, 7}));
    EXPECT_EQ(copy.residualError(-5), 0.75f);
    EXPECT_EQ(copy.magnification(-3)[1], 2.0);
}

TEST(Calibration3D, StereoTransformationPlacesBothCameras) {
    const Vector3 p{12, -7, 950};
    Calibration3D c;
    c.setStereoTransformation(kStereo, false);
    // Camera 1 sees what camera 0 sees, moved by the stereo transformation.
    expectNear(c.transformation1() * p, kStereo * (c.transformation0() * p), 1e-9);
    expectNear(c.stereoTransformation() * p, kStereo * p, 1e-9);
    // The world origin lies halfway: its images in both frames are the two
    // halves of the stereo translation (up to the half rotation).
    EXPECT_NEAR(std::hypot(c.transformation0().translation()[0], c.transformation0().translation()[1],
                           c.transformation0().translation()[2]),
                0.5 * std::hypot(-420, 12, 160), 1e-9);

    // The identity puts both cameras at the inverse of a half turn about x.
    Calibration3D identity;
    identity.setStereoTransformation(RigidTransform::identity(), false);
    const Vector3 turned = identity.transformation0() * p;
    expectNear(turned, {12, 7, -950}, 1e-9);
    expectNear(identity.transformation1() * p, turned, 1e-9);

    // A known camera 0 is kept exactly; without one, keepCamera0 is ignored.
    const RigidTransform t0(Rotation(5, 6, 7, Rotation::Deg), {10, 20, 30});
    Calibration3D kept;
    kept.setCamera0(Camera(pinhole(1000, 1000, 512, 384)), t0);
    kept.setStereoTransformation(kStereo, true);
    EXPECT_TRUE(kept.transformation0() == t0);
    EXPECT_EQ(kept.camera0().getRawData().fx, 1000.0);
    expectNear(kept.transformation1() * p, kStereo * (t0 * p), 1e-9);
    Calibration3D unknown;
    unknown.setStereoTransformation(kStereo, true);
    expectNear(unknown.transformation0() * p, c.transformation0() * p, 1e-12);
}

TEST(Calibration3D, CoordinateTransformationMovesEveryKnownCamera) {
    Calibration3D c = fullCalibration();
    const Vector3 p{40, -30, 20};
    const RigidTransform stereo = c.stereoTransformation();
    const RigidTransform before2 = c.orientation(2);
    c.setCoordinateTransformation(kWorld);
    // A camera sees the moved point where it saw the old one.
    expectNear(c.transformation0() * (kWorld * p), fullCalibration().transformation0() * p, 1e-9);
    expectNear(c.orientation(2) * (kWorld * p), before2 * p, 1e-9);
    expectNear(c.stereoTransformation() * p, stereo * p, 1e-9);
    // An unknown transformation stays unknown.
    EXPECT_TRUE(c.orientation(7).isNull());
    // Back again.
    c.setCoordinateTransformation(RigidTransform::inverse(kWorld));
    test::expectSameCamera(c.camera(-3).getRawData(), fullCalibration().camera(-3).getRawData());
    for (int id : {0, 1, 2, -3}) expectNear(c.orientation(id) * p, fullCalibration().orientation(id) * p, 1e-9);
}

TEST(Calibration3D, InverseMappingsOnlyNeedTheirForwardHalves) {
    Calibration3D c;
    c.setInverseMapping0(test::patternedMapping(1), SplineTransform());
    EXPECT_FALSE(c.inverseMappingCalibrated());
    c.setInverseMapping1(test::patternedMapping(2), SplineTransform());
    EXPECT_TRUE(c.inverseMappingCalibrated());
    SplineTransform fwd, rev;
    c.getInverseMapping1(fwd, rev);
    EXPECT_TRUE(fwd == test::patternedMapping(2));
    EXPECT_TRUE(rev.isNull());
    // Null mappings are the identity.
    Vector2 out{0, 0};
    ASSERT_TRUE(Calibration3D().virtualToReal1(out, {3.5, -2}));
    EXPECT_EQ(out[0], 3.5);
    // Outside the domain nothing is written.
    out = {-1, -1};
    EXPECT_FALSE(c.realToVirtual0(out, {1e6, 0}));
    EXPECT_EQ(out[0], -1.0);
}

}  // namespace
}  // namespace kelpa
