// The camera record: construction, distortion counts, physical parameters,
// parameter-vector unpacking and the confidence record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibration/Camera.h"
#include "calibration/CameraFixtures.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using test::kNaN;

// Checks the camera record and the Camera built from it: which records count as null, how
// distortion orders become coefficient counts, how settings and physical sensor values fill the
// intrinsics, how a flat parameter vector is unpacked into a record, and how a confidence vector
// maps onto the same layout. Two helpers compare records: one requires both ZOV blocks to be all
// zero, the other compares every field. Each test builds its own records. LogCapture collects the
// warnings, so tests can check when a count was reset or a confidence vector was too short.
bool blocks_are_zero(const CameraData& d) {
    for (double v : d.zovBlock1)
        if (v != 0.0) return false;
    for (double v : d.zovBlock2)
        if (v != 0.0) return false;
    return true;
}

// Field by field, NaN equal to NaN (records carry NaN intrinsics).
bool same_record(const CameraData& a, const CameraData& b) {
    // memcmp compares bit patterns, so two identical NaNs match where == would not; it also tells
    // 0.0 from -0.0, so a change of a zero's sign counts as a difference.
    const auto same = [](const double* x, const double* y, int n) { return std::memcmp(x, y, n * sizeof(double)) == 0; };
    return a.type == b.type && same(&a.cx, &b.cx, 1) && same(&a.cy, &b.cy, 1) && same(&a.fx, &b.fx, 1) &&
           same(&a.fy, &b.fy, 1) && same(&a.skew, &b.skew, 1) && a.fixedAll == b.fixedAll &&
           a.fixedSkew == b.fixedSkew && a.fixedAspect == b.fixedAspect && a.fixedCentre == b.fixedCentre &&
           a.radialN == b.radialN && a.tangentialN == b.tangentialN && a.prismaticN == b.prismaticN &&
           same(a.radial, b.radial, kRadialCoefficients) && same(a.tangential, b.tangential, kTangentialCoefficients) &&
           same(a.prismatic, b.prismatic, kPrismaticCoefficients) && a.fixedBlock1 == b.fixedBlock1 &&
           a.fixedBlock2 == b.fixedBlock2 && a.zovSystemType == b.zovSystemType &&
           same(a.zovBlock1, b.zovBlock1, kZovBlock1Size) && same(a.zovBlock2, b.zovBlock2, kZovBlock2Size);
}

TEST(CameraModel, NullCamerasAndZeroedZovBlocks) {
    for (CameraType type : {CameraType::Pinhole, CameraType::ZOV}) {
        const Camera camera(type);
        EXPECT_TRUE(camera.isNull());
        EXPECT_EQ(camera.getRawData().type, type);
        EXPECT_TRUE(blocks_are_zero(camera.getRawData()));
    }
    // init() resets a used record completely, the ZOV blocks included, so no
    // stale coefficient acts on the next camera read into it.
    CameraData data;
    data.type = CameraType::ZOV;
    // Every kind of field is dirtied before init(): intrinsics, a count, a coefficient, and both
    // blocks. Block 2 holds NaN, which blocks_are_zero rejects, so each check below proves a
    // reset.
    data.cx = data.cy = data.fx = data.fy = 1.0;
    data.radialN = 3;
    data.radial[1] = 0.5;
    for (double& v : data.zovBlock1) v = 7.0;
    for (double& v : data.zovBlock2) v = kNaN;
    data.init();
    EXPECT_TRUE(Camera(data).isNull());
    EXPECT_EQ(data.type, CameraType::Pinhole);
    EXPECT_EQ(data.radialN, 0);
    EXPECT_EQ(data.radial[1], 0.0);
    EXPECT_TRUE(blocks_are_zero(data));

    // Only cx, cy, fx and fy decide nullness: with these four set, a NaN skew leaves the camera
    // non-null, while a NaN in any one of the four makes it null.
    data.cx = data.cy = data.fx = data.fy = 1.0;
    data.skew = kNaN;
    EXPECT_FALSE(Camera(data).isNull()) << "skew does not take part in the null rule";
    for (double CameraData::*field : {&CameraData::cx, &CameraData::cy, &CameraData::fx, &CameraData::fy}) {
        CameraData one = data;
        one.*field = kNaN;
        EXPECT_TRUE(Camera(one).isNull());
    }
}

