/*
 * Tests exporting a data set's AOIs as ASCII STL text. worldAoi builds a grid with known world
 * coordinates and displacements, minus any variables a test wants left out. exported writes the
 * set through exportSTL into a scratch directory and reads the file back whatever the result.
 * vertices pulls the vertex triples out of that text so they can be counted and compared. The
 * tests check the exact facet layout and number format, the deformed surface, which AOIs are
 * passed over, and that a failed export keeps an existing file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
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

// An image grid AOI with X = column, Y = 2 row, Z = 0, U = 0.5, V = 0.25, W = 1,
// less the variables named in `omit`.
std::unique_ptr<TeskData> worldAoi(int rows, int columns, const std::vector<std::string>& omit = {}) {
    // omit lets a test drop one coordinate or displacement and see how the exporter handles an
    // incomplete set.
    auto aoi = makeImageGridAoi(rows, columns);
    const auto add = [&](T type, const std::string& name, auto f) {
        if (std::find(omit.begin(), omit.end(), name) == omit.end()) addField(*aoi, type, name, f);
    };
    // Each lambda gets a point's column x and row y. So before a test edits them, the corners of a
    // 2 x 2 grid are (0, 0), (1, 0), (0, 2) and (1, 2).
    add(T::GlobalCoordinate, "X", [](float x, float) { return x; });
    add(T::GlobalCoordinate, "Y", [](float, float y) { return 2 * y; });
    add(T::GlobalCoordinate, "Z", [](float, float) { return 0; });
    add(T::GlobalDisplacement, "U", [](float, float) { return 0.5; });
    add(T::GlobalDisplacement, "V", [](float, float) { return 0.25; });
    add(T::GlobalDisplacement, "W", [](float, float) { return 1; });
    return aoi;
}

// ok holds exportSTL's result. text is read even after a failure, so a test can check what a
// failed export left in the file.
struct Stl {
    bool ok = false;
    std::string text;
};

Stl exported(const TeskDataSet& set, bool deformed, bool firstAoiOnly) {
    // The scratch directory lasts only for this call, so the file must be read before returning.
    const ScratchDir dir;
    const std::string path = dir.file("shape.stl");
    Stl out;
    out.ok = set.exportSTL(path, deformed, firstAoiOnly);
    out.text = readFile(path);
    return out;
}

// The vertex lines of an STL text, as three numbers each.
std::vector<std::vector<double>> vertices(const std::string& text) {
    std::vector<std::vector<double>> out;
    std::istringstream in(text);
    // Only the literal word vertex starts a triple, so facet normals and the solid lines are
    // skipped.
    for (std::string word; in >> word;) {
        if (word != "vertex") continue;
        std::vector<double> v(3);
        in >> v[0] >> v[1] >> v[2];
        out.push_back(v);
    }
    return out;
}

TEST(StlExport, FacetsWithShortestRoundTripNumbers) {
    auto aoi = worldAoi(2, 2);
    float* X = aoi->data(size_t(aoi->varIndex("X")));
    float* Y = aoi->data(size_t(aoi->varIndex("Y")));
    // 1.1f is printed as 1.100000023841858. That is the shortest text that reads back to the
    // double the float holds, not the decimal 1.1 that was typed.
    X[1] = 1.1f;
    Y[2] = 6.103515625e-05f;  // 2^-14
    Y[3] = -1e10f;
    TeskDataSet set;
    set.addData(aoi.release());
    const Stl stl = exported(set, false, false);
    EXPECT_TRUE(stl.ok);
    // The one cell of a 2 x 2 grid gives two facets, over points 0, 1, 2 and then 1, 3, 2. Every
    // normal is written as 0 0 0.
    EXPECT_EQ(stl.text,
              "solid shape.stl\n"
              " facet normal 0 0 0\n  outer loop\n"
              "   vertex 0 0 0\n   vertex 1.100000023841858 0 0\n   vertex 0 6.103515625e-05 0\n"
              "  endloop\n endfacet\n"
              " facet normal 0 0 0\n  outer loop\n"
              "   vertex 1.100000023841858 0 0\n   vertex 1 -1e+10 0\n   vertex 0 6.103515625e-05 0\n"
              "  endloop\n endfacet\n"
              "endsolid shape.stl\n");
}

TEST(StlExport, DeformedVerticesAddTheDisplacements) {
    TeskDataSet set;
    set.addData(worldAoi(3, 3).release());
    const Stl stl = exported(set, true, false);
    EXPECT_TRUE(stl.ok);
    const auto v = vertices(stl.text);
    // A 3 x 3 grid has four cells of two facets each, with three vertices per facet.
    ASSERT_EQ(v.size(), 8u * 3u);
    // Deformed vertices add U, V, W = 0.5, 0.25, 1 to X, Y, Z. So point 3, at column 0 and row 1
    // with Y = 2, goes from (0, 2, 0) to (0.5, 2.25, 1).
    EXPECT_EQ(v[0], (std::vector<double>{0.5, 0.25, 1}));  // point 0
    EXPECT_EQ(v[1], (std::vector<double>{1.5, 0.25, 1}));  // point 1
    EXPECT_EQ(v[2], (std::vector<double>{0.5, 2.25, 1}));  // point 3

    // Without W there is no deformed surface.
    TeskDataSet noW;
    noW.addData(worldAoi(3, 3, {"W"}).release());
    // Only the deformed export needs W. The undeformed export of the same AOI still succeeds.
    EXPECT_FALSE(exported(noW, true, false).ok);
    EXPECT_TRUE(exported(noW, false, false).ok);
}

TEST(StlExport, AoisWithoutWorldCoordinatesArePassedOver) {
    TeskDataSet set;
    // This AOI lacks Z and is skipped, so with firstAoiOnly the 2 x 2 AOI, with its one cell and
    // two facets, is the one exported.
    set.addData(worldAoi(3, 3, {"Z"}).release());
    set.addData(worldAoi(2, 2).release());
    set.addData(worldAoi(3, 2).release());
    // The first AOI that can be exported counts as the first.
    EXPECT_EQ(vertices(exported(set, false, true).text).size(), 2u * 3u);
    // Two facets come from the 2 x 2 AOI and four from the 3 x 2 AOI's two cells. The AOI without
    // Z adds none.
    EXPECT_EQ(vertices(exported(set, false, false).text).size(), (2u + 4u) * 3u);

    // Nothing to triangulate: no correlation variable, or no valid cell.
    TeskDataSet none;
    auto noCorrelation = worldAoi(3, 3);
    // Deleting sigma, the fixture grid's correlation variable, leaves nothing to decide which
    // points are valid.
    noCorrelation->deleteVariable(noCorrelation->varIndex("sigma"));
    none.addData(noCorrelation.release());
    auto blanked = worldAoi(2, 2);
    // Blanking points 0 and 3 leaves the single cell of this grid without a valid facet.
    blank(*blanked, {0, 3});
    none.addData(blanked.release());
    const Stl stl = exported(none, false, false);
    EXPECT_FALSE(stl.ok);
    // The file still gets its solid and endsolid lines even though the export reports failure.
    EXPECT_EQ(stl.text, "solid shape.stl\nendsolid shape.stl\n");
}

TEST(StlExport, FailedExportsLeaveTheOldFile) {
    const ScratchDir dir;
    TeskDataSet set;
    set.addData(worldAoi(30, 30).release());
    // A path inside a directory that does not exist fails at once.
    EXPECT_FALSE(set.exportSTL(dir.file("missing/shape.stl"), false, false));
    const std::string path = dir.file("shape.stl");
    writeFile(path, "old");
    {
        // The write limit of 10000 bytes holds only in this scope. The 30 x 30 grid's text is
        // larger, so the write fails partway, and the checks below show the old contents survive
        // with no stray file beside them.
        const FileSizeLimit limit(10000);
        EXPECT_FALSE(set.exportSTL(path, false, false));
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(dir.entries(), 1u);

    // Through exportAs, which ignores the text options.
    int progress = -3;
    EXPECT_TRUE(set.exportAs(path, TeskDataSet::Format::STL, progress, CsDataSystemType::Image2D, "", true, false,
                             false));
    EXPECT_EQ(progress, -3);
    // A 30 x 30 grid has 29 x 29 cells, with two facets per cell and three vertices per facet.
    EXPECT_EQ(vertices(readFile(path)).size(), 29u * 29u * 2u * 3u);
}

}  // namespace
}  // namespace kelpa
