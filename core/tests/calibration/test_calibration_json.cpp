// The stored JSON form of a calibration: round trips through text, what the
// writer puts where, and a reader that never throws and skips only what is
// malformed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "calibration/Calibration3D.h"
#include "calibration/CalibrationFixtures.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using nlohmann::json;
using test::fullCalibration;
using test::kInf;
using test::kNaN;

// Through the text the data file carries.
std::optional<Calibration3D> throughText(const Calibration3D& c) {
    return Calibration3D::fromJson(json::parse(c.toJson().dump()));
}

TEST(CalibrationJson, FullCalibrationReadsBackEqual) {
    const Calibration3D written = fullCalibration();
    const std::optional<Calibration3D> read = throughText(written);
    ASSERT_TRUE(read);
    test::expectSameCalibration(written, *read, false);
    EXPECT_FALSE(read->camera(-3).getRawData().fixedBlock1);
    // The reader adds nothing: the text is a fixed point.
    EXPECT_EQ(read->toJson().dump(), throughText(*read)->toJson().dump());
}

TEST(CalibrationJson, WriterLayout) {
    const json j = json::parse(fullCalibration().toJson().dump());
    EXPECT_EQ(j["cameras"].size(), 5u);
    const json& c0 = j["cameras"]["0"];
    EXPECT_EQ(c0["type"], "pinhole");
    EXPECT_EQ(c0["intrinsics"], json::parse("[512.0, 384.0, 1000.0, 1001.0, 0.5]"));
    EXPECT_EQ(c0["distortion"]["r"], 2);
    EXPECT_EQ(c0["distortion"]["t"], 2);
    EXPECT_EQ(c0["distortion"]["p"], 4);
    EXPECT_TRUE(c0["distortion"]["r"].is_number_integer());
    EXPECT_EQ(c0["distortion"]["values"].size(), 11u);
    EXPECT_TRUE(c0["orientation"].is_array());
    // Non-finite values: NaN as null, the infinities as text.
    EXPECT_TRUE(j["cameras"]["1"]["intrinsics"][4].is_null());
    EXPECT_EQ(j["cameras"]["1"]["distortion"]["values"][2], "-Infinity");
    EXPECT_EQ(j["magnifications"]["1"], json::parse(R"([null, 1.0, "Infinity"])"));
    EXPECT_TRUE(j["residualerrors"]["2"].is_null());
    // A ZOV camera lists the coefficients its system type uses: 9 + 9 and 11 + 22.
    EXPECT_EQ(j["cameras"]["2"]["type"], "ZOV");
    EXPECT_EQ(j["cameras"]["2"]["distortion"]["cs_type"], 4);
    EXPECT_EQ(j["cameras"]["2"]["distortion"]["values"].size(), 18u);
    EXPECT_EQ(j["cameras"]["-3"]["distortion"]["values"].size(), 33u);
    EXPECT_FALSE(j["cameras"]["7"].contains("orientation"));
    // Distinct negative ids keep their own residuals.
    EXPECT_EQ(j["residualerrors"]["-3"], 0.5);
    EXPECT_EQ(j["residualerrors"]["-5"], 0.75);
    EXPECT_TRUE(j["imaps"]["0"].contains("fwd") && j["imaps"]["0"].contains("rev"));
    EXPECT_TRUE(j["imaps"]["1"].contains("fwd"));
    EXPECT_FALSE(j["imaps"]["1"].contains("rev"));
}

TEST(CalibrationJson, EmptyAndPartialCalibrations) {
    EXPECT_TRUE(Calibration3D().toJson().is_null());
    for (const char* text : {"null", "[]", "3", "\"x\"", "[{}]"})
        EXPECT_FALSE(Calibration3D::fromJson(json::parse(text))) << text;
    const std::optional<Calibration3D> empty = Calibration3D::fromJson(json::object());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->camera0().isNull());
    EXPECT_TRUE(empty->toJson().is_null());

    // Only a reverse mapping of camera 1, and only residuals: each reads back alone.
    Calibration3D c;
    c.setInverseMapping1(SplineTransform(), test::patternedMapping(5.0));
    test::expectSameCalibration(c, *throughText(c), true);
    EXPECT_FALSE(c.toJson().contains("residualerrors"));
    Calibration3D residuals;
    residuals.setResidualError(-1, 1.5f);
    residuals.setResidualError(-2, 2.5f);
    test::expectSameCalibration(residuals, *throughText(residuals), true);
}