TEST(CameraModel, DistortionOrderSetters) {
    struct Case {
        int order;
        int radial, pairs;
    };
    // The same order goes to all three setters. Radial stores the order itself for 1 to 3.
    // Tangential and prismatic store two coefficients per order for 1 and 2, so order 2 gives 4,
    // while 3 is out of their range. Orders -1, 0 and 4 give 0 everywhere.
    for (const Case& c : {Case{-1, 0, 0}, Case{0, 0, 0}, Case{1, 1, 2}, Case{2, 2, 4}, Case{3, 3, 0}, Case{4, 0, 0}}) {
        Camera camera;
        camera.setRadialDistortionOrder(c.order);
        camera.setTangentialDistortionOrder(c.order);
        camera.setPrismaticDistortionOrder(c.order);
        EXPECT_EQ(camera.getRawData().radialN, c.radial) << c.order;
        EXPECT_EQ(camera.getRawData().tangentialN, c.pairs) << c.order;
        EXPECT_EQ(camera.getRawData().prismaticN, c.pairs) << c.order;
    }

    struct Radial {
        double k1, k2, k3;
        int count;
    };
    // The radial count follows the highest non-zero coefficient: k3 alone gives 3 though k1 and k2
    // are 0. A NaN k2 is treated as set and gives 2.
    for (const Radial& r : {Radial{0.1, 0, 0, 1}, Radial{0, 0, 0.2, 3}, Radial{0, -0.3, 0, 2}, Radial{0, 0, 0, 0},
                            Radial{0, kNaN, 0, 2}}) {
        Camera camera;
        camera.setRadialDistortion(r.k1, r.k2, r.k3);
        EXPECT_EQ(camera.getRawData().radialN, r.count);
        EXPECT_EQ(camera.getRawData().radial[0], r.k1);
    }
}

// Records read from files carry counts that index fixed arrays; a camera never
// keeps one its arrays cannot hold.
TEST(CameraModel, InvalidCountsInARecordBecomeZeroWithAWarning) {
    struct Case {
        int32_t radial, tangential, prismatic;
        int32_t wantRadial, wantTangential, wantPrismatic;
    };
    // Each bad count is zeroed on its own and the others are kept: radial 4 or -1, tangential 3 or
    // 6, and prismatic -2 or 1 << 30 become 0, while radial 3, tangential 4 and prismatic 4 stay.
    for (const Case& c : {Case{3, 4, 2, 3, 4, 2}, Case{4, 2, 2, 0, 2, 2}, Case{-1, 2, 2, 0, 2, 2},
                          Case{1, 3, 4, 1, 0, 4}, Case{1, 6, -2, 1, 0, 0}, Case{2, 2, 1 << 30, 2, 2, 0}}) {
        test::LogCapture capture;
        CameraData data;
        data.radialN = c.radial;
        data.tangentialN = c.tangential;
        data.prismaticN = c.prismatic;
        const Camera camera(data);
        EXPECT_EQ(camera.getRawData().radialN, c.wantRadial);
        EXPECT_EQ(camera.getRawData().tangentialN, c.wantTangential);
        EXPECT_EQ(camera.getRawData().prismaticN, c.wantPrismatic);
        const bool changed = c.radial != c.wantRadial || c.tangential != c.wantTangential ||
                             c.prismatic != c.wantPrismatic;
        // The warning must appear exactly when a count was changed, so a valid record logs
        // nothing.
        EXPECT_EQ(capture.contains(plog::warning, "distortion count"), changed);
    }
}

TEST(CameraModel, BuildFromSettings) {
    ImagingSystemSettings s;
    s.aspectRatio = 2.0;
    s.radialOrder = 2;
    s.tangentialOrder = 1;
    s.prismaticOrder = 2;
    s.fixCentre = true;
    s.zovSystemType = 4;
    // With aspect 2 the fixed aspect ties fy to fx: fy = 2 * 150 = 300. Tangential order 1 and
    // prismatic order 2 become counts 2 and 4, and system type 4 maps to
    // Direction9OriginDistortion.
    const CameraData pinhole = Camera(10, 20, 100, 400, 3.5, s).getRawData();
    EXPECT_EQ(pinhole.type, CameraType::Pinhole);
    EXPECT_DOUBLE_EQ(pinhole.fx, 150.0);  // (400 / 2 + 100) / 2
    EXPECT_DOUBLE_EQ(pinhole.fy, 300.0);
    EXPECT_TRUE(pinhole.fixedAspect);
    EXPECT_TRUE(pinhole.fixedSkew);
    EXPECT_EQ(pinhole.skew, 0.0) << "a skew that is not estimated is 0";
    EXPECT_EQ(pinhole.radialN, 2);
    EXPECT_EQ(pinhole.tangentialN, 2);
    EXPECT_EQ(pinhole.prismaticN, 4);
    EXPECT_TRUE(pinhole.fixedCentre);
    EXPECT_EQ(pinhole.zovSystemType, ZOVSystemType::Direction9OriginDistortion);
    EXPECT_FALSE(pinhole.fixedAll || pinhole.fixedBlock1 || pinhole.fixedBlock2);

    s.cameraType = 5;  // any non-zero value is ZOV
    s.aspectRatio = 0.0;
    s.radialOrder = 4;
    s.tangentialOrder = 3;
    s.prismaticOrder = 7;
    // Aspect 0 leaves fx and fy as given. Unlike the pinhole above, the ZOV camera keeps the skew
    // 3.5 with estimateSkew unset, and leaves it free.
    const CameraData zov = Camera(10, 20, 100, 400, 3.5, s).getRawData();
    EXPECT_EQ(zov.type, CameraType::ZOV);
    EXPECT_EQ(zov.skew, 3.5);
    EXPECT_FALSE(zov.fixedSkew);
    EXPECT_FALSE(zov.fixedAspect);
    EXPECT_EQ(zov.fx, 100.0);
    EXPECT_EQ(zov.radialN + zov.tangentialN + zov.prismaticN, 0) << "orders out of range give 0";
    EXPECT_TRUE(blocks_are_zero(zov));

    s.cameraType = 0;
    s.estimateSkew = true;
    // Back on the pinhole, setting estimateSkew keeps the given skew instead of zeroing it.
    EXPECT_EQ(Camera(10, 20, 100, 400, 3.5, s).getRawData().skew, 3.5);
}

