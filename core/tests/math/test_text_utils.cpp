/*
 * Tests the text helpers with table-driven cases. The helpers trim the six ASCII white-space
 * characters, replace and split without rescanning, and split an HDF5 entry written as
 * "file:group:key". They take the last path component, turn an entry name into a stand-alone file
 * name or change an ordinary extension, and parse integers and doubles into optionals. Several
 * expected values are stated to match the Python equivalents. LogCapture checks that every refusal
 * logs exactly one warning, and failing calls must leave their outputs untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/TextUtils.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using Pieces = std::vector<std::string>;

// Expected values agree with Python's text.strip(" \t\n\v\f\r").
TEST(TextUtils, TrimmedDropsTheSixWhiteSpaceCharactersOnly) {
    // The 0x01 and 0xA0 bytes are not among the six characters, so they stay. The five-byte string
    // built with an explicit length keeps its embedded NUL, so trimming works on the whole
    // std::string and does not stop at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \ta b\r\n", "a b"},
        {"\n\n", ""},
        {"", ""},
        {"\v\fx\v\f", "x"},
        {"abc", "abc"},
        {"\x01 a \x01", "\x01 a \x01"},
        {"\xA0x\xA0", "\xA0x\xA0"},
        {std::string(" a\0b ", 5), std::string("a\0b", 3)},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trimmed(text), expected) << testing::PrintToString(text);
}

// For a non-empty from, expected values agree with Python's text.replace(from, to).
TEST(TextUtils, ReplaceNeverRescansInsertedText) {
    struct Case {
        std::string text, from, to, expected;
    };
    // Matching runs left to right over the original text. "aaa" with "aa" gives "ba", because the
    // last "a" cannot start a new match, and inserted "aa" is never searched again, so replacing
    // "a" with "aa" ends.
    const std::vector<Case> cases = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"abc", "x", "y", "abc"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"a.b.c", ".", "::", "a::b::c"},
        {"abab", "ab", "", ""},
        {"", "a", "b", ""},
        {"abc", "abc", "abcabc", "abcabc"},
        // An empty search text matches nowhere.
        {"abc", "", "x", "abc"},
        {"", "", "x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace(c.text, c.from, c.to), c.expected) << c.text << " / " << c.from << " / " << c.to;
}

// For a non-empty delimiter, expected pieces agree with Python's text.split(delimiter).
TEST(TextUtils, SplitKeepsEmptyPieces) {
    struct Case {
        std::string text, delimiter;
        Pieces expected;
    };
    // Each delimiter splits, so n delimiters give n + 1 pieces, empty ones included. "aaa" split
    // on "aa" gives "" and "a".
    const std::vector<Case> cases = {
        {"a:b:c", ":", {"a", "b", "c"}},
        {"a::b", ":", {"a", "", "b"}},
        {"a:", ":", {"a", ""}},
        {":", ":", {"", ""}},
        {"", ":", {""}},
        {"abc", ":", {"abc"}},
        {"a<>b<c>d<>", "<>", {"a", "b<c>d", ""}},
        {"aaa", "aa", {"", "a"}},
        // An empty delimiter leaves the text whole.
        {"a:b", "", {"a:b"}},
        {"", "", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.delimiter), c.expected) << c.text << " / " << c.delimiter;
}

TEST(TextUtils, SplitH5FileNameTakesThreeOrFourPieces) {
    struct Case {
        std::string name;
        bool ok;
        std::string file, group, key;
    };
    // A name splits on colons into three pieces, or four when the first colon follows a drive
    // letter as in "C:". Two or five pieces fail.
    const std::vector<Case> cases = {
        {"run.h5:out:3", true, "run.h5", "out", "3"},
        {"C:/d/run.h5:out:4", true, "C:/d/run.h5", "out", "4"},
        {"C:\\d\\run.h5:out:4", true, "C:\\d\\run.h5", "out", "4"},
        {"/x/run.h5:out:", true, "/x/run.h5", "out", ""},
        {"::", true, "", "", ""},
        {"a:b", false, "", "", ""},
        {"plain.out", false, "", "", ""},
        {"a:b:c:d:e", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start as "f", "g" and "k", so a failed call that wrote to them would show.
        std::string file = "f", group = "g", key = "k";
        EXPECT_EQ(splitH5FileName(c.name, file, group, key), c.ok);
        if (c.ok) {
            EXPECT_EQ(file, c.file);
            EXPECT_EQ(group, c.group);
            EXPECT_EQ(key, c.key);
        } else {
            EXPECT_EQ(file + group + key, "fgk") << "a failed split leaves the outputs alone";
        }
    }
}

TEST(TextUtils, FileNameDropsDirectoriesAndKeepsTheEntry) {
    // Only '/' separates directories. The backslash in "a\\b.out" is kept, and colons in an entry
    // stay part of the last component.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/x/y/run.h5:out:4", "run.h5:out:4"},
        {"C:/x/run.h5:out:4", "run.h5:out:4"},
        {"/x/y/z.out", "z.out"},
        {"/x/y/", ""},
        {"z.out", "z.out"},
        {"", ""},
        {"a\\b.out", "a\\b.out"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(fileName(name), expected) << name;
}

TEST(TextUtils, ChangeFileExtensionNamesTheStandAloneFileOfAnEntry) {
    // For an entry "dir/stem.h5:group:key" the result is "dir/stem-key_0.ext". A trailing "_out"
    // is dropped from the stem, so "run_out" becomes "run", "_out" becomes empty and "out" stays.
    // For plain paths only the last component's final extension changes: a leading dot, as in
    // ".hidden" or "..", is not an extension, and a trailing dot is replaced.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/data/run_out.h5:out:12", ".out", "/data/run-12_0.out"},
        {"run.h5:out:3", "txt", "run-3_0.txt"},
        {"/d/a_out.h5:out:7", "out", "/d/a-7_0.out"},
        {"/d/_out.h5:out:7", "out", "/d/-7_0.out"},
        {"/run_out.h5:out:1", "out", "/run-1_0.out"},
        {"C:/d/run_out.h5:out:2", "out", "C:/d/run-2_0.out"},
        {"/d/out.h5:out:5", "out", "/d/out-5_0.out"},
        // dots in the stem or the key are part of the name, not an extension
        {"/d/x.y_out.h5:out:3", "out", "/d/x.y-3_0.out"},
        {"/d/run.h5:out:1.5", "out", "/d/run-1.5_0.out"},
        // plain paths: only the last component's extension changes
        {"/data/img.tif", "png", "/data/img.png"},
        {"/data/img", ".png", "/data/img.png"},
        {"/data.d/img", "png", "/data.d/img.png"},
        {"/data/a.b.c", "png", "/data/a.b.png"},
        {"/data/.hidden", "png", "/data/.hidden.png"},
        {"/data/..", "png", "/data/...png"},
        {"/data/x.", "png", "/data/x.png"},
        {"a\\b.tif", "png", "a\\b.png"},
    };
    for (const auto& [name, extension, expected] : cases)
        EXPECT_EQ(changeFileExtension(name, extension), expected) << name << " + " << extension;
}

TEST(TextUtils, ChangeFileExtensionRefusesEmptyInputWithOneWarning) {
    for (const auto& [name, extension] : std::vector<std::pair<std::string, std::string>>{
             {"", "out"}, {"/d/a.tif", ""}, {"", ""}}) {
        test::LogCapture capture;
        EXPECT_EQ(changeFileExtension(name, extension), std::nullopt);
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].severity, plog::warning);
        EXPECT_EQ(records[0].message, "File and extension should not be empty");
    }
}

TEST(TextUtils, ChangeFileExtensionKeepsEntryFilesInTheirDirectory) {
    // Keys that are empty, ".", "..", or contain '/' or '\\' would make the stand-alone file land
    // outside the entry's directory, so each one is refused with one warning.
    for (const std::string name : {"/d/run.h5:out:../../x", "/d/run.h5:out:a/b", "/d/run.h5:out:..\\x",
                                   "/d/run.h5:out:..", "/d/run.h5:out:.", "/d/run.h5:out:", "C:/d/run.h5:out:/x"}) {
        test::LogCapture capture;
        EXPECT_EQ(changeFileExtension(name, "out"), std::nullopt) << name;
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1U) << name;
        EXPECT_EQ(records[0].severity, plog::warning);
    }
    // Dots inside a key are an ordinary part of the name.
    EXPECT_EQ(changeFileExtension("/d/run.h5:out:...", "out"), "/d/run-..._0.out");
    EXPECT_EQ(changeFileExtension("/d/run.h5:out:.x", "out"), "/d/run-.x_0.out");
}

TEST(TextUtils, IntegerConversionsTakeALeadingNumber) {
    struct Case {
        std::string text;
        std::optional<int32_t> asInt;
        std::optional<int64_t> asLong;
    };
    // Leading white space and a sign are accepted and anything after the digits is ignored, so
    // "1.9" gives 1. A space between sign and digits fails. The int32 and int64 limits are
    // accepted exactly, and one past them fails.
    const std::vector<Case> cases = {
        {" 42", 42, 42},
        {"-7x", -7, -7},
        {"+5", 5, 5},
        {"\t\n12abc", 12, 12},
        {"007", 7, 7},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min(), -2147483648LL},
        {"2147483648", std::nullopt, 2147483648LL},
        {"99999999999", std::nullopt, 99999999999LL},
        {"9223372036854775807", std::nullopt, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::nullopt, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"x", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"- 1", std::nullopt, std::nullopt},
        {"1.9", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::LogCapture capture;
        EXPECT_EQ(stoi_maybe(c.text), c.asInt);
        EXPECT_EQ(stol_maybe(c.text), c.asLong);
        // Each helper that returns nullopt logs one warning. For "2147483648" only the int form
        // fails, giving 1, while "x" gives 2.
        const size_t failures = !c.asInt + !c.asLong;
        const auto records = capture.records();
        EXPECT_EQ(records.size(), failures) << "each failure logs one warning";
        for (const auto& r : records) EXPECT_EQ(r.severity, plog::warning);
    }
}

// Expected values from Python: float(text), float.fromhex for the hexadecimal form.
TEST(TextUtils, StodMaybeAcceptsWhatTheStandardConversionAccepts) {
    // Hexadecimal floats, spelled-out infinities and a subnormal are accepted. "1e-400" underflows
    // to 0 and is still accepted, while overflow past the double range is refused.
    const std::vector<std::pair<std::string, double>> parsed = {
        {"1e-3", 0.001},
        {" -2.5e2xyz", -250.0},
        {"0x1p3", 8.0},
        {".5", 0.5},
        {"1e-310", 1e-310},  // subnormal: in range
        {"1e-400", 0.0},     // rounds to zero
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"-inf", -std::numeric_limits<double>::infinity()},
        {"Infinity", std::numeric_limits<double>::infinity()},
    };
    for (const auto& [text, expected] : parsed) EXPECT_EQ(stod_maybe(text), expected) << text;

    // NaN is checked with isnan because NaN never compares equal to itself.
    const auto nan = stod_maybe("nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));

    // "e5" has no digits before the exponent. Each refusal logs exactly one warning.
    for (const std::string text : {"", "x", "e5", "1e999", "-1e999"}) {
        test::LogCapture capture;
        EXPECT_EQ(stod_maybe(text), std::nullopt) << text;
        EXPECT_EQ(capture.records().size(), 1U) << text;
    }
}

}  // namespace
}  // namespace kelpa
