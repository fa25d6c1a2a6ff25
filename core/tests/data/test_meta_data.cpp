/*
 * Checks the metadata stored with a data set: the words for tensor types, the strain settings
 * defaults, the Base64 codec, and the MetaData JSON writer and reader. The writer emits only
 * fields that are set, and "null" when nothing is. The reader keeps what it can parse and drops
 * entries of the wrong type or range. It ignores a document nested deeper than 32 levels, with a
 * warning. jsonOf() pulls the JSON text out of an encoded data set image so that writes through
 * TeskDataSet can be checked too.
 */
#include <gtest/gtest.h>

#include "data/StrainSettings.h"
#include "data/Base64.h"
#include "data/MetaData.h"
#include "data/TeskDataSet.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

TEST(TensorTypeText, StoredWordsReadBackExactly) {
    // The words must round-trip exactly, "log_equler" included. Lookup is case- and
    // space-sensitive, and values outside 0..5 give an empty word.
    const std::vector<std::pair<int, std::string>> words = {
        {0, "lagrange"}, {1, "hencky"}, {2, "euler"}, {3, "log_equler"}, {4, "engineering"}, {5, "biot"}};
    for (const auto& [value, word] : words) {
        EXPECT_EQ(tensorTypeToString(TensorType(value)), word);
        EXPECT_EQ(stringToTensorType(word), TensorType(value));
    }
    EXPECT_EQ(tensorTypeToString(TensorType(6)), "");
    EXPECT_EQ(tensorTypeToString(TensorType(-1)), "");
    for (const char* text : {"log_euler", "Lagrange", "LAGRANGE", " biot", "biot ", ""})
        EXPECT_FALSE(stringToTensorType(text)) << text;
}

TEST(StrainSettings, Defaults) {
    const StrainComputationSettings settings;
    EXPECT_EQ(settings.windowSize, 5);
    EXPECT_EQ(settings.tensorType, TensorType::LagrangeStrainTensor);
    EXPECT_FALSE(settings.computePrincipalStrain || settings.reuseVariables || settings.computeTresca ||
                 settings.computeVonMises || settings.outputGradient || settings.addSizeToDescription);
    const StrainVariableIds ids;
    // Each of the kCount ids starts at -1.
    for (int i = 0; i < StrainVariableIds::kCount; ++i) EXPECT_EQ(ids[i], -1);
}

TEST(Base64, MatchesRfc4648AndSkipsWhiteSpace) {
    // Test vectors of RFC 4648, section 10.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, text] : vectors) {
        const std::vector<uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes);
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    // Every byte value survives a round trip.
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
    const std::string foobar = "foobar";
    EXPECT_EQ(base64Decode("Zm9v\r\n YmFy\t"), std::vector<uint8_t>(foobar.begin(), foobar.end()));
    // Decoding stops at '*', so only "Zm9v" gives 3 bytes.
    EXPECT_EQ(base64Decode("Zm9v*YmFy").size(), 3u);  // any other character ends the text
}

std::string jsonOf(const TeskDataSet& set) {
    // The metadata JSON is the tail of the file image: take it from there.
    size_t size = 0;
    std::unique_ptr<char[]> bytes(set.encode(size, false));
    const std::string image(bytes.get(), size);
    // The image is searched from its end for the 4-byte tag, and the JSON starts 8 bytes after the
    // tag's start.
    const size_t tagAt = image.rfind(std::string("\xA0\x00\x00\x05", 4));
    return image.substr(tagAt + 8);
}

TEST(MetaDataJson, WritesOnlyWhatIsSet) {
    TeskDataSet set;
    EXPECT_EQ(jsonOf(set), "null");
    EXPECT_FALSE(set.additionalVarInfo(0, "exx"));
    // The failed lookup created no AOI entry, so the record is still empty.
    EXPECT_EQ(jsonOf(set), "null");  // looking up made no entry

    set.setStepSizeForAoi(2, 7);
    EXPECT_EQ(jsonOf(set), R"({"aois":{"2":{"step_size":7}}})");

    MetaData m;
    m.aoiMetaData[0].vars["exx"].filterSize = 15;
    m.aoiMetaData[1].vars["exy"].tensorType = TensorType(3);
    // Value 9 has no word, so it is written as "" and the reader drops it; AOI 10 therefore
    // disappears on reading back.
    m.aoiMetaData[10].vars["eyy"].tensorType = TensorType(9);  // written as "", read as none
    // Entries with nothing set, like AOI 2's "empty" and AOI 3, are left out of the text.
    m.aoiMetaData[2].vars["empty"];                           // nothing set: not written
    m.aoiMetaData[3];
    // The bytes 1, 2, 3 are written in Base64 as "AQID".
    m.userMetaData = {1, 2, 3};
    // A zero rotation and the translation (1, 2, 3) are written as the six numbers [0, 0, 0, 1, 2,
    // 3].
    m.transformations.push_back(RigidTransform(Rotation(0.0, 0.0, 0.0, Rotation::Deg), Vector3{1, 2, 3}));
    const std::string text = m.toJson();
    EXPECT_EQ(text, R"({"aois":{"0":{"vars":{"exx":{"strain_filter_size":15}}},)"
                    R"("1":{"vars":{"exy":{"strain_tensor_type":"log_equler"}}},)"
                    R"("10":{"vars":{"eyy":{"strain_tensor_type":""}}}},)"
                    R"("transformations":[[0.0,0.0,0.0,1.0,2.0,3.0]],"user_data":"AQID"})");
    MetaData back;
    back.fromJson(text);
    EXPECT_EQ(back.aoiMetaData.size(), 2u);  // the record of AOI 10 holds nothing readable
    EXPECT_EQ(back.toJson(), R"({"aois":{"0":{"vars":{"exx":{"strain_filter_size":15}}},)"
                             R"("1":{"vars":{"exy":{"strain_tensor_type":"log_equler"}}}},)"
                             R"("transformations":[[0.0,0.0,0.0,1.0,2.0,3.0]],"user_data":"AQID"})");
}