TEST(CameraModel, PhysicalParameters) {
    Camera camera;
    // Width 1001 and height 801 put the centre at (1000 / 2, 800 / 2) = (500, 400). The focal
    // length 12 divided by the pixel pitches 0.004 and 0.005 gives fx 3000 and fy 2400.
    ASSERT_TRUE(camera.setPhysicalParameters(1001, 801, 0.004, 0.005, 0.0, 12.0, 0.0, 0.0));
    const CameraData& d = camera.getRawData();
    EXPECT_NEAR(d.cx, 500.0, 1e-9);
    EXPECT_NEAR(d.cy, 400.0, 1e-9);
    EXPECT_DOUBLE_EQ(d.fx, 3000.0);
    EXPECT_DOUBLE_EQ(d.fy, 2400.0);
    EXPECT_NEAR(d.skew, 0.0, 1e-9);

    // A skewed pixel grid: theta = 100 degrees between the axes. Expected
    // values from the sensor geometry, computed by hand: c = cot(100 deg),
    // cy = Y / sin(100 deg), fy = f / py / sin(100 deg), skew = fx * c.
    ASSERT_TRUE(camera.setPhysicalParameters(1001, 801, 0.004, 0.005, 10.0, 12.0, 0.1, -0.2));
    const double theta = 100.0 * M_PI / 180.0, c = std::cos(theta) / std::sin(theta);
    // The offsets 0.1 and -0.2 move the centre by fractions of width - 1 and height - 1: (0.5 +
    // 0.1) * 1000 = 600 and (0.5 - 0.2) * 800 = 240.
    const double x = 0.6 * 1000, y = 0.3 * 800;
    EXPECT_NEAR(d.cx, x + y * c, 1e-9);
    EXPECT_NEAR(d.cy, y / std::sin(theta), 1e-9);
    EXPECT_NEAR(d.fy, 2400.0 / std::sin(theta), 1e-9);
    EXPECT_NEAR(d.skew, 3000.0 * c, 1e-9);

    const CameraData before = camera.getRawData();
    struct Bad {
        int width, height;
        double px, py, skewAngle;
    };
    // A zero width or height, a zero, negative or NaN pitch, and a skew angle of -90, which makes
    // the axis angle 0 where its sine vanishes, must each return false and leave the record
    // bitwise unchanged.
    for (const Bad& b : {Bad{0, 801, 0.004, 0.005, 0}, Bad{1001, 0, 0.004, 0.005, 0}, Bad{1001, 801, 0, 0.005, 0},
                         Bad{1001, 801, 0.004, -1, 0}, Bad{1001, 801, kNaN, 0.005, 0},
                         Bad{1001, 801, 0.004, 0.005, -90}}) {
        EXPECT_FALSE(camera.setPhysicalParameters(b.width, b.height, b.px, b.py, b.skewAngle, 12.0, 0.0, 0.0));
        EXPECT_TRUE(same_record(before, camera.getRawData()));
    }
}

// A non-zero skew lets the tests see whether the skew was read or kept.
CameraData pinhole_record() {
    CameraData d = test::pinhole(800, 400, 320, 240);
    d.skew = 1;
    return d;
}

