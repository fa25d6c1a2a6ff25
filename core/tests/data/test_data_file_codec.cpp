/*
 * Tests encoding and decoding of a TeskDataSet's binary image, and saving and loading it as a
 * file. Local helpers build images by hand from 32-bit big-endian words (u32), name fields and
 * float runs, so tests can feed exact layouts to decode: a header, then for each AOI an AOI header
 * followed by variable blocks, then an optional metadata block. Cases cover round trips, layouts a
 * reader must accept, and damaged images that must fail while leaving the set as it was and
 * logging errors from decode. Further cases test the size limit of 0x7FFFFFFF bytes, and save and
 * load on failing writes, FIFOs, missing files and kept permissions.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "data/TeskDataSet.h"
#include "support/DataSetFixtures.h"
#include "support/LogCapture.h"
#include "support/ScratchFiles.h"

namespace kelpa {
namespace {

using namespace kelpa::test;
using T = TeskDataVariableType;

const std::string kMagic = "\xA2ZOL";
// An all-ones length word, which the encoder writes for an empty name; the empty set's image names
// encode this way.
const std::string kNoName = u32(0xFFFFFFFF);

// The 32-byte header: magic, a four-byte version, then three tagged fields: the AOI count, the
// reference image name and the deformed image name, with both names empty here.
std::string header(uint32_t aoiCount, const std::string& version = "1.00") {
    return kMagic + version + u32(0xA0000002) + u32(aoiCount) + u32(0xA0000003) + kNoName + u32(0xA0000004) + kNoName;
}

// One variable block: tags in the written order, then count and values.
std::string variableBlock(uint32_t typeCode, const std::string& nameField, uint32_t count,
                          const std::vector<float>& values) {
    // The type code is 0xA0201001 plus the type's index, so smallAoi's + 4 gives Strain.
    return u32(0xA0000201) + u32(0xA0000202) + u32(typeCode) + u32(0xA0000203) + nameField + u32(0xA0000204) +
           kNoName + u32(0xA0201001) + u32(count) + floats(values);
}

// The default data-type word is the one the encoder writes, as the last check of
// ByteLayoutOfFieldsAndDefaults shows.
std::string aoiHeader(uint32_t variables, uint32_t rows, uint32_t columns, uint32_t dataType = 0xA0110002) {
    return u32(0xA0000101) + u32(0xA0000110) + u32(dataType) + u32(0xA0000103) + u32(variables) +
           u32(0xA0000104) + u32(rows) + u32(0xA0000105) + u32(columns);
}

// A 1 x 2 AOI with one Strain variable "a" holding 1, 2.
std::string smallAoi() { return aoiHeader(1, 1, 2) + variableBlock(0xA0201001 + 4, asciiField("a"), 2, {1, 2}); }

// The metadata tag, a length of 4 and the text "null": 12 bytes, which is what a set without
// metadata writes.
const std::string kMetaNull = u32(0xA0000005) + u32(4) + "null";

TEST(DataFileCodec, EmptySetIsFortyFourBytesAndReadsBack) {
    TeskDataSet empty;
    const std::string bytes = encoded(empty);
    EXPECT_EQ(bytes, header(0) + kMetaNull);
    // 32 header bytes plus the 12-byte metadata block give 44.
    EXPECT_EQ(bytes.size(), 44u);
    TeskDataSet back;
    // The AOI added first must be gone after a successful decode, so decode replaces the set
    // rather than adding to it.
    back.addData(new TeskData(1, 1, 1, ""));
    EXPECT_TRUE(back.decode(bytes, false));
    EXPECT_EQ(back.numData(), 0u);
}

TEST(DataFileCodec, SampleSetRoundTripsThroughBytesAndFiles) {
    const TeskDataSet set = makeSampleSet();
    const std::string bytes = encoded(set);
    const TeskDataSet back = decoded(bytes);
    // Compared against canonical(set) because a decode yields the set in canonical order rather
    // than in insertion order.
    expectSameSet(back, canonical(set));
    EXPECT_EQ(back.referenceImage(), set.referenceImage());
    EXPECT_EQ(back.deformedImage(), set.deformedImage());
    EXPECT_EQ(back.data(0)->title(), "Fl\xc3\xa4" "che 1");
    EXPECT_EQ(back.getUserMetaData(), set.getUserMetaData());
    EXPECT_EQ(back.stepSizeForAoi(0), 7);
    EXPECT_EQ(back.subsetSizeForAoi(1), 21);
    EXPECT_EQ(back.additionalVarInfo(1, "v1")->filterSize, 15);
    // Variable "v" + t has type index t, and point 3 holds 100 t + 3 + 0.25; e.g. t = 2 gives
    // 203.25.
    for (int t = 0; t < kNumVariableTypes; ++t) {  // every type code reads back as written
        const int n = back.data(1)->varIndex("v" + std::to_string(t));
        EXPECT_EQ(back.data(1)->varTypeInt(n), t);
        EXPECT_EQ(back.data(1)->data(size_t(n))[3], float(100 * t + 3) + 0.25f);
    }
    EXPECT_NE(bytes.find("\"transformations\":[["), std::string::npos);
    // A second round trip gives the same bytes as the first.
    EXPECT_EQ(encoded(decoded(encoded(back))), encoded(back));  // stable once in canonical order

    const test::ScratchDir dir;
    // The file name contains a space, and the loaded set must equal the one decoded from bytes.
    ASSERT_TRUE(set.save(dir.file("sample set.out")));
    TeskDataSet loaded;
    ASSERT_TRUE(loaded.load(dir.file("sample set.out")));
    expectSameSet(loaded, back);
}

TEST(DataFileCodec, EveryAoiShapeEncodeAcceptsReadsBackEqual) {
    using Shape = std::function<TeskData*()>;
    const std::vector<std::pair<const char*, Shape>> shapes = {
        {"no variables", [] { return new TeskData(3, 2, 0, "t"); }},
        {"no variables, empty grid", [] { return new TeskData(); }},
        {"variables, no rows", [] { return makeAoi(0, 3, {{"a", "b", T::Strain}, {"c", "", T::Angle}}, ""); }},
        {"variables, no columns", [] { return makeAoi(4, 0, {{"a", "", T::Strain}}, "x"); }},
        {"one point", [] { return makeAoi(1, 1, {{"a", "", T::Correlation}}, ""); }},
        {"empty names", [] { return makeAoi(2, 2, {{"", "", T::Unknown}, {"", "", T::Unknown}}, ""); }},
    };
    // Each shape goes in twice so that decoding the first copy must use up exactly its own bytes,
    // even when rows, columns or variables are zero.
    for (const auto& [name, make] : shapes) {
        SCOPED_TRACE(name);
        TeskDataSet set;
        set.addData(make());
        set.addData(make());  // the next AOI must still be found
        const TeskDataSet back = decoded(encoded(set));
        expectSameSet(back, canonical(set));
        // Grid size and variable count of the second copy are checked as well.
        EXPECT_EQ(back.data(1)->numRows(), set.data(1)->numRows());
        EXPECT_EQ(back.data(1)->numColumns(), set.data(1)->numColumns());
        EXPECT_EQ(back.data(1)->variables().size(), set.data(1)->variables().size());
    }
}

TEST(DataFileCodec, ByteLayoutOfFieldsAndDefaults) {
    TeskDataSet set;
    set.addData(makeAoi(1, 1, {{"a", "", T::Strain}}, ""));
    // One point with the value 1.0, so the image ends its values with that float's four bytes.
    set.data(0)->data(0)[0] = 1.0f;
    const std::string bytes = encoded(set);
    // Empty title: no title tag; float bytes little-endian after a big-endian count.
    const std::string aoi = aoiHeader(1, 1, 1) + u32(0xA0000201) + u32(0xA0000202) + u32(0xA0201001 + 4) +
                            u32(0xA0000203) + asciiField("a") + u32(0xA0000204) + kNoName + u32(0xA0201001) +
                            u32(1) + std::string("\x00\x00\x80\x3F", 4);
    // No title tag appears because the title is empty.
    EXPECT_EQ(bytes, header(1) + aoi + kMetaNull);

    // Data type 0 reads as 0 and is written back as 2; no title tag reads as no title.
    const TeskDataSet type0 = decoded(header(1) + aoiHeader(1, 1, 2, 0xA0110000) +
                                      variableBlock(0xA0201001 + 4, asciiField("a"), 2, {1, 2}));
    EXPECT_EQ(type0.data(0)->dataType(), 0);
    EXPECT_EQ(type0.data(0)->title(), "");
    // Re-encoding writes the default data-type word in place of the 0 it read.
    EXPECT_NE(encoded(type0).find(u32(0xA0110002)), std::string::npos);
}

TEST(DataFileCodec, ReadsWhatWritersMayVary) {
    struct Case {
        const char* name;
        std::string bytes;
        std::function<void(const TeskDataSet&)> check;
    };
    // Deformed name, reference name, then AOI count, with no metadata block after the AOI.
    const std::string reordered = kMagic + "1.00" + u32(0xA0000004) + asciiField("d") + u32(0xA0000003) +
                                  asciiField("r") + u32(0xA0000002) + u32(1) + smallAoi();
    const std::vector<Case> cases = {
        {"header tags in another order", reordered,
         [](const TeskDataSet& s) {
             EXPECT_EQ(s.referenceImage(), "r");
             EXPECT_EQ(s.deformedImage(), "d");
             EXPECT_EQ(s.numData(), 1u);
         }},
        {"no metadata block", header(1) + smallAoi(), [](const TeskDataSet& s) { EXPECT_EQ(s.numData(), 1u); }},
        {"metadata that is not JSON", header(1) + smallAoi() + u32(0xA0000005) + u32(3) + "{x:",
         [](const TeskDataSet& s) { EXPECT_TRUE(s.getUserMetaData().empty()); }},
        {"truncated metadata", header(0) + u32(0xA0000005) + u32(100) + "{\"user_data\":\"AAAA\"}",
         [](const TeskDataSet& s) { EXPECT_TRUE(s.getUserMetaData().empty()); }},
        {"type code beyond the table", header(1) + aoiHeader(1, 1, 1) + variableBlock(0xA0201001 + 25, kNoName, 1, {0}),
         [](const TeskDataSet& s) { EXPECT_EQ(s.data(0)->varType(0), T::Unknown); }},
        {"type code below the table", header(1) + aoiHeader(1, 1, 1) + variableBlock(5, kNoName, 1, {0}),
         [](const TeskDataSet& s) { EXPECT_EQ(s.data(0)->varType(0), T::Unknown); }},
        {"name of length 0", header(1) + aoiHeader(1, 1, 1) + variableBlock(0xA0201001, u32(0), 1, {0}),
         [](const TeskDataSet& s) { EXPECT_EQ(s.data(0)->varName(0), ""); }},
        {"surrogate pair", header(1) + aoiHeader(1, 1, 1) +
                               variableBlock(0xA0201001, u32(4) + std::string("\xD8\x3D\xDE\x00", 4), 1, {0}),
         [](const TeskDataSet& s) { EXPECT_EQ(s.data(0)->varName(0), "\xF0\x9F\x98\x80"); }},
        {"AOI without points and without variable blocks", header(2) + aoiHeader(3, 0, 5) + u32(0xA0000201) + smallAoi(),
         [](const TeskDataSet& s) {
             EXPECT_EQ(s.data(0)->numVariables(), 0);
             EXPECT_EQ(s.data(0)->numColumns(), 5);
             EXPECT_EQ(s.data(1)->numVariables(), 1);
         }},
        {"variable blocks holding only their values",
         header(1) + aoiHeader(2, 1, 1) + u32(0xA0000201) + u32(0xA0201001) + u32(1) + floats({5}) +
             u32(0xA0000201) + u32(0xA0201001) + u32(1) + floats({6}) + kMetaNull,
         [](const TeskDataSet& s) {
             ASSERT_EQ(s.data(0)->numVariables(), 2);
             EXPECT_EQ(s.data(0)->data(1)[0], 6.0f);
         }},
        {"bytes after the metadata", header(0) + kMetaNull + "junk",
         [](const TeskDataSet& s) { EXPECT_EQ(s.numData(), 0u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeskDataSet set;
        // The false flag lets the first magic through; MagicAndVersionChecks shows how the flag
        // affects it.
        ASSERT_TRUE(set.decode(c.bytes, false));
        c.check(set);
    }
}

TEST(DataFileCodec, RefusesDamagedImagesWithTheirMessagesAndKeepsTheSet) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;  // "" for none
    };
    // The header declares two AOIs but only one follows.
    const std::string twoAois = header(2) + smallAoi();
    const std::vector<Case> cases = {
        {"magic only", kMagic, ""},
        {"empty", "", ""},
        {"unknown magic", "ABCD1.00", "Unknown file type. 1094861636"},
        {"header runs out", kMagic + "1.00" + u32(0xA0000002), ""},
        {"not on the data tag", header(1) + u32(0xA0000201), "Not on data tag after reading header."},
        {"negative AOI count", header(0xFFFFFFFF) + smallAoi(), "Invalid number of aois"},
        {"odd name length", kMagic + "1.00" + u32(0xA0000003) + u32(3) + "abc" + smallAoi(), ""},
        {"second AOI missing", twoAois, "Could not read aoi."},
        {"value count differs",
         header(1) + aoiHeader(1, 1, 2) + variableBlock(0xA0201001, kNoName, 3, {1, 2, 3}), "Could not read aoi."},
        {"values cut short", header(1) + aoiHeader(1, 1, 2) + variableBlock(0xA0201001, kNoName, 2, {1}),
         "Could not read aoi."},
        {"name of length 3", header(1) + aoiHeader(1, 1, 1) + variableBlock(0xA0201001, u32(3) + "abc", 1, {0}),
         "Could not read aoi."},
        {"no variable start tag", header(1) + aoiHeader(1, 1, 1) + u32(0xA0000202),
         "Not on variable start tag after aoi header."},  // then "Could not read aoi."
        {"negative rows", header(1) + aoiHeader(1, 0xFFFFFFFF, 1) + u32(0xA0000201), "Could not read aoi."},
        {"grid product beyond 32 bits", header(1) + aoiHeader(1, 0x10000, 0x10000) + u32(0xA0000201),
         "Could not read aoi."},
        {"variable count beyond the bytes", header(1) + aoiHeader(0x7FFFFFFF, 1, 1) + u32(0xA0000201),
         "Could not read aoi."},
        {"variable without a values tag", header(1) + aoiHeader(1, 0, 0) + u32(0xA0000201) + u32(0xA0000203) + kNoName +
                                              u32(0xA0000105) + u32(0) + std::string(64, '\0'),
         "Could not read aoi."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the sample set, so a failed decode must leave it byte-for-byte as
        // it was.
        TeskDataSet set = makeSampleSet();
        const std::string before = encoded(set);
        LogCapture capture;
        EXPECT_FALSE(set.decode(c.bytes, false));
        EXPECT_EQ(encoded(set), before);  // a failed read changes nothing
        const auto records = capture.records();
        // An empty message means no record may be logged; otherwise the first record must contain
        // it, and every record must be an error from a function whose name contains "decode".
        if (*c.message) {
            ASSERT_FALSE(records.empty());
            EXPECT_NE(records[0].message.find(c.message), std::string::npos) << records[0].message;
            for (const auto& r : records) {
                EXPECT_EQ(r.severity, plog::error);
                EXPECT_NE(r.function.find("decode"), std::string::npos);
            }
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
}

TEST(DataFileCodec, MagicAndVersionChecks) {
    // Removing the first 8 bytes (magic and version) leaves the header fields that follow, so
    // another magic or version can be put in front.
    const std::string body = header(0).substr(8) + kMetaNull;
    const std::string second = std::string("\xC3\x27\x5B\x51", 4) + "1.00" + body;
    TeskDataSet set;
    LogCapture capture;
    // The second magic is accepted with either flag; the first magic only when the flag is false,
    // and with true it is refused and logged as its 32-bit value.
    EXPECT_TRUE(set.decode(second, true));
    EXPECT_TRUE(set.decode(second, false));
    EXPECT_TRUE(set.decode(kMagic + "1.00" + body, false));
    EXPECT_FALSE(set.decode(kMagic + "1.00" + body, true));
    EXPECT_TRUE(capture.contains(plog::error, "Unknown file type. " + std::to_string(0xA25A4F4Cu)));

    // A different version still decodes, after logging a mismatch error.
    EXPECT_TRUE(set.decode(kMagic + "1.01" + body, false));
    EXPECT_TRUE(capture.contains(plog::error, "Version mismatch, proceeding anyway..."));

    size_t size = 0;
    // The encoder's buffer is taken into a unique_ptr<char[]>; an empty set encoded with the
    // second magic must equal the hand-built image.
    std::unique_ptr<char[]> bytes(TeskDataSet().encode(size, true));
    EXPECT_EQ(std::string(bytes.get(), size), second);
}

TEST(DataFileCodec, EncodesIntoACallersBufferOfExactlyTheImageSize) {
    const TeskDataSet set = makeSampleSet();
    const std::string bytes = encoded(set);
    ASSERT_EQ(set.encodedSize(), bytes.size());
    for (const bool secondMagic : {false, true}) {
        // One byte longer than the image and filled with 0x55, so that a write past the image
        // would show in the last byte.
        std::string buffer(bytes.size() + 1, '\x55');
        ASSERT_TRUE(set.encode(buffer.data(), bytes.size(), secondMagic));
        EXPECT_EQ(buffer.substr(4, bytes.size() - 4), bytes.substr(4));
        EXPECT_EQ(buffer.back(), '\x55');  // nothing past the image
        EXPECT_EQ(buffer.substr(0, 4), secondMagic ? std::string("\xC3\x27\x5B\x51") : kMagic);
        // The caller's size must equal the image size exactly: one byte more or one byte less is
        // refused.
        EXPECT_FALSE(set.encode(buffer.data(), bytes.size() + 1, secondMagic));
        EXPECT_FALSE(set.encode(buffer.data(), bytes.size() - 1, secondMagic));
    }
    EXPECT_EQ(TeskDataSet().encodedSize(), 44u);
}

TEST(DataFileCodec, EveryTruncationFailsCleanlyOrReadsTheAoisBeforeIt) {
    const TeskDataSet set = makeSampleSet();
    const std::string bytes = encoded(set);
    // The last metadata tag in the image marks where the metadata block starts.
    const size_t metaStart = bytes.rfind(u32(0xA0000005));
    // Decodes every prefix from 0 bytes up: it must fail before metaStart and succeed from there
    // on with all 3 AOIs.
    for (size_t n = 0; n < bytes.size(); ++n) {
        TeskDataSet back;
        const bool ok = back.decode(bytes.data(), n, false);
        // Complete up to the metadata block: true, with or without its metadata.
        ASSERT_EQ(ok, n >= metaStart) << n;
        if (ok) EXPECT_EQ(back.numData(), 3u);
    }
}

TEST(DataFileCodec, NamesThatAreNotUtf8AreStoredAsTheFileGivesThemBack) {
    TeskDataSet set;
    // Reference name, variable name, description and title all hold bytes that are not valid
    // UTF-8.
    set.setReference("bad\xff name");
    TeskData* aoi = makeAoi(1, 2, {{"e\xc3", "d\x80", T::Strain}}, "t\xfe");
    set.addData(aoi);
    StrainVariableIds ids;
    ids.exx = 0;
    set.setStrainVariablesAdditionalInfo({ids}, StrainComputationSettings{});
    const std::string bytes = encoded(set);
    ASSERT_FALSE(bytes.empty());
    const TeskDataSet back = decoded(bytes);
    expectSameSet(back, set);
    // The bad byte comes back as U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(back.referenceImage(), "bad\xEF\xBF\xBD name");  // U+FFFD
    EXPECT_TRUE(back.additionalVarInfo(0, back.data(0)->varName(0)));
}

TEST(DataFileFiles, LoadOfAMissingFileChangesNothing) {
    TeskDataSet set = makeSampleSet();
    const std::string before = encoded(set);
    const test::ScratchDir dir;
    EXPECT_FALSE(set.load(dir.file("no such file.out")));
    // An empty file name gives the directory itself, which also fails to load.
    EXPECT_FALSE(set.load(dir.file("")));  // a directory
    EXPECT_EQ(encoded(set), before);
}

TEST(DataFileFiles, ImagesBeyondTheFormatLimitAreRefused) {
    // 2 GiB that cost nothing until touched: a valid empty image followed by zeros.
    constexpr size_t kLimit = 0x7FFFFFFF;
    const std::string image = encoded(TeskDataSet());
    // A private anonymous mapping with MAP_NORESERVE is one byte over the limit; its pages read as
    // zero and cost nothing until they are written.
    void* region = ::mmap(nullptr, kLimit + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    std::memcpy(region, image.data(), image.size());
    TeskDataSet set = makeSampleSet();
    const std::string before = encoded(set);
    LogCapture capture;
    // One byte over the limit is refused with a "too large" error, and the set is kept.
    EXPECT_FALSE(set.decode(static_cast<const char*>(region), kLimit + 1, false));
    EXPECT_TRUE(capture.contains(plog::error, "too large"));
    EXPECT_EQ(encoded(set), before);
    // Exactly at the limit the image decodes, since the zeros after its metadata are ignored.
    EXPECT_TRUE(set.decode(static_cast<const char*>(region), kLimit, false));  // the largest image
    ::munmap(region, kLimit + 1);

    // The same as a sparse file: refused before its bytes are read.
    const test::ScratchDir dir;
    const std::string path = dir.file("too large.out");
    test::writeFile(path, image);
    // Resizing makes a sparse file one byte over the limit, which load must refuse.
    std::filesystem::resize_file(path, kLimit + 1);
    set = makeSampleSet();
    EXPECT_FALSE(set.load(path));
    EXPECT_TRUE(capture.contains(plog::error, "too large"));
    EXPECT_EQ(encoded(set), before);
}

TEST(DataFileFiles, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    const test::ScratchDir dir;
    const TeskDataSet set = makeSampleSet();

    // A target that cannot be replaced: a non-empty directory of that name.
    const std::string blocked = dir.file("blocked.out");
    // A non-empty directory of that name cannot be replaced, so save fails and the directory
    // stays.
    std::filesystem::create_directories(std::filesystem::path(blocked) / "inside");
    EXPECT_FALSE(set.save(blocked));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(blocked) / "inside"));
    // Saving into a directory that does not exist fails too.
    EXPECT_FALSE(set.save(dir.file("missing/x.out")));

    // A good save replaces the old content whole.
    const std::string target = dir.file("set.out");
    test::writeFile(target, "old content that is longer than nothing");
    using std::filesystem::perms;
    std::filesystem::permissions(target, perms::owner_read | perms::owner_write | perms::group_read);
    ASSERT_TRUE(TeskDataSet().save(target));
    EXPECT_EQ(test::readFile(target), encoded(TeskDataSet()));
    EXPECT_EQ(std::filesystem::status(target).permissions(), perms::owner_read | perms::owner_write | perms::group_read);

    // A write that fails part way (a file size limit below the image's size,
    // in a child process) keeps the old file.
    const std::string old = encoded(TeskDataSet());
    // The child lowers its file size limit to 100 bytes, below the sample image's size, and exits
    // 0 only if save failed; the parent then checks that the old file and directory are unchanged.
    EXPECT_EXIT(
        {
            const test::FileSizeLimit limit(100);
            std::_Exit(set.save(target) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(test::readFile(target), old);
    // Only the two entries remain, so no partly written file is left behind.
    EXPECT_EQ(dir.entries(), 2u);  // blocked.out and set.out: no temporary files left
}

TEST(DataFileFiles, LoadsThatFailPartWayThroughAFileKeepTheSet) {
    const test::ScratchDir dir;
    const std::string image = encoded(makeSampleSet());
    const size_t metaStart = image.rfind(u32(0xA0000005));
    TeskDataSet set;
    set.addData(makeAoi(1, 2, {{"kept", "", T::Strain}}, "old"));
    const std::string before = encoded(set);
    // Cut inside the header, a value block and the last AOI: each read stops at
    // the missing bytes.
    for (const size_t cut : {size_t(10), image.size() / 2, metaStart - 1}) {
        SCOPED_TRACE(cut);
        const std::string path = dir.file("cut.out");
        test::writeFile(path, image.substr(0, cut));
        EXPECT_FALSE(set.load(path));
        EXPECT_EQ(encoded(set), before);
    }
    // A FIFO is refused at once rather than waited on for a writer.
    const std::string fifo = dir.file("fifo.out");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // alarm(5) ends the child if load blocks waiting on the FIFO, and the exit code is 0 only for
    // a refusal with the "not a regular file" error.
    EXPECT_EXIT(
        {
            ::alarm(5);
            LogCapture capture;
            std::_Exit(!set.load(fifo) && capture.contains(plog::error, "not a regular file") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The whole file reads back equal.
    test::writeFile(dir.file("whole.out"), image);
    ASSERT_TRUE(set.load(dir.file("whole.out")));
    // A full load replaces the kept set with the image's contents.
    EXPECT_EQ(encoded(set), encoded(decoded(image)));
}

TEST(DataFileCodec, GridsWhoseValuesCannotFitOneVariableAreRefused) {
    // Without variables the grid costs nothing to read, but every variable
    // added later would allocate it: the largest grid has room for one
    // variable block in the format's limit.
    const uint32_t largest = (0x7FFFFFFF - 12) / 4;
    for (const auto& [columns, refused] : {std::pair{largest, false}, std::pair{largest + 1, true},
                                           std::pair{uint32_t(0x7FFFFFFF), true}}) {
        SCOPED_TRACE(columns);
        // One row, no variables and an immediate metadata block, so only the declared grid size
        // decides acceptance.
        const std::string bytes = header(1) + aoiHeader(0, 1, columns) + u32(0xA0000201) + kMetaNull;
        TeskDataSet set;
        EXPECT_EQ(set.decode(bytes, false), !refused);
        // matrixSize is rows times columns: 1 * 536870908.
        if (!refused) EXPECT_EQ(set.data(0)->matrixSize(), int(largest));
    }
}

}  // namespace
}  // namespace kelpa