TEST(MetaDataJson, KeysThatAreNotUtf8AreWrittenWithoutThrowing) {
    MetaData m;
    m.aoiMetaData[0].vars["e\xff\xc3"].filterSize = 5;
    std::string text;
    // Key bytes that are not valid UTF-8 are replaced in the output rather than making the writer
    // throw.
    ASSERT_NO_THROW(text = m.toJson());
    EXPECT_EQ(text, "{\"aois\":{\"0\":{\"vars\":{\"e\xEF\xBF\xBD\xEF\xBF\xBD\":{\"strain_filter_size\":5}}}}}");
}

TEST(MetaDataJson, UserBytesOfEveryLengthSurvive) {
    // Lengths 0 to 7 cover every remainder modulo 3, so each Base64 padding case is read back.
    for (size_t n = 0; n < 8; ++n) {
        MetaData m;
        for (size_t i = 0; i < n; ++i) m.userMetaData.push_back(uint8_t(0xF0 + i));
        MetaData back;
        back.fromJson(m.toJson());
        EXPECT_EQ(back.userMetaData, m.userMetaData) << n;
    }
}

TEST(MetaDataJson, ReaderSkipsWhatItCannotTake) {
    struct Case {
        const char* text;
        const char* expected;  // the record written back
    };
    // Truncated or non-object input reads as nothing. A non-integer step size, one beyond 32 bits
    // (2^32 + 7), or a filter size beyond int range drops that field, while fractional filter
    // sizes are cut toward zero. An unknown tensor word is dropped but its sibling is kept. AOI
    // keys must be integer text, "-1" included. Base64 user data may contain white space. Only
    // six-number transformation arrays survive.
    const std::vector<Case> cases = {
        {"null", "null"},
        {"[]", "null"},
        {"", "null"},
        {R"({"aois":{"0":{"step_size":7)", "null"},
        {R"({"aois":{"0":{"step_size":7.0,"subset_size":29}}})", R"({"aois":{"0":{"subset_size":29}}})"},
        {R"({"aois":{"0":{"step_size":4294967303}}})", "null"},
        {R"({"aois":{"0":{"vars":{"a":{"strain_filter_size":15.9},"b":{"strain_filter_size":-2.5}}}}})",
         R"({"aois":{"0":{"vars":{"a":{"strain_filter_size":15},"b":{"strain_filter_size":-2}}}}})"},
        {R"({"aois":{"0":{"vars":{"a":{"strain_filter_size":1e300},"b":{"strain_filter_size":3000000000}}}}})",
         "null"},
        {R"({"aois":{"0":{"vars":{"a":{"strain_tensor_type":"nope","strain_filter_size":5}}}}})",
         R"({"aois":{"0":{"vars":{"a":{"strain_filter_size":5}}}}})"},
        {R"({"aois":{"0":{"vars":{"a":{"strain_tensor_type":3},"b":[]}}}})", "null"},
        {R"({"aois":{"x":{"step_size":1},"-1":{"step_size":2},"3":5}})", R"({"aois":{"-1":{"step_size":2}}})"},
        {R"({"user_data":"AQ ID\n"})", R"({"user_data":"AQID"})"},
        {R"({"user_data":5,"aois":[]})", "null"},
        {R"({"transformations":[[0,0,0,1,2,3],[1,2],null,"x",[0,0,0,4,5,6]]})",
         R"({"transformations":[[0.0,0.0,0.0,1.0,2.0,3.0],[0.0,0.0,0.0,4.0,5.0,6.0]]})"},
        {R"({"transformations":{"0":[0,0,0,1,2,3]}})", "null"},
    };
    for (const auto& c : cases) {
        MetaData m;
        m.fromJson(c.text);
        EXPECT_EQ(m.toJson(), c.expected) << c.text;
    }

    // Nesting a million deep must not exhaust the stack.
    MetaData m;
    // A million nested arrays exceed the depth limit, so the whole document is dropped and nothing
    // is read.
    m.fromJson(R"({"aois":{"0":{"vars":{"v":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}}}}");
    EXPECT_EQ(m.toJson(), "null");
}

TEST(MetaDataJson, NestingBeyondAFixedDepthIsIgnoredWithAWarning) {
    const auto nested = [](int depth) {
        // The outer object plus depth - 1 arrays nest exactly depth levels: 32 is read, 33 is not.
        return R"({"aois": {"0": {"step_size": 7}}, "extra": )" + std::string(size_t(depth - 1), '[') +
               std::string(size_t(depth - 1), ']') + "}";
    };
    test::LogCapture capture;
    MetaData kept;
    kept.fromJson(nested(32));
    EXPECT_EQ(kept.aoiMetaData.at(0).stepSize, 7);
    EXPECT_TRUE(capture.records().empty());

    // Past 32 levels the whole document is dropped, with a warning, including the AOI data that
    // comes before the nesting; 5 million unclosed brackets fail the same way.
    for (const std::string& text : {nested(33), std::string(5'000'000, '[')}) {
        MetaData dropped;
        dropped.fromJson(text);
        EXPECT_TRUE(dropped.aoiMetaData.empty());
        EXPECT_TRUE(capture.contains(plog::warning, "nested deeper than 32 levels"));
    }
}

}  // namespace
}  // namespace kelpa