TEST(CameraModel, UnpackPinholeParameters) {
    CameraData d = pinhole_record();
    d.fixedCentre = true;
    d.radialN = 1;
    // Reading starts at index 1, so the 9 is skipped. With the centre fixed, cx and cy are not
    // read: fx, fy, skew and one radial coefficient take 1000, 1100, 2 and 0.25, and the trailing
    // 99 is left unread.
    ASSERT_TRUE(unpackParameters(d, {9, 1000, 1100, 2, 0.25, 99}, 1));
    EXPECT_EQ(d.cx, 320);
    EXPECT_EQ(d.fx, 1000);
    EXPECT_EQ(d.fy, 1100);
    EXPECT_EQ(d.skew, 2);
    EXPECT_EQ(d.radial[0], 0.25);
    EXPECT_EQ(d.radial[1], 0.0);

    // Everything free: cx cy fx fy skew, then the counted coefficients in order.
    d = pinhole_record();
    d.radialN = 3;
    d.tangentialN = 2;
    d.prismaticN = 4;
    Vector values;
    // 14 = 5 intrinsics + 3 radial + 2 tangential + 4 prismatic, so values 6 to 8 fill radial, 9
    // and 10 tangential, and 11 to 14 prismatic.
    for (int i = 0; i < 14; ++i) values.push_back(i + 1);
    ASSERT_TRUE(unpackParameters(d, values, 0));
    EXPECT_EQ(d.cx, 1);
    EXPECT_EQ(d.skew, 5);
    EXPECT_EQ(d.radial[2], 8);
    EXPECT_EQ(d.tangential[1], 10);
    EXPECT_EQ(d.tangential[2], 0.0);
    EXPECT_EQ(d.prismatic[0], 11);
    EXPECT_EQ(d.prismatic[3], 14);

    // A fixed aspect keeps fy/fx; a fixed skew is not read.
    d = pinhole_record();
    d.fixedAspect = true;
    d.fixedSkew = true;
    // The record has fx 800 and fy 400, a ratio of 0.5, so reading fx = 1600 sets fy to 800. With
    // the skew fixed, only cx, cy and fx are read.
    ASSERT_TRUE(unpackParameters(d, {1, 2, 1600}, 0));
    EXPECT_EQ(d.fx, 1600);
    EXPECT_EQ(d.fy, 800);
    EXPECT_EQ(d.skew, 1);

    d.fixedAll = true;
    // With everything fixed nothing is read, so an empty vector succeeds and leaves the record as
    // it was.
    ASSERT_TRUE(unpackParameters(d, {}, 0));
    EXPECT_EQ(d.fx, 1600);
}

TEST(CameraModel, UnpackZovParameters) {
    CameraData d = pinhole_record();
    d.type = CameraType::ZOV;
    d.zovSystemType = ZOVSystemType::Direction9OriginDistortion;
    d.fixedBlock2 = true;
    d.fixedSkew = d.fixedCentre = d.fixedAspect = true;  // pinhole flags do not apply
    Vector values;
    for (int i = 0; i < 14; ++i) values.push_back(i + 1);
    // The ZOV camera reads all five intrinsics despite the pinhole flags, then 9 block-1 values.
    // Block 2 is fixed and is not read.
    ASSERT_TRUE(unpackParameters(d, values, 0));  // 5 + 9 values
    EXPECT_EQ(d.cx, 1);
    EXPECT_EQ(d.skew, 5);
    EXPECT_EQ(d.zovBlock1[0], 6);
    EXPECT_EQ(d.zovBlock1[8], 14);
    EXPECT_EQ(d.zovBlock1[9], 0.0);
    EXPECT_TRUE(std::all_of(d.zovBlock2, d.zovBlock2 + kZovBlock2Size, [](double v) { return v == 0.0; }));

    // Block 2 follows block 1 directly: type 0 reads 5 + 11 + 36.
    d.zovSystemType = ZOVSystemType::Direction11Origin5thPoly;
    d.fixedBlock2 = false;
    values.clear();
    for (int i = 0; i < 52; ++i) values.push_back(i);
    ASSERT_TRUE(unpackParameters(d, values, 0));
    // The values here are 0 to 51, so index 15 is the last of block 1 and 16 the first of block 2.
    EXPECT_EQ(d.zovBlock1[10], 15);
    EXPECT_EQ(d.zovBlock2[0], 16);
    EXPECT_EQ(d.zovBlock2[35], 51);

    // An unknown system type has no block coefficients.
    d.zovSystemType = static_cast<ZOVSystemType>(6);
    ASSERT_TRUE(unpackParameters(d, {1, 2, 3, 4, 5}, 0));
    // Only the five intrinsics are read; zovBlock1[0] still holds the 5 written by the type-0
    // unpack above.
    EXPECT_EQ(d.zovBlock1[0], 5) << "block 1 untouched";
}