TEST(CalibrationJson, NonFiniteTransformsAndMappingsAreWrittenAsUnknown) {
    // Their stored forms hold only finite numbers: the camera keeps its
    // intrinsics and loses the transform, the mapping is left out, each with
    // a warning, and the rest reads back equal.
    Calibration3D c = test::fullCalibration();
    c.setCamera(2, c.camera(2), RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {test::kNaN, 0, 0}));
    SplineTransform broken = test::patternedMapping(3.0);
    broken.splineY().coefficients()[1][1] = test::kInf;
    c.setInverseMapping1(broken, SplineTransform());
    test::LogCapture log;
    const std::optional<Calibration3D> read = throughText(c);
    const std::vector<test::CapturedRecord> records = log.records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& r) { return r.severity == plog::warning; }),
              2);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->orientation(2).isNull());
    EXPECT_FALSE(read->camera(2).isNull());
    c.setCamera(2, c.camera(2), RigidTransform());
    c.setInverseMapping1(SplineTransform(), SplineTransform());
    test::expectSameCalibration(c, *read, false);
}

// A valid camera object of either kind, as the writer makes it.
json validCamera(bool pinhole) {
    Calibration3D c;
    c.setCamera(0, Camera(pinhole ? test::pinhole(1000, 1000, 512, 384)
                                  : test::zovCamera(ZOVSystemType::Direction9OriginDistortion, 1.0)),
                RigidTransform::identity());
    return c.toJson()["cameras"]["0"];
}

// Camera 1 is read from `camera`, next to a valid camera 0.
std::optional<Calibration3D> readCamera1(const json& camera) {
    json j;
    j["cameras"]["0"] = validCamera(true);
    j["cameras"]["1"] = camera;
    return Calibration3D::fromJson(j);
}

TEST(CalibrationJson, MalformedCamerasAreSkippedWithAWarning) {
    struct Case {
        const char* name;
        bool pinhole;
        const char* pointer;  // JSON pointer into the camera object; "" is the whole camera
        const char* value;    // replacement, or null to remove the member
    };
    const Case cases[] = {
        {"camera is a number", true, "", "5"},
        {"camera is an array", true, "", "[1, 2]"},
        {"camera is a string", true, "", "\"pinhole\""},
        {"type is a number", true, "/type", "0"},
        {"type is missing", true, "/type", nullptr},
        {"type is unknown", true, "/type", "\"fisheye\""},
        {"type differs in case", true, "/type", "\"zov\""},
        {"intrinsics missing", true, "/intrinsics", nullptr},
        {"four intrinsics", true, "/intrinsics", "[1.0, 2.0, 3.0, 4.0]"},
        {"intrinsic is a string", true, "/intrinsics/2", "\"1000\""},
        {"intrinsics an object", true, "/intrinsics", "{}"},
        {"unknown centre (a null camera)", true, "/intrinsics/0", "null"},
        {"unknown focal length (a null camera)", false, "/intrinsics/3", "null"},
        {"distortion missing", true, "/distortion", nullptr},
        {"distortion an array", true, "/distortion", "[]"},
        {"r missing", true, "/distortion/r", nullptr},
        {"values missing", true, "/distortion/values", nullptr},
        {"r is a float", true, "/distortion/r", "2.0"},
        {"r above 3", true, "/distortion/r", "4"},
        {"r negative", true, "/distortion/r", "-1"},
        {"t odd", true, "/distortion/t", "3"},
        {"p above 4", true, "/distortion/p", "6"},
        {"r beyond 32 bits", true, "/distortion/r", "4294967298"},
        {"r beyond 64 bits signed", true, "/distortion/r", "18446744073709551615"},
        {"t hugely negative", true, "/distortion/t", "-9223372036854775808"},
        {"values with integers", true, "/distortion/values", "[0, 0, 0]"},
        {"values an object", true, "/distortion/values", "{}"},
        {"value is a string", true, "/distortion/values/3", "\"0.5\""},
        {"value is a boolean", true, "/distortion/values/0", "true"},
        {"orientation malformed", true, "/orientation", "[1, 2, 3]"},
        {"orientation a string", true, "/orientation", "\"identity\""},
        {"cs_type missing", false, "/distortion/cs_type", nullptr},
        {"cs_type 6", false, "/distortion/cs_type", "6"},
        {"cs_type negative", false, "/distortion/cs_type", "-1"},
        {"cs_type beyond 32 bits", false, "/distortion/cs_type", "4294967300"},
        {"cs_type a float", false, "/distortion/cs_type", "2.0"},
        {"zov values missing", false, "/distortion/values", nullptr},
        {"zov value an integer", false, "/distortion/values/17", "1"},
        {"zov values a number", false, "/distortion/values", "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json camera = validCamera(c.pinhole);
        const json::json_pointer at(c.pointer);
        if (!c.value)
            camera.at(at.parent_pointer()).erase(at.back());
        else
            camera[at] = json::parse(c.value);
        test::LogCapture log;
        std::optional<Calibration3D> read;
        EXPECT_NO_THROW(read = readCamera1(camera));
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->camera0().isNull());
        EXPECT_TRUE(read->camera1().isNull());
        EXPECT_TRUE(read->transformation1().isNull());
        EXPECT_TRUE(log.contains(plog::warning, "camera \"1\" skipped"));
    }
}

