/*
 * Checks the level-4 matrix export of a data set, where each variable of each AOI becomes one
 * matrix: a 20-byte header, the name with a trailing NUL, then the floats column by column.
 * exported() runs the file export into a scratch directory and reads the bytes back. matrices()
 * splits those bytes into Matrix records so tests can compare names, shapes and values.
 * encodeMatV4 given a null stream returns the image size, and given a MemStream it writes the same
 * bytes in memory. Further tests cover how names are made valid and unique, deformed positions,
 * and failed writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/MemStream.h"
#include "data/TeskDataSet.h"
#include "support/DataSetFixtures.h"
#include "support/ScratchFiles.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using namespace kelpa::test;
using T = TeskDataVariableType;
// The coordinate system picks the sources of deformed positions: World3D adds U, V, W to X, Y, Z,
// while Image2D adds u_c, v_c to x_c, y_c and writes no Zp.
constexpr auto k3D = CsDataSystemType::World3D;
constexpr auto k2D = CsDataSystemType::Image2D;

// One parsed matrix; the header's five int32 values are copied in host byte order.
struct Matrix {
    int32_t header[5];  // type, rows, columns, imaginary flag, name length
    std::string name;
    std::vector<float> values;  // column-major
};

// Splits a level-4 file into its matrices.
std::vector<Matrix> matrices(const std::string& bytes) {
    std::vector<Matrix> out;
    size_t at = 0;
    while (at < bytes.size()) {
        Matrix m;
        // The failure is recorded and the matrices parsed so far are returned, so a truncated
        // image ends the scan instead of reading past the string.
        if (bytes.size() - at < 20) return ADD_FAILURE() << "truncated header", out;
        std::memcpy(m.header, bytes.data() + at, 20);
        at += 20;
        // For the header {10, 2, 3, 0, 4} built below, count is 2 * 3 = 6, so 4 name bytes and 24
        // value bytes follow.
        const size_t nameLength = size_t(m.header[4]), count = size_t(m.header[1]) * size_t(m.header[2]);
        if (bytes.size() - at < nameLength + 4 * count) return ADD_FAILURE() << "truncated matrix", out;
        // The name length includes the trailing NUL, which the stored name drops.
        EXPECT_EQ(bytes[at + nameLength - 1], '\0');
        m.name = bytes.substr(at, nameLength - 1);
        at += nameLength;
        m.values.resize(count);
        // An empty grid has count 0 and copies nothing.
        if (count > 0) std::memcpy(m.values.data(), bytes.data() + at, 4 * count);
        at += 4 * count;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<std::string> names(const std::vector<Matrix>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.name);
    return out;
}

std::string exported(const TeskDataSet& set, bool deformed = false, bool firstAoiOnly = false,
                     CsDataSystemType cs = k3D) {
    // The file is read back while the scratch directory is still in scope.
    const ScratchDir dir;
    const std::string path = dir.file("set.mat");
    EXPECT_TRUE(set.exportMatV4(path, deformed, firstAoiOnly, cs));
    return readFile(path);
}

TeskData* aoiWith(int rows, int columns, const std::vector<std::string>& variableNames) {
    std::vector<TeskDataVarInfo> infos;
    for (const auto& name : variableNames) infos.push_back({name, name + " desc", T::Unknown});
    return makeAoi(rows, columns, infos, "");
}

TEST(MatlabExport, MatrixBytesAreColumnMajorAfterAHeaderAndTheName) {
    TeskDataSet set;
    auto* aoi = new TeskData(3, 2, 0, "");
    float* values = aoi->allocateVariable(T::Strain, "exx", "Strain xx");
    for (int p = 0; p < 6; ++p) values[p] = float(p + 1);
    set.addData(aoi);

    std::string expected;
    // The AOI has 3 columns and 2 rows holding 1..6 row by row (1 2 3 / 4 5 6). The header gives
    // rows 2, columns 3 and a name length of 4 for "exx" plus NUL, and the values read down each
    // column: 1 4 2 5 3 6.
    for (int32_t v : {10, 2, 3, 0, 4}) expected.append(reinterpret_cast<const char*>(&v), 4);
    expected += std::string("exx\0", 4) + floats({1, 4, 2, 5, 3, 6});
    const std::string bytes = exported(set);
    EXPECT_EQ(bytes, expected);
    // Without a stream the encoder returns the image size, here 20 + 4 + 24 = 48 bytes, the file's
    // length.
    EXPECT_EQ(set.encodeMatV4(nullptr, false, false, k3D), expected.size());
}

TEST(MatlabExport, ColumnMajorForEveryShape) {
    // Single rows and columns, row counts that are no multiple of 4, column
    // counts beyond one band of 16, and grids larger than the file writer's
    // 1 MiB buffer: in bands of 13 columns, and columns that do not fit whole.
    const std::vector<std::pair<int, int>> shapes = {{1, 1}, {1, 17}, {17, 1}, {3, 16}, {4, 33},
                                                     {7, 35}, {9, 2}, {20000, 20}, {300000, 2}};
    TeskDataSet set;
    for (const auto& [rows, columns] : shapes) {
        // TeskData takes the column count before the row count.
        auto* aoi = new TeskData(columns, rows, 0, "");
        float* values = aoi->allocateVariable(T::Unknown, "v", "");
        for (int p = 0; p < rows * columns; ++p) values[p] = float(p) + 0.5f;
        set.addData(aoi);
    }
    const std::string bytes = exported(set);
    // The image encoded in memory is the file's, byte for byte.
    std::string image(bytes.size(), '\0');
    MemStream stream = MemStream::writer(image.data(), image.size());
    EXPECT_EQ(set.encodeMatV4(&stream, false, false, k3D), bytes.size());
    // EXPECT_TRUE keeps a mismatch from printing the multi-megabyte images.
    EXPECT_TRUE(image == bytes);
    const auto ms = matrices(bytes);
    ASSERT_EQ(ms.size(), shapes.size());
    for (size_t k = 0; k < shapes.size(); ++k) {
        const auto [rows, columns] = shapes[k];
        EXPECT_EQ(ms[k].header[1], rows);
        EXPECT_EQ(ms[k].header[2], columns);
        std::vector<float> expected;
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r) expected.push_back(float(r * columns + c) + 0.5f);
        EXPECT_EQ(ms[k].values, expected) << rows << " x " << columns;
    }
}

TEST(MatlabExport, EmptySetAndEmptyGrid) {
    // An empty set writes an empty file and sizes to zero, also when only the first AOI is asked
    // for.
    EXPECT_EQ(exported(TeskDataSet()), "");
    EXPECT_EQ(TeskDataSet().encodeMatV4(nullptr, false, true, k3D), 0u);

    TeskDataSet set;
    // A grid of 0 rows still writes each variable's header and name, with no values.
    set.addData(aoiWith(0, 7, {"x", "y"}));
    const auto ms = matrices(exported(set));
    ASSERT_EQ(names(ms), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ms[1].header[1], 0);
    EXPECT_EQ(ms[1].header[2], 7);
    EXPECT_TRUE(ms[1].values.empty());
}

TEST(MatlabExport, NamesAreUniqueAcrossAois) {
    TeskDataSet set;
    for (int a = 0; a < 3; ++a) set.addData(aoiWith(2, 2, {"X", "Y"}));
    // A name already used by an earlier AOI gets _0, then _1, in AOI order; with the first-AOI
    // flag only the first AOI's names appear.
    EXPECT_EQ(names(matrices(exported(set))), (std::vector<std::string>{"X", "Y", "X_0", "Y_0", "X_1", "Y_1"}));
    EXPECT_EQ(names(matrices(exported(set, false, true))), (std::vector<std::string>{"X", "Y"}));

    TeskDataSet taken;
    taken.addData(aoiWith(1, 1, {"X_0"}));
    taken.addData(aoiWith(1, 1, {"X"}));
    taken.addData(aoiWith(1, 1, {"X"}));
    // A suffix already taken is skipped: the first AOI owns X_0, so the third AOI's X becomes X_1.
    EXPECT_EQ(names(matrices(exported(taken))), (std::vector<std::string>{"X_0", "X", "X_1"}));
}

TEST(MatlabExport, NamesAreMadeValidMatlabNamesBeforeTheyAreMadeUnique) {
    // Characters other than ASCII letters, digits and '_' become one '_' each. A name not starting
    // with a letter gets an 'x' in front, and an empty name becomes "x". Only then is uniqueness
    // applied, so "a.b" clashes with the earlier "a_b" and gets _0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"exx", "exx"},
        {"e xx [%]", "e_xx____"},
        {"1st", "x1st"},
        {"_a", "x_a"},
        {"", "x"},
        {"Fl\xc3\xa4" "che", "Fl_che"},   // one '_' per character, not per byte
        {"\xce\xb5" "1", "x_1"},          // a Greek letter is no ASCII letter
        {"a\xf0\x9f\x98\x80" "b", "a_b"},  // four-byte character
        {"a.b", "a_b_0"},                  // same as the one before
        {"\xff\x80z", "x__z"},             // no UTF-8: stored as two replacement characters
    };
    TeskDataSet set;
    std::vector<std::string> given, expected;
    for (const auto& [name, matlab] : cases) given.push_back(name), expected.push_back(matlab);
    set.addData(aoiWith(1, 2, given));
    const auto ms = matrices(exported(set));
    EXPECT_EQ(names(ms), expected);
    // The values stay with their variable.
    for (size_t k = 0; k < ms.size(); ++k) EXPECT_EQ(ms[k].values[1], float(100 * k + 1) + 0.25f) << k;
}

// X, Y, Z, U, V, W of a 2 x 3 grid plus x_c, y_c, u_c, v_c, and whatever is listed in `also`.
TeskData* positionsAoi(const std::vector<std::string>& omit = {}) {
    std::vector<TeskDataVarInfo> infos;
    // Names listed in omit are left out, so tests can build AOIs that lack W or x_c.
    for (const char* n : {"X", "Y", "Z", "U", "V", "W", "x_c", "y_c", "u_c", "v_c"})
        if (std::find(omit.begin(), omit.end(), n) == omit.end()) infos.push_back({n, "", T::Unknown});
    return makeAoi(2, 3, infos, "");
}

// The values of the named matrix in row-major order, or empty.
std::vector<float> rowMajor(const std::vector<Matrix>& ms, const std::string& name, int rows, int columns) {
    for (const auto& m : ms) {
        if (m.name != name) continue;
        std::vector<float> out;
        // Undoes the column-major layout: in a 2 x 3 matrix, row 1, column 0 sits at index 0 * 2 +
        // 1 = 1.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) out.push_back(m.values[size_t(c * rows + r)]);
        return out;
    }
    ADD_FAILURE() << "no matrix " << name;
    return {};
}

// Point-by-point sum of two named variables of one AOI, which is the expected deformed position.
std::vector<float> sum(const TeskData& aoi, const std::string& a, const std::string& b) {
    std::vector<float> out;
    for (int p = 0; p < aoi.matrixSize(); ++p)
        out.push_back(aoi.data(size_t(aoi.varIndex(a)))[p] + aoi.data(size_t(aoi.varIndex(b)))[p]);
    return out;
}

TEST(MatlabExport, DeformedPositionsFollowEachAoisOwnVariables) {
    TeskDataSet set;
    set.addData(positionsAoi());
    set.addData(positionsAoi({"W"}));
    const TeskData& full = *set.data(0);

    // The first AOI's ten variables are followed by Xp, Yp, Zp, making 13 matrices. The second AOI
    // lacks W, so its 9 variables plus Xp_0, Yp_0, Zp_0 make 12, and all three of its deformed
    // matrices hold zeros.
    const auto ms = matrices(exported(set, true, false, k3D));
    ASSERT_EQ(ms.size(), 13u + 12u);
    EXPECT_EQ(ms[10].name, "Xp");
    EXPECT_EQ(ms[12].name, "Zp");
    EXPECT_EQ(rowMajor(ms, "Xp", 2, 3), sum(full, "X", "U"));
    EXPECT_EQ(rowMajor(ms, "Yp", 2, 3), sum(full, "Y", "V"));
    EXPECT_EQ(rowMajor(ms, "Zp", 2, 3), sum(full, "Z", "W"));
    for (const char* name : {"Xp_0", "Yp_0", "Zp_0"}) EXPECT_EQ(rowMajor(ms, name, 2, 3), std::vector<float>(6, 0.0f));
    EXPECT_EQ(set.data(0)->numVariables(), 10);  // the set itself is unchanged

    // 2-D: the calibrated image coordinates and displacements, as the text export uses.
    const auto ms2 = matrices(exported(set, true, true, k2D));
    // In 2-D only Xp and Yp are added: 10 + 2 = 12 matrices for the first AOI.
    ASSERT_EQ(names(ms2).size(), 12u);
    EXPECT_EQ(rowMajor(ms2, "Xp", 2, 3), sum(full, "x_c", "u_c"));
    EXPECT_EQ(rowMajor(ms2, "Yp", 2, 3), sum(full, "y_c", "v_c"));

    TeskDataSet worldOnly;
    worldOnly.addData(positionsAoi({"x_c"}));
    // Without x_c, the 2-D deformed X is filled with zeros.
    EXPECT_EQ(rowMajor(matrices(exported(worldOnly, true, false, k2D)), "Xp", 2, 3), std::vector<float>(6, 0.0f));
}

TEST(MatlabExport, DeformedPositionsBesideAnExistingXp) {
    TeskDataSet set;
    auto* aoi = positionsAoi();
    // The AOI already has an Xp of sevens; it is exported unchanged, and the computed deformed X
    // goes to Xp_1.
    const int old = aoi->addVariable(T::Unknown, "Xp", "old");
    std::fill_n(aoi->data(size_t(old)), 6, 7.0f);
    set.addData(aoi);
    const auto ms = matrices(exported(set, true, false, k3D));
    EXPECT_EQ(rowMajor(ms, "Xp", 2, 3), std::vector<float>(6, 7.0f));
    EXPECT_EQ(rowMajor(ms, "Xp_1", 2, 3), sum(*aoi, "X", "U"));
}

TEST(MatlabExport, FailedExportsLeaveNoFileBehind) {
    const ScratchDir dir;
    TeskDataSet set;
    set.addData(aoiWith(40, 40, {"a", "b"}));
    // A missing directory makes the export fail.
    EXPECT_FALSE(set.exportMatV4(dir.file("missing/set.mat"), false, false, k3D));

    // A write that fails part way keeps the old file whole.
    const std::string path = dir.file("set.mat");
    writeFile(path, "old");
    {
        LogCapture log;
        // The 12844-byte image exceeds this 4096-byte limit, so the write fails part way and an
        // error is logged. The old file keeps its content, and no other entry is left in the
        // directory.
        const FileSizeLimit limit(4096);
        EXPECT_FALSE(set.exportMatV4(path, false, false, k3D));
        EXPECT_TRUE(log.contains(plog::error, "Could not write"));
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(dir.entries(), 1u);
    EXPECT_TRUE(set.exportMatV4(path, false, false, k3D));
    // Each of the two matrices takes a 20-byte header, "a" or "b" plus NUL, and 40 * 40 floats: 2
    // * (20 + 2 + 6400) = 12844 bytes.
    EXPECT_EQ(readFile(path).size(), 2 * (20 + 2 + 4 * 1600u));
}

TEST(MatlabExport, EncodingIntoATooSmallStreamFailsWithoutWritingPastIt) {
    TeskDataSet set;
    set.addData(aoiWith(2, 2, {"a", "b"}));
    const size_t size = *set.encodeMatV4(nullptr, false, false, k3D);
    std::vector<char> buffer(size + 8, 'z');
    // The stream gets one byte less than the image needs, and the 9 'z' bytes beyond the stream
    // must stay untouched.
    MemStream stream = MemStream::writer(buffer.data(), size - 1);
    LogCapture log;
    EXPECT_FALSE(set.encodeMatV4(&stream, false, false, k3D));
    EXPECT_TRUE(log.contains(plog::error, "does not fit"));
    EXPECT_EQ(std::string(buffer.data() + size - 1, 9), std::string(9, 'z'));
}

}  // namespace
}  // namespace kelpa
