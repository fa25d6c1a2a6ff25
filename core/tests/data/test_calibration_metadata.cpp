// A data set carries its stereo calibration in the metadata JSON: it survives
// the text, the file image and the file, and a malformed calibration never
// stops the rest of the file from being read.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "calibration/CalibrationFixtures.h"
#include "data/MetaData.h"
#include "data/TeskDataSet.h"
#include "support/DataSetFixtures.h"
#include "support/LogCapture.h"
#include "support/ScratchFiles.h"

namespace kelpa {
namespace {

using nlohmann::json;
using test::fullCalibration;

TEST(MetaDataCalibration, TextRoundTrip) {
    MetaData written;
    written.calibration = fullCalibration();
    written.aoiMetaData[1].stepSize = 5;
    written.transformations.push_back(RigidTransform::identity());
    written.userMetaData = {1, 2};
    const std::string text = written.toJson();
    // Root members in key order, the calibration second.
    EXPECT_LT(text.find("\"aois\""), text.find("\"calibration\""));
    EXPECT_LT(text.find("\"calibration\""), text.find("\"transformations\""));

    MetaData read;
    read.fromJson(text);
    ASSERT_TRUE(read.calibration);
    test::expectSameCalibration(*written.calibration, *read.calibration, false);
    EXPECT_EQ(read.toJson(), text);

    // An empty calibration is still a calibration.
    MetaData empty;
    empty.calibration = Calibration3D();
    EXPECT_EQ(empty.toJson(), R"({"calibration":{}})");
    MetaData emptyRead;
    emptyRead.fromJson(empty.toJson());
    EXPECT_TRUE(emptyRead.calibration);
    // ... and none writes no member.
    EXPECT_EQ(MetaData().toJson(), "null");
}

TEST(MetaDataCalibration, MalformedCalibrationsNeverThrow) {
    const std::string camera0 = Calibration3D(fullCalibration()).toJson()["cameras"]["0"].dump();
    struct Case {
        const char* name;
        std::string calibration;  // the member's JSON text
        bool present;             // a calibration is read
        bool hasCamera0;
        const char* warning;  // part of the warning that tells what was dropped
    };
    const Case cases[] = {
        {"null", "null", false, false, nullptr},
        {"number", "5", false, false, "not a number"},
        {"array", "[{}]", false, false, "not a array"},
        {"camera 1 is a number", R"({"cameras": {"0": )" + camera0 + R"(, "1": 5}})", true, true,
         "camera \"1\" skipped"},
        {"camera 0 is a string", R"({"cameras": {"0": "pinhole"}})", true, false, "camera \"0\" skipped"},
        {"camera type is a number", R"({"cameras": {"0": {"type": 0}}})", true, false, "camera \"0\" skipped"},
        {"cameras is an array", R"({"cameras": [1, 2]})", true, false, "\"cameras\" is a array"},
        {"hostile distortion count", R"({"cameras": {"0": {"type": "pinhole", "intrinsics": [1, 1, 1, 1, 0],
            "distortion": {"r": 1000000, "t": 0, "p": 0, "values": []}}}})",
         true, false, "camera \"0\" skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = R"({"user_data": "AQI=", "calibration": )" + c.calibration +
                                 R"(, "transformations": [[0, 0, 0, 1, 2, 3]]})";
        test::LogCapture log;
        MetaData read;
        ASSERT_NO_THROW(read.fromJson(text));
        // What stands before and after the calibration is read all the same.
        EXPECT_EQ(read.userMetaData, (std::vector<uint8_t>{1, 2}));
        EXPECT_EQ(read.transformations.size(), 1u);
        ASSERT_EQ(bool(read.calibration), c.present);
        if (c.present) EXPECT_EQ(!read.calibration->camera0().isNull(), c.hasCamera0);
        // What is dropped is logged; null is the absent calibration itself.
        if (c.warning) EXPECT_TRUE(log.contains(plog::warning, c.warning));
    }
}

TEST(MetaDataCalibration, DataSetCarriesItsCalibration) {
    TeskDataSet set = test::makeSampleSet();
    set.setCalibration(fullCalibration());
    const std::string bytes = test::encoded(set);
    const std::string calibrationText = fullCalibration().toJson().dump();
    EXPECT_NE(bytes.find("\"calibration\":" + calibrationText), std::string::npos);

    const TeskDataSet canonical = test::canonical(set);
    test::expectSameSet(canonical, test::decoded(bytes));
    test::expectSameSet(set, TeskDataSet(set));

    const test::ScratchDir dir;
    ASSERT_TRUE(set.save(dir.file("calibrated set.out")));
    TeskDataSet loaded;
    ASSERT_TRUE(loaded.load(dir.file("calibrated set.out")));
    test::expectSameSet(canonical, loaded);

    // A new calibration replaces the old; clear drops it.
    set.setCalibration(Calibration3D());
    EXPECT_EQ(test::encoded(set).find("\"cameras\""), std::string::npos);
    set.clear();
    EXPECT_EQ(test::encoded(set), test::encoded(TeskDataSet()));
}

TEST(MetaDataCalibration, DecodeSkipsACameraOfTheWrongKind) {
    TeskDataSet set = test::makeSampleSet();
    set.setCalibration(fullCalibration());
    std::string bytes = test::encoded(set);
    // Camera 0's object becomes the number 5, padded with spaces so that the
    // lengths in the image stay right.
    const std::string camera0 = fullCalibration().toJson()["cameras"]["0"].dump();
    const size_t at = bytes.find("\"0\":" + camera0);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + 4, camera0.size(), "5" + std::string(camera0.size() - 1, ' '));

    TeskDataSet read;
    bool ok = false;
    ASSERT_NO_THROW(ok = read.decode(bytes, false));
    ASSERT_TRUE(ok);
    // Everything else came through: only camera 0 is gone.
    Calibration3D expected = fullCalibration();
    expected.setCamera0(Camera(CameraType::Pinhole), RigidTransform());
    TeskDataSet reference = test::makeSampleSet();
    reference.setCalibration(expected);
    test::expectSameSet(test::canonical(reference), read);
}

}  // namespace
}  // namespace kelpa
