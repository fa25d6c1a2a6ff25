#pragma once

// Calibrations for the calibration and data tests, built in code, and a
// field-by-field comparison that takes NaN as equal to NaN.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/Calibration3D.h"
#include "calibration/CameraFixtures.h"
#include "math/Spline2.h"

namespace kelpa::test {

// The mapping (x, y) -> a·(x, y, 1) over `domain`, fitted by cubic splines,
// which hold an affine map exactly.
inline SplineTransform affineMapping(const Rect& domain, const Matrix2x3& a) {
    Array1<Vector3> u, v;
    constexpr int kSteps = 16;
    for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j) {
            const double x = i == kSteps ? domain.brx : domain.tlx + i * domain.width() / kSteps;
            const double y = j == kSteps ? domain.bry : domain.tly + j * domain.height() / kSteps;
            u.push_back({x, y, a(0, 0) * x + a(0, 1) * y + a(0, 2)});
            v.push_back({x, y, a(1, 0) * x + a(1, 1) * y + a(1, 2)});
        }
    Spline2 sx(3, domain, 3, 3), sy(3, domain, 3, 3);
    EXPECT_TRUE(sx.fit(u));
    EXPECT_TRUE(sy.fit(v));
    return SplineTransform(sx, sy);
}

// A transform whose coefficients are all different, for storage tests.
inline SplineTransform patternedMapping(double offset) {
    SplineTransform t(3, Rect(-10.5, 0.0, 100.0, 80.25), 2, 3);
    for (Spline2* s : {&t.splineX(), &t.splineY()})
        for (int i = 0; i < s->coefficients().rows(); ++i)
            for (int j = 0; j < s->coefficients().columns(); ++j)
                s->coefficients()[i][j] = offset + 0.1 * i - 1.0 / (j + 3) + (s == &t.splineY() ? 7.0 : 0.0);
    return t;
}

inline CameraData zovCamera(ZOVSystemType type, double scale) {
    CameraData c = pinhole(2400, 2410, 1224, 1024);
    c.type = CameraType::ZOV;
    c.skew = 0.25;
    c.zovSystemType = type;
    // Only the coefficients the type uses, as a calibration fills them.
    for (int i = 0; i < zovBlock1Count(type); ++i) c.zovBlock1[i] = scale * (i + 1) * 1e-3;
    for (int i = 0; i < zovBlock2Count(type); ++i) c.zovBlock2[i] = -scale * (i + 1) * 1e-4;
    return c;
}

// Everything a calibration can carry: distorted pinhole cameras 0 and 1 (with
// a NaN skew and an infinite coefficient), ZOV cameras 2 and -3, camera 7
// without a transformation, magnifications and residual errors with
// non-finite values and negative ids, and one inverse mapping of camera 0 with
// both halves and one of camera 1 with only its forward half.
inline Calibration3D fullCalibration() {
    Calibration3D c;
    CameraData c0 = pinhole(1000, 1001, 512, 384);
    c0.skew = 0.5;
    c0.radialN = 2;
    c0.tangentialN = 2;
    c0.prismaticN = 4;
    c0.radial[0] = 0.01;
    c0.radial[1] = -0.002;
    c0.tangential[0] = 1e-4;
    c0.tangential[1] = -2e-4;
    c0.prismatic[3] = 3e-5;
    CameraData c1 = pinhole(1010, 1011, 500, 390);
    c1.skew = kNaN;
    c1.radial[2] = -kInf;
    c1.prismatic[0] = kInf;
    c.setCamera0(Camera(c0), RigidTransform(Rotation(180.5, -2.0, 1.25, Rotation::Deg), {10, -20, 1000}));
    c.setCamera1(Camera(c1), RigidTransform(Rotation(179.0, 21.0, -0.5, Rotation::Deg), {-340, -15, 1100}));

    c.setCamera(2, Camera(zovCamera(ZOVSystemType::Direction9OriginDistortion, 1.0)),
                RigidTransform(Rotation(0.0, 90.0, 0.0, Rotation::Deg), {1, 2, 3}));
    CameraData fixed = zovCamera(ZOVSystemType::Direction11Origin4thPoly, -2.0);
    fixed.fixedBlock1 = true;
    fixed.fixedAll = true;
    c.setCamera(-3, Camera(fixed), RigidTransform::identity());
    c.setCamera(7, Camera(pinhole(800, 800, 320, 240)), RigidTransform());

    c.setMagnification(0, {0.1, 0.2, 0.3});
    c.setMagnification(1, {kNaN, 1.0, kInf});
    c.setMagnification(-3, {1.0, 2.0, 3.0});
    c.setResidualError(0, 0.25f);
    c.setResidualError(-3, 0.5f);
    c.setResidualError(-5, 0.75f);
    c.setResidualError(2, float(kNaN));

    c.setInverseMapping0(patternedMapping(1.0), patternedMapping(-2.0));
    c.setInverseMapping1(patternedMapping(3.0), SplineTransform());
    return c;
}

