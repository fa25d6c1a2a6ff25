/*
 * Exercises TeskDataSet::exportAs by writing small data sets to scratch files and comparing the
 * text with exact strings. The helper `exported` runs one export with the options bundled in
 * TextExport and returns the file contents. aoiOf and positionsAoi build AOIs from row-major value
 * lists, and sampleSet combines two AOIs with mixed finite, huge, NaN and infinite values. The
 * tests cover the header and row layout per format, separators, Tecplot titles and zones, skipping
 * rows by correlation, %g number printing, the added deformed-position columns and the failure
 * paths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/TeskDataSet.h"
#include "support/DataSetFixtures.h"
#include "support/ScratchFiles.h"

namespace kelpa {
namespace {

using namespace kelpa::test;
using T = TeskDataVariableType;
using Format = TeskDataSet::Format;
constexpr auto k3D = CsDataSystemType::World3D;
constexpr auto k2D = CsDataSystemType::Image2D;
// NaN and infinity in the sample data show how non-finite values print: each comes out as 0 in the
// expected text.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each field maps to the exportAs argument of the same meaning. The defaults are comma-separated,
// no explicit separator, 3D, nothing skipped, no deformed columns and all AOIs.
struct TextExport {
    Format format = Format::CommaSeparated;
    const char* separator = nullptr;
    CsDataSystemType cs = k3D;
    bool skipBlanked = false;
    bool deformed = false;
    bool firstAoiOnly = false;
};

// The exported text, or "<failed>".
std::string exported(const TeskDataSet& set, const TextExport& e, int* progressOut = nullptr) {
    // The scratch directory lives until the return expression has read the file.
    const ScratchDir dir;
    const std::string path = dir.file("set.txt");
    // Starts at -1 so a test can see that a successful export sets it to 100.
    int progress = -1;
    const bool ok = set.exportAs(path, e.format, progress, e.cs, e.separator, e.skipBlanked, e.deformed,
                                 e.firstAoiOnly);
    if (progressOut) *progressOut = progress;
    return ok ? readFile(path) : "<failed>";
}

// An AOI whose variables hold the given row-major values.
TeskData* aoiOf(int rows, int columns, const std::vector<std::pair<TeskDataVarInfo, std::vector<float>>>& vars) {
    // TeskData takes columns before rows, the reverse of aoiOf's parameters.
    auto* aoi = new TeskData(columns, rows, 0, "");
    for (const auto& [info, values] : vars) {
        float* out = aoi->allocateVariable(info);
        // Values go into the buffer in the order given, so each vector must hold at most rows *
        // columns entries.
        for (size_t p = 0; p < values.size(); ++p) out[p] = values[p];
    }
    return aoi;
}

// AOI 0: 2 x 2 with "a" and the correlation "c"; AOI 1: 1 x 2 with "b".
TeskDataSet sampleSet() {
    TeskDataSet set;
    // Only the file name part of this path reaches the Tecplot title, as the expected titles show.
    set.setDeformed("/images/run 1/def_0005.tif");
    set.addData(aoiOf(2, 2,
                      {{{"a", "A [mm]", T::Strain}, {0.5f, 1234.567f, 1e32f, -3.5e-5f}},
                       {{"c", "corr", T::Correlation}, {0.0f, -1.0f, kNaN, 0.25f}}}));
    set.addData(aoiOf(1, 2, {{{"b", "B", T::Unknown}, {kInf, -0.0f}}}));
    return set;
}

// Only the first AOI's names form the header, so "b" gets none. Each name is quoted after a space
// and joined by ", ". Values print with six significant digits (1234.567 gives 1234.57), and an
// empty line closes each AOI.
TEST(TextExport, CommaSeparatedRowsWithOneHeaderAndAnEmptyLineAfterEachAoi) {
    int progress = 0;
    EXPECT_EQ(exported(sampleSet(), {}, &progress),
              " \"a\",  \"c\"\n"
              "0.5,0\n1234.57,-1\n1e+32,0\n-3.5e-05,0.25\n\n"
              "0\n-0\n\n");
    EXPECT_EQ(progress, 100);
    TextExport first;
    first.firstAoiOnly = true;
    EXPECT_EQ(exported(sampleSet(), first), " \"a\",  \"c\"\n0.5,0\n1234.57,-1\n1e+32,0\n-3.5e-05,0.25\n\n");
}

TEST(TextExport, SeparatorByFormat) {
    struct Case {
        int format;
        const char* separator;
        std::string header, firstRow;
    };
    // Each case gives the format number, the separator, the expected header and the first row.
    // Format 0 writes no header, and format 5 uses only the first character of "\t|".
    const std::vector<Case> cases = {
        {2, nullptr, " \"a\",  \"c\"\n", "0.5,0\n"},
        {2, ";", " \"a\",  \"c\"\n", "0.5;0\n"},  // the header keeps ", "
        {2, "", " \"a\",  \"c\"\n", "0.5,0\n"},   // empty means none given, never a NUL byte
        {0, nullptr, "", "0.5 0\n"},
        {5, "", "", "0.5 0\n"},
        {5, "\t|", "", "0.5\t0\n"},
        {1, ";", "VARIABLES =  \"A [mm]\",  \"corr\"\nZONE I=2, J=2, F=POINT\n", "0.5,0\n"},  // always ','
    };
    TeskDataSet set = sampleSet();
    // Without a deformed image name the Tecplot output has no title, so its first line is
    // VARIABLES.
    set.setDeformed("");
    for (const auto& c : cases) {
        TextExport e;
        e.format = Format(c.format);
        e.separator = c.separator;
        e.firstAoiOnly = true;
        // Only the header plus the first row are compared; the rest of the output differs per
        // format.
        EXPECT_EQ(exported(set, e).substr(0, c.header.size() + c.firstRow.size()), c.header + c.firstRow)
            << c.format << " '" << (c.separator ? c.separator : "null") << "'";
    }
}

TEST(TextExport, TecplotTitleAndZonePerAoi) {
    TextExport e;
    e.format = Format::Tecplot;
    const TeskDataSet set = sampleSet();
    EXPECT_EQ(exported(set, e),
              "TITLE = \"Tesk-3D Data: def_0005.tif\"\n"
              "VARIABLES =  \"A [mm]\",  \"corr\"\nZONE I=2, J=2, F=POINT\n"
              "0.5,0\n1234.57,-1\n1e+32,0\n-3.5e-05,0.25\n\n"
              "VARIABLES =  \"B\"\nZONE I=2, J=1, F=POINT\n0\n-0\n\n");
    e.cs = k2D;
    e.skipBlanked = true;  // never applies to Tecplot
    const std::string text2D = exported(set, e);
    EXPECT_EQ(text2D.substr(0, text2D.find('\n') + 1), "TITLE = \"Tesk-2D Data:def_0005.tif\"\n");
    // The row with correlation -1 is still present, so skipBlanked was ignored here.
    EXPECT_NE(text2D.find("1234.57,-1\n"), std::string::npos);

    // No deformed image name, no title; an AOI without variables gives empty entries.
    TeskDataSet bare;
    // 3 columns, 1 row and no variables. Each of the three points gives an empty row, followed by
    // the AOI's closing empty line.
    bare.addData(new TeskData(3, 1, 0, ""));
    EXPECT_EQ(exported(bare, e), "VARIABLES = \nZONE I=3, J=1, F=POINT\n\n\n\n\n");
    e.format = Format::CommaSeparated;
    EXPECT_EQ(exported(bare, e), "\n\n\n\n\n");
}

TEST(TextExport, SkipBlankedLeavesOutNegativeCorrelationOnly) {
    TextExport e;
    e.skipBlanked = true;
    // Only the row whose correlation is -1 (1234.57) is dropped.
    EXPECT_EQ(exported(sampleSet(), e),
              " \"a\",  \"c\"\n0.5,0\n1e+32,0\n-3.5e-05,0.25\n\n"  // the NaN correlation counts as valid
              "0\n-0\n\n");  // no correlation variable: nothing skipped
}

// The rows of a one-variable export as numbers as they were printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // The empty line that closes an AOI becomes one empty entry, which accounts for the +1 in the
    // size checks below.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(TextExport, ValuesArePrintedAsPrintfsShortG) {
    // Random bit patterns cover every exponent, subnormals included; printf is
    // an independent implementation of %g.
    std::mt19937 random(7);
    // The fixed values sit on %g's switch points: 100000 stays plain, 999999.5 rounds to 1e+06,
    // and 1e-05 is exponential while 0.0001 is not.
    std::vector<float> values = {0.0f, 1.0f, 100000.0f, 999999.5f, 1e-5f, 0.0001f, 123456.7f, 1.1f};
    while (values.size() < 5000) {
        const uint32_t bits = random();
        float v;
        // Reinterprets the 32 random bits as a float. NaN and infinite patterns are dropped, since
        // only finite values are compared.
        std::memcpy(&v, &bits, 4);
        if (std::isfinite(v)) values.push_back(v);
    }
    TeskDataSet set;
    set.addData(aoiOf(int(values.size()), 1, {{{"v", "", T::Unknown}, values}}));
    TextExport e;
    // Format 0 writes no header, so row i holds values[i].
    e.format = Format(0);
    const auto rows = lines(exported(set, e));
    ASSERT_EQ(rows.size(), values.size() + 1);
    for (size_t i = 0; i < values.size(); ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", double(values[i]));
        ASSERT_EQ(rows[i], expected) << i;
    }
}

// X, Y, Z, U, V, W, x_c, y_c, u_c, v_c of one point, as 1, 2, 3, ...
TeskData* positionsAoi(const std::vector<std::string>& omit = {}) {
    std::vector<std::pair<TeskDataVarInfo, std::vector<float>>> vars;
    float value = 1.0f;
    for (const char* n : {"X", "Y", "Z", "U", "V", "W", "x_c", "y_c", "u_c", "v_c"}) {
        // An omitted name still uses up its value, so the names that remain keep their numbers
        // (without u_c, v_c is still 10).
        if (std::find(omit.begin(), omit.end(), n) == omit.end()) vars.push_back({{n, n, T::Unknown}, {value}});
        value += 1.0f;
    }
    return aoiOf(1, 1, vars);
}

TEST(TextExport, DeformedPositionColumns) {
    TextExport e;
    e.deformed = true;
    TeskDataSet set;
    set.addData(positionsAoi());
    // The added 3D columns are Xp = X + U = 1 + 4 = 5, Yp = 2 + 5 = 7 and Zp = 3 + 6 = 9.
    EXPECT_EQ(exported(set, e),
              " \"X\",  \"Y\",  \"Z\",  \"U\",  \"V\",  \"W\",  \"x_c\",  \"y_c\",  \"u_c\",  \"v_c\",  \"Xp\",  \"Yp\",  \"Zp\"\n"
              "1,2,3,4,5,6,7,8,9,10,5,7,9\n\n");
    e.cs = k2D;
    // In 2D only two columns are added: x_c + u_c = 7 + 9 = 16 and y_c + v_c = 8 + 10 = 18.
    EXPECT_EQ(lines(exported(set, e))[1], "1,2,3,4,5,6,7,8,9,10,16,18");
    e.format = Format::Tecplot;
    e.cs = k3D;
    const std::string variables = lines(exported(set, e))[0];
    const std::string added = "\"v_c\",  \"Xp[mm]\",  \"Yp[mm]\",  \"Zp[mm]\"";
    // In 3D Tecplot the added labels carry "[mm]".
    EXPECT_EQ(variables.substr(variables.size() - added.size()), added);

    TeskDataSet noUc;
    noUc.addData(positionsAoi({"u_c"}));
    e.format = Format::CommaSeparated;
    e.cs = k2D;
    // Without u_c both added 2D columns are 0.
    EXPECT_EQ(lines(exported(noUc, e))[1], "1,2,3,4,5,6,7,8,10,0,0");

    // An AOI that has Xp already keeps it; the new column is Xp_1.
    TeskDataSet taken;
    taken.addData(positionsAoi());
    *taken.data(0)->allocateVariable(T::Unknown, "Xp", "mine") = 42.0f;
    e.cs = k3D;
    const auto text = lines(exported(taken, e));
    // The existing Xp (42) stays in place, and the added X position is renamed Xp_1.
    EXPECT_NE(text[0].find("\"Xp\",  \"Xp_1\",  \"Yp\",  \"Zp\""), std::string::npos);
    EXPECT_EQ(text[1], "1,2,3,4,5,6,7,8,9,10,42,5,7,9");
    // The export adds no variables to the AOI itself; it still has its ten plus Xp.
    EXPECT_EQ(taken.data(0)->numVariables(), 11);
}

TEST(TextExport, EmptySetWritesAnEmptyFile) {
    int progress = 0;
    // An empty set still succeeds and reports progress 100.
    EXPECT_EQ(exported(TeskDataSet(), {}, &progress), "");
    EXPECT_EQ(progress, 100);
    TextExport e;
    e.format = Format::Tecplot;
    TeskDataSet titled;
    titled.setDeformed("def.tif");
    // With no AOIs, Tecplot output still holds the title line.
    EXPECT_EQ(exported(titled, e), "TITLE = \"Tesk-3D Data: def.tif\"\n");
}

TEST(TextExport, FailedExportsLeaveProgressAndTheOldFile) {
    const ScratchDir dir;
    const TeskDataSet set = sampleSet();
    int progress = -7;
    // The target's directory does not exist, so the export fails.
    EXPECT_FALSE(set.exportAs(dir.file("missing/set.csv"), Format::CommaSeparated, progress, k3D, nullptr, false,
                              false, false));
    // A failed export leaves progress untouched.
    EXPECT_EQ(progress, -7);

    TeskDataSet large;
    // 90000 rows of "1.5" plus a newline come to about 360000 bytes, well past the 100000-byte
    // limit set below.
    large.addData(aoiOf(300, 300, {{{"a", "", T::Unknown}, std::vector<float>(90000, 1.5f)}}));
    const std::string path = dir.file("set.csv");
    writeFile(path, "old");
    for (int format : {1, 2, 0}) {
        const FileSizeLimit limit(100000);
        EXPECT_FALSE(large.exportAs(path, Format(format), progress, k3D, nullptr, false, false, false)) << format;
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(dir.entries(), 1u);
}

}  // namespace
}  // namespace kelpa