TEST(CalibrationJson, LenientReadsOfCameras) {
    // Intrinsics may be integers; a short "values" array fills from the start
    // and leaves the rest 0; elements beyond the counts are ignored.
    json camera = validCamera(true);
    camera["intrinsics"] = json::parse("[512, 384, 1000, 1000, 0]");
    camera["distortion"]["values"] = json::parse("[0.1, 0.2, 0.3, 0.4]");
    std::optional<Calibration3D> read = readCamera1(camera);
    CameraData c = read->camera1().getRawData();
    EXPECT_EQ(c.cx, 512.0);
    EXPECT_EQ(c.radial[2], 0.3);
    EXPECT_EQ(c.tangential[0], 0.4);
    EXPECT_EQ(c.tangential[1], 0.0);
    EXPECT_EQ(c.prismatic[3], 0.0);
    camera["distortion"]["values"] = json::array();
    for (int i = 0; i < 15; ++i) camera["distortion"]["values"].push_back(i + 0.5);
    EXPECT_EQ(readCamera1(camera)->camera1().getRawData().prismatic[3], 10.5);

    // A missing orientation, or null, is an unknown transformation.
    camera = validCamera(true);
    camera.erase("orientation");
    EXPECT_TRUE(readCamera1(camera)->transformation1().isNull());
    EXPECT_FALSE(readCamera1(camera)->camera1().isNull());

    // Every system type 0 to 5 is read, 2 included; the values fill block 1,
    // then block 2, each up to the type's count; extra values are ignored.
    for (uint32_t type = 0; type <= 5; ++type) {
        SCOPED_TRACE(type);
        json zov = validCamera(false);
        zov["distortion"]["cs_type"] = type;
        zov["distortion"]["values"] = json::array();
        for (int i = 0; i < 60; ++i) zov["distortion"]["values"].push_back(i + 0.25);
        const CameraData z = readCamera1(zov)->camera1().getRawData();
        ASSERT_EQ(z.type, CameraType::ZOV);
        ASSERT_EQ(uint32_t(z.zovSystemType), type);
        const int n1 = zovBlock1Count(z.zovSystemType), n2 = zovBlock2Count(z.zovSystemType);
        EXPECT_EQ(z.zovBlock1[n1 - 1], n1 - 1 + 0.25);
        EXPECT_EQ(z.zovBlock2[0], n1 + 0.25);
        EXPECT_EQ(z.zovBlock2[n2 - 1], n1 + n2 - 1 + 0.25);
        if (n2 < kZovBlock2Size) EXPECT_EQ(z.zovBlock2[n2], 0.0);
    }
}