inline bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

template <size_t N>
bool sameValues(const double (&a)[N], const double (&b)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (!sameValue(a[i], b[i])) return false;
    return true;
}

inline void expectSameCamera(const CameraData& a, const CameraData& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_TRUE(sameValue(a.cx, b.cx) && sameValue(a.cy, b.cy) && sameValue(a.fx, b.fx) && sameValue(a.fy, b.fy) &&
                sameValue(a.skew, b.skew));
    EXPECT_EQ(a.fixedAll, b.fixedAll);
    EXPECT_EQ(a.fixedSkew, b.fixedSkew);
    EXPECT_EQ(a.fixedAspect, b.fixedAspect);
    EXPECT_EQ(a.fixedCentre, b.fixedCentre);
    EXPECT_EQ(a.fixedBlock1, b.fixedBlock1);
    EXPECT_EQ(a.fixedBlock2, b.fixedBlock2);
    EXPECT_EQ(a.radialN, b.radialN);
    EXPECT_EQ(a.tangentialN, b.tangentialN);
    EXPECT_EQ(a.prismaticN, b.prismaticN);
    EXPECT_TRUE(sameValues(a.radial, b.radial) && sameValues(a.tangential, b.tangential) &&
                sameValues(a.prismatic, b.prismatic));
    EXPECT_EQ(a.zovSystemType, b.zovSystemType);
    EXPECT_TRUE(sameValues(a.zovBlock1, b.zovBlock1));
    EXPECT_TRUE(sameValues(a.zovBlock2, b.zovBlock2));
}

// Known transforms agree to rounding (the stored form is in degrees).
inline void expectSameTransform(const RigidTransform& a, const RigidTransform& b) {
    ASSERT_EQ(a.isNull(), b.isNull());
    if (a.isNull()) return;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.rotation().matrix()[k], b.rotation().matrix()[k], 1e-14);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.translation()[k], b.translation()[k], 1e-12);
}

inline std::vector<int> sorted(std::vector<int> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// What a calibration's stored form carries: the cameras, their
// transformations, magnifications, residual errors and inverse mappings. The
// cameras' fixed flags are not stored; `flagsKept` says whether to compare them.
inline void expectSameCalibration(const Calibration3D& expected, const Calibration3D& actual, bool flagsKept) {
    ASSERT_EQ(sorted(expected.externalCameraIds()), sorted(actual.externalCameraIds()));
    std::vector<int> ids = expected.externalCameraIds();
    ids.push_back(0);
    ids.push_back(1);
    for (int id : ids) {
        SCOPED_TRACE("camera " + std::to_string(id));
        CameraData want = expected.camera(id).getRawData();
        if (!flagsKept)
            want.fixedAll = want.fixedSkew = want.fixedAspect = want.fixedCentre = want.fixedBlock1 =
                want.fixedBlock2 = false;
        expectSameCamera(want, actual.camera(id).getRawData());
        expectSameTransform(expected.orientation(id), actual.orientation(id));
    }
    ASSERT_EQ(sorted(expected.magnificationKeys()), sorted(actual.magnificationKeys()));
    for (int id : expected.magnificationKeys())
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(sameValue(expected.magnification(id)[k], actual.magnification(id)[k])) << id;
    ASSERT_EQ(sorted(expected.residualKeys()), sorted(actual.residualKeys()));
    for (int id : expected.residualKeys())
        EXPECT_TRUE(sameValue(expected.residualError(id), actual.residualError(id))) << id;
    SplineTransform f[2], r[2], g[2], s[2];
    expected.getInverseMapping0(f[0], r[0]);
    expected.getInverseMapping1(f[1], r[1]);
    actual.getInverseMapping0(g[0], s[0]);
    actual.getInverseMapping1(g[1], s[1]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f[i].isNull(), g[i].isNull());
        EXPECT_EQ(r[i].isNull(), s[i].isNull());
        EXPECT_TRUE(f[i] == g[i]) << "fwd" << i;
        EXPECT_TRUE(r[i] == s[i]) << "rev" << i;
    }
}

}  // namespace kelpa::test
