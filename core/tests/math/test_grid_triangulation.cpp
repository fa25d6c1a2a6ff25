/*
 * Checks the triangles GridTriangulation reports around each grid vertex, based on a blanking
 * array where negative and NaN entries mark unusable points. Each vertex uses triangles fanned
 * between its row and column neighbours, and any triangle touching an unusable or out-of-grid
 * point is dropped. _getVertexInfo returns a record of the vertex and its triangles. The tests
 * compare those records with expected lists and check when a record is reused rather than
 * recomputed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "math/GridTriangulation.h"

namespace kelpa {
namespace {

using Triangle = std::vector<std::pair<int, int>>;

std::vector<Triangle> trianglesOf(const GridTriangulation& grid, Index2 vertex) {
    // The record must describe the vertex asked for.
    const GridTriangulation::VertexInfo* info = grid._getVertexInfo(vertex);
    EXPECT_EQ(info->vertex.row, vertex.row);
    EXPECT_EQ(info->vertex.column, vertex.column);
    std::vector<Triangle> result;
    for (int t = 0; t < info->count; ++t) {
        Triangle triangle;
        for (const Index2& corner : info->triangles[t]) triangle.emplace_back(corner.row, corner.column);
        result.push_back(triangle);
    }
    return result;
}

struct VertexCase {
    Index2 vertex;
    std::vector<Triangle> triangles;
};

void expectVertices(const GridTriangulation& grid, const std::vector<VertexCase>& cases,
                    const std::string& context) {
    for (const VertexCase& c : cases)
        EXPECT_EQ(trianglesOf(grid, c.vertex), c.triangles)
            << context << ", vertex (" << c.vertex.row << ", " << c.vertex.column << ")";
}

// A rows x columns grid whose coordinates are unused here.
struct GridFixture {
    // The members are declared in the order they must be built, so grid is constructed last. It
    // takes this->blanking, because the parameter of the same name has already been moved from.
    // All six coordinate pointers share one zero array.
    GridFixture(int rows, int columns, std::vector<float> blanking)
        : blanking(std::move(blanking)), zeros(size_t(rows) * columns, 0.0f),
          grid(rows, columns, this->blanking.data(), zeros.data(), zeros.data(), zeros.data(),
               zeros.data(), zeros.data(), zeros.data()) {}
    std::vector<float> blanking;
    std::vector<float> zeros;
    GridTriangulation grid;
};

TEST(GridTriangulation, FullGridVertices) {
    GridFixture f(3, 3, std::vector<float>(9, 0.5f));
    // An interior vertex gets four triangles, one for each pair of adjacent neighbours in turn:
    // up, right, down, left. Corners get one, edges two, and vertices outside the grid none.
    expectVertices(f.grid,
                   {
                       {{1, 1}, {{{1, 1}, {0, 1}, {1, 2}}, {{1, 1}, {1, 2}, {2, 1}},
                                 {{1, 1}, {2, 1}, {1, 0}}, {{1, 1}, {1, 0}, {0, 1}}}},
                       {{0, 0}, {{{0, 0}, {0, 1}, {1, 0}}}},
                       {{2, 2}, {{{2, 2}, {2, 1}, {1, 2}}}},  // left, then up
                       {{0, 1}, {{{0, 1}, {0, 2}, {1, 1}}, {{0, 1}, {1, 1}, {0, 0}}}},
                       {{1, 0}, {{{1, 0}, {0, 0}, {1, 1}}, {{1, 0}, {1, 1}, {2, 0}}}},
                       {{-1, 0}, {}},
                       {{0, 3}, {}},
                       {{3, 0}, {}},
                   },
                   "3 x 3 valid");
}

TEST(GridTriangulation, BlankedPointsAndNeighbours) {
    // Blanking values: (1, 2) negative, (2, 0) NaN; zero is valid.
    GridFixture f(3, 3, {0, 1, 2, 3, 4, -1, NAN, 7, 8});
    expectVertices(f.grid,
                   {
                       {{1, 1}, {{{1, 1}, {2, 1}, {1, 0}}, {{1, 1}, {1, 0}, {0, 1}}}},
                       {{1, 2}, {}},
                       {{2, 0}, {}},
                       {{2, 1}, {{{2, 1}, {1, 1}, {2, 2}}}},
                       {{0, 2}, {}},  // its only neighbours are (0, 1) and the blanked (1, 2)
                       {{0, 0}, {{{0, 0}, {0, 1}, {1, 0}}}},
                   },
                   "blanked");

    GridFixture line(1, 4, {1, 1, 1, 1});
    // One row has no neighbour above or below, so no triangle can form.
    expectVertices(line.grid, {{{0, 1}, {}}}, "single row");
}

TEST(GridTriangulation, SameVertexReusesTheRecord) {
    GridFixture f(3, 3, std::vector<float>(9, 1.0f));
    const auto* first = f.grid._getVertexInfo({1, 1});
    ASSERT_EQ(first->count, 4);
    f.blanking[1] = -1.0f;  // would remove two triangles if recomputed
    const auto* again = f.grid._getVertexInfo({1, 1});
    // Asking for the same vertex again returns the same record, so the blanking change goes
    // unseen.
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->count, 4);
    f.grid._getVertexInfo({0, 0});
    // After another vertex was asked for, (1, 1) is recomputed and loses the two triangles through
    // (0, 1).
    EXPECT_EQ(f.grid._getVertexInfo({1, 1})->count, 2);
}

TEST(GridTriangulation, WithoutBlankingNothingIsUsable) {
    std::vector<float> zeros(4, 0.0f);
    const GridTriangulation grid(2, 2, nullptr, zeros.data(), zeros.data(), zeros.data(),
                                 zeros.data(), zeros.data(), zeros.data());
    // With no blanking array, no triangle is reported.
    EXPECT_EQ(grid._getVertexInfo({0, 0})->count, 0);
}

}  // namespace
}  // namespace kelpa