TEST(CalibrationJson, MemberKeysAndOtherSections) {
    test::LogCapture log;
    json j = json::parse(R"({
        "cameras": {"x": 5},
        "magnifications": {"0": [1, 2.5, 3], "1": [1.0, 2.0], "2": "big", "3": [1.0, "a", 2.0],
                           "-4": [null, "-Infinity", 0.5]},
        "residualerrors": {"-3": 1.5, "-7": 2, "4": "small", "5": null, " 6": "Infinity", "7": "inf"},
        "imaps": {"2": {}, "0": 7}
    })");
    j["cameras"][" 1"] = validCamera(true);
    std::optional<Calibration3D> read;
    ASSERT_NO_THROW(read = Calibration3D::fromJson(j));
    ASSERT_TRUE(read);
    EXPECT_TRUE(log.contains(plog::warning, "no number in \"x\""));
    // " 1" addresses camera 1.
    EXPECT_FALSE(read->camera1().isNull());
    EXPECT_TRUE(read->externalCameraIds().empty());

    EXPECT_EQ(test::sorted(read->magnificationKeys()), (std::vector<int>{-4, 0}));
    EXPECT_EQ(read->magnification(0)[1], 2.5);
    EXPECT_TRUE(std::isnan(read->magnification(-4)[0]));
    EXPECT_EQ(read->magnification(-4)[1], -kInf);

    EXPECT_EQ(test::sorted(read->residualKeys()), (std::vector<int>{-7, -3, 5, 6}));
    EXPECT_EQ(read->residualError(-3), 1.5f);
    EXPECT_EQ(read->residualError(-7), 2.0f);
    EXPECT_EQ(read->residualError(-1), -1.0f);
    EXPECT_TRUE(std::isnan(read->residualError(5)));
    EXPECT_EQ(read->residualError(6), float(kInf));

    SplineTransform fwd, rev;
    read->getInverseMapping0(fwd, rev);
    EXPECT_TRUE(fwd.isNull() && rev.isNull());

    // Sections of the wrong kind are skipped whole.
    for (const char* text : {R"({"cameras": []})", R"({"cameras": 1, "magnifications": "m"})",
                             R"({"residualerrors": [1.0], "imaps": null})"}) {
        ASSERT_NO_THROW(read = Calibration3D::fromJson(json::parse(text))) << text;
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->toJson().is_null()) << text;
    }
}

TEST(CalibrationJson, InverseMappingHalves) {
    const json fwd = test::patternedMapping(1.0).toJson();
    const json rev = test::patternedMapping(2.0).toJson();
    json j;
    j["imaps"]["0"]["fwd"] = fwd;  // only the forward half
    j["imaps"]["1"]["rev"] = rev;  // only the reverse half
    std::optional<Calibration3D> read = Calibration3D::fromJson(j);
    SplineTransform f, r;
    read->getInverseMapping0(f, r);
    EXPECT_TRUE(f == test::patternedMapping(1.0));
    EXPECT_TRUE(r.isNull());
    read->getInverseMapping1(f, r);
    EXPECT_TRUE(f.isNull());
    EXPECT_TRUE(r == test::patternedMapping(2.0));
    EXPECT_FALSE(read->inverseMappingCalibrated());

    // A half that does not parse stays null; the other half is still set.
    j["imaps"]["0"]["rev"] = json::parse(R"({"nx": -1})");
    read = Calibration3D::fromJson(j);
    read->getInverseMapping0(f, r);
    EXPECT_TRUE(f == test::patternedMapping(1.0));
    EXPECT_TRUE(r.isNull());

    // Two keys for camera 0: the later member replaces the pair whole rather
    // than pairing its half with the earlier member's other half.
    j["imaps"]["0"]["rev"] = rev;
    j["imaps"]["0 "]["rev"] = test::patternedMapping(4.0).toJson();
    read = Calibration3D::fromJson(j);
    read->getInverseMapping0(f, r);
    EXPECT_TRUE(f.isNull());
    EXPECT_TRUE(r == test::patternedMapping(4.0));
}

}  // namespace
}  // namespace kelpa