// A short vector or counts beyond the arrays never read or write out of bounds
// (the sanitizer build checks the latter).
TEST(CameraModel, UnpackIsBounded) {
    CameraData d = pinhole_record();
    d.radialN = 2;
    const CameraData before = d;
    // Five intrinsics plus two radial coefficients need 7 values. Starting at 1 leaves only 6, and
    // starting at 9 lies past the end of 3.
    EXPECT_FALSE(unpackParameters(d, {1, 2, 3, 4, 5, 6}, 0));  // needs 7
    EXPECT_FALSE(unpackParameters(d, {1, 2, 3, 4, 5, 6, 7}, 1));
    EXPECT_FALSE(unpackParameters(d, {1, 2, 3}, 9));  // start past the end
    EXPECT_TRUE(same_record(before, d));

    d.radialN = 1000;
    d.tangentialN = 7;
    d.prismaticN = -3;
    Vector values(5 + 3 + 4, 0.5);
    // The counts are bounded to the arrays: radial 1000 reads 3, tangential 7 reads 4 and
    // prismatic -3 reads none, so 5 + 3 + 4 = 12 values suffice.
    EXPECT_TRUE(unpackParameters(d, values, 0));
    EXPECT_EQ(d.radial[2], 0.5);
    EXPECT_EQ(d.tangential[3], 0.5);
    EXPECT_EQ(d.prismatic[0], 0.0);
}

TEST(CameraModel, AssociatedConfidence) {
    CameraData d = pinhole_record();
    d.fixedCentre = true;
    d.fixedAspect = true;
    d.radialN = 2;
    d.radial[2] = 0.7;
    // Confidences follow the unpack layout. The fixed centre gives cx and cy 0, and the fixed
    // aspect gives fy 0, so 0.5 goes to fx and 0.01 to skew. Radial[2] stays 0 despite the
    // record's 0.7, since only two radial coefficients are counted. Flags and counts are copied.
    const CameraData conf = Camera(d).getAssociatedConfidence({0.5, 0.01, 0.02, 0.03});
    EXPECT_EQ(conf.cx, 0.0);
    EXPECT_EQ(conf.cy, 0.0);
    EXPECT_EQ(conf.fx, 0.5);
    EXPECT_EQ(conf.fy, 0.0) << "a fixed aspect has no confidence of its own";
    EXPECT_EQ(conf.skew, 0.01);
    EXPECT_EQ(conf.radial[0], 0.02);
    EXPECT_EQ(conf.radial[1], 0.03);
    EXPECT_EQ(conf.radial[2], 0.0);
    EXPECT_TRUE(conf.fixedAspect);
    EXPECT_EQ(conf.radialN, 2);

    d.type = CameraType::ZOV;
    d.zovSystemType = ZOVSystemType::Direction9Origin4thPoly;
    d.fixedBlock1 = d.fixedBlock2 = true;  // the template reads both blocks anyway
    Vector values(5 + 9 + 22, 0.25);
    // Direction9Origin4thPoly has block lengths 9 and 22, so 5 + 9 + 22 values are needed. The
    // result clears both block-fixed flags, and the zeros after indices 8 and 21 show where the
    // blocks end.
    const CameraData zov = Camera(d).getAssociatedConfidence(values);
    EXPECT_FALSE(zov.fixedBlock1 || zov.fixedBlock2);
    EXPECT_EQ(zov.cx, 0.25);
    EXPECT_EQ(zov.zovBlock1[8], 0.25);
    EXPECT_EQ(zov.zovBlock1[9], 0.0);
    EXPECT_EQ(zov.zovBlock2[21], 0.25);
    EXPECT_EQ(zov.zovBlock2[22], 0.0);

    // Too few confidences: a warning and a record of zeros.
    test::LogCapture capture;
    // Three values fall short of the 36 this template needs.
    const CameraData shortConf = Camera(d).getAssociatedConfidence({1, 2, 3});
    EXPECT_TRUE(capture.contains(plog::warning, "Confidence vector too short"));
    EXPECT_EQ(shortConf.cx, 0.0);
    EXPECT_TRUE(blocks_are_zero(shortConf));

    d.fixedAll = true;
    // With everything fixed, the empty vector maps to a record of zeros.
    const CameraData none = Camera(d).getAssociatedConfidence({});
    EXPECT_EQ(none.fx, 0.0);
    EXPECT_TRUE(blocks_are_zero(none));
}

}  // namespace
}  // namespace kelpa
