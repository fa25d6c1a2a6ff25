#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/TeskData.h"

namespace kelpa {
namespace {

using T = TeskDataVariableType;
using Result = std::pair<int, std::vector<float>>;

// Grid point (r, c) of the test AOIs sits at reference world position
// origin + c * colStep + r * rowStep, in double.
struct Layout {
    double x0, y0;
    double colX, colY;  // from one column to the next
    double rowX, rowY;  // from one row to the next
    double at(int k, double c, double r) const { return k == 0 ? x0 + c * colX + r * rowX : y0 + c * colY + r * rowY; }
};

// A rectangular grid 2 wide and 3 high, turned by 0.3 rad.
const Layout kTurned{10, -5, 2 * std::cos(0.3), 2 * std::sin(0.3), -3 * std::sin(0.3), 3 * std::cos(0.3)};
const Layout kAxes{0, 0, 2, 0, 0, 3};

enum Var { kX, kY, kU, kV, kSigma, kF };

// Variables in the order of Var: "X", "Y" (GlobalCoordinate), "U", "V"
// (GlobalDisplacement), "sigma" (Correlation, all valid) and "F" = 3X - 2Y + 1.
// The displacement is the affine u(X, Y), v(X, Y), so the deformed grid is a
// lattice too and every field is affine in both states.
std::unique_ptr<TeskData> makeWorldAoi(int rows, int columns, const Layout& layout,
                                       const std::function<double(double, double)>& u,
                                       const std::function<double(double, double)>& v) {
    auto aoi = std::make_unique<TeskData>(columns, rows, 0, "world");
    float* X = aoi->allocateVariable(T::GlobalCoordinate, "X", "X [mm]");
    float* Y = aoi->allocateVariable(T::GlobalCoordinate, "Y", "Y [mm]");
    float* U = aoi->allocateVariable(T::GlobalDisplacement, "U", "U [mm]");
    float* V = aoi->allocateVariable(T::GlobalDisplacement, "V", "V [mm]");
    aoi->allocateVariable(T::Correlation, "sigma", "Sigma [mm]");
    float* F = aoi->allocateVariable(T::Strain, "F", "F");
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int p = r * columns + c;
            const double x = layout.at(0, c, r), y = layout.at(1, c, r);
            X[p] = float(x), Y[p] = float(y);
            U[p] = float(u(x, y)), V[p] = float(v(x, y));
            F[p] = float(3 * x - 2 * y + 1);
        }
    return aoi;
}

double shearU(double x, double y) { return 0.4 + 0.05 * x - 0.02 * y; }
double shearV(double x, double y) { return -0.3 + 0.03 * x + 0.04 * y; }
double noMotion(double, double) { return 0.0; }

std::unique_ptr<TeskData> turnedAoi(int rows, int columns) {
    return makeWorldAoi(rows, columns, kTurned, shearU, shearV);
}

void blank(TeskData& aoi, const std::vector<int>& points, float value = -1.0f) {
    for (int p : points) aoi.data(kSigma)[p] = value;
}

// The position of point (r, c) in a state, as the search computes it: float.
std::vector<float> statePosition(const TeskData& aoi, int p, bool deformed) {
    const float x = aoi.data(kX)[p], y = aoi.data(kY)[p];
    return deformed ? std::vector<float>{x + aoi.data(kU)[p], y + aoi.data(kV)[p]} : std::vector<float>{x, y};
}

float squaredDistance(const std::vector<float>& a, float px, float py) {
    return (a[0] - px) * (a[0] - px) + (a[1] - py) * (a[1] - py);
}

// Smallest squared distance from (px, py) to a valid interior point.
float nearestInterior(const TeskData& aoi, bool deformed, float px, float py) {
    float best = std::numeric_limits<float>::max();
    for (int r = 1; r + 1 < aoi.numRows(); ++r)
        for (int c = 1; c + 1 < aoi.numColumns(); ++c) {
            const int p = r * aoi.numColumns() + c;
            if (aoi.data(kSigma)[p] < 0) continue;
            best = std::min(best, squaredDistance(statePosition(aoi, p, deformed), px, py));
        }
    return best;
}

// Random positions strictly inside cells of a 12 x 15 grid, in both states:
// the affine fields come back, the tree reports the nearest valid interior
// point, the scan the valid corner of the holding cell nearest by reference
// coordinates, and both interpolate in the same cell.
TEST(GlobalPointSearch, AffineGridInBothStates) {
    const int rows = 12, columns = 15;
    const auto aoi = turnedAoi(rows, columns);
    blank(*aoi, {0, 17, 40, 41, 100, 150});  // corners, border and interior points
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> row(0, rows - 2), column(0, columns - 2);
    std::uniform_real_distribution<double> fraction(0.05, 0.95);
    for (bool deformed : {false, true}) {
        int treeHits = 0, scanHits = 0;
        for (int trial = 0; trial < 400; ++trial) {
            const int r = row(rng), c = column(rng);
            const double cx = c + fraction(rng), cy = r + fraction(rng);
            double x = kTurned.at(0, cx, cy), y = kTurned.at(1, cx, cy);
            if (deformed) {
                const double u = shearU(x, y), v = shearV(x, y);
                x += u, y += v;
            }
            SCOPED_TRACE(::testing::Message() << "deformed " << deformed << " cell " << r << "," << c);
            const Result tree = aoi->extractGlobalPoint({x, y}, deformed, true);
            const Result scan = aoi->extractGlobalPoint({x, y}, deformed, false);

            if (scan.first >= 0) {
                ++scanHits;
                const auto& v = scan.second;
                ASSERT_EQ(v.size(), 6u);
                const float px = deformed ? v[kX] + v[kU] : v[kX], py = deformed ? v[kY] + v[kV] : v[kY];
                EXPECT_NEAR(px, x, 1e-4);
                EXPECT_NEAR(py, y, 1e-4);
                EXPECT_NEAR(v[kF], 3 * v[kX] - 2 * v[kY] + 1, 1e-3);
                // The reported corner: nearest by reference coordinates, ties to the earlier one.
                int expected = -1;
                double best = std::numeric_limits<double>::max();
                for (int p : {r * columns + c, r * columns + c + 1, (r + 1) * columns + c, (r + 1) * columns + c + 1}) {
                    if (aoi->data(kSigma)[p] < 0) continue;
                    const double d = std::hypot(x - aoi->data(kX)[p], y - aoi->data(kY)[p]);
                    if (d < best) best = d, expected = p;
                }
                EXPECT_EQ(scan.first, expected);
            }
            if (tree.first >= 0) {
                ++treeHits;
                const int g = tree.first, gr = g / columns, gc = g % columns;
                EXPECT_TRUE(gr >= 1 && gr <= rows - 2 && gc >= 1 && gc <= columns - 2) << g;
                EXPECT_EQ(squaredDistance(statePosition(*aoi, g, deformed), float(x), float(y)),
                          nearestInterior(*aoi, deformed, float(x), float(y)));
                EXPECT_EQ(tree.second, scan.second);  // the same cell interpolated
            } else {
                EXPECT_TRUE(tree.second.empty());
            }
        }
        // Misses only where a blanked corner leaves a cell half empty, or the
        // nearest interior point is not a corner of the holding cell.
        EXPECT_GT(scanHits, 360);
        EXPECT_GT(treeHits, 340);
        EXPECT_LE(treeHits, scanHits);
    }
}

TEST(GlobalPointSearch, MissesAreMinusOneAndEmpty) {
    const auto full = turnedAoi(5, 6);
    const double inside[2] = {kTurned.at(0, 2.5, 2.5), kTurned.at(1, 2.5, 2.5)};
    struct Case {
        const char* name;
        std::function<void(TeskData&)> change;
        std::vector<double> position;
    };
    const Case cases[] = {
        {"outside the grid", [](TeskData&) {}, {kTurned.at(0, -1, 2), kTurned.at(1, -1, 2)}},
        {"far away", [](TeskData&) {}, {1e6, -1e6}},
        {"NaN position", [](TeskData&) {}, {std::nan(""), std::nan("")}},
        {"no U", [](TeskData& a) { a.deleteVariable(kU); }, {inside[0], inside[1]}},
        {"V of the wrong type", [](TeskData& a) { a.setVarAttributes(kV, "V", "V [mm]", T::Unknown); },
         {inside[0], inside[1]}},
        {"no blanking variable", [](TeskData& a) { a.deleteVariable(kSigma); }, {inside[0], inside[1]}},
        {"no variables", [](TeskData& a) { a.deleteVariables({0, 1, 2, 3, 4, 5}); }, {inside[0], inside[1]}},
        {"everything blanked", [](TeskData& a) { blank(a, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}); },
         {inside[0], inside[1]}},
    };
    for (const Case& c : cases) {
        TeskData aoi(*full);
        c.change(aoi);
        for (bool deformed : {false, true})
            for (bool useTree : {false, true}) {
                const Result r = aoi.extractGlobalPoint({c.position[0], c.position[1]}, deformed, useTree);
                EXPECT_EQ(r.first, -1) << c.name << " deformed " << deformed << " tree " << useTree;
                EXPECT_TRUE(r.second.empty()) << c.name;
            }
    }
}

// Axis-aligned grids: point (r, c) at (2c, 3r).
std::unique_ptr<TeskData> axesAoi(int rows, int columns) {
    return makeWorldAoi(rows, columns, kAxes, noMotion, noMotion);
}

TEST(GlobalPointSearch, ThinGridsAlwaysScan) {
    for (auto [rows, columns] : {std::pair{2, 6}, std::pair{6, 2}}) {
        const auto aoi = axesAoi(rows, columns);
        for (const Vector2& p : {Vector2{0.4, 0.5}, Vector2{1.7, 2.9}, Vector2{1.9, 0.2}}) {
            const Result scan = aoi->extractGlobalPoint(p, false, false);
            ASSERT_GE(scan.first, 0);
            EXPECT_EQ(aoi->extractGlobalPoint(p, false, true), scan);
        }
    }
}

// Corner cell (0, 0) of a 5 x 5 grid whose one interior corner (1, 1) is
// blanked: a position in its valid half lies in no cell around the nearest
// valid interior point, so the tree misses, while the scan finds it.
TEST(GlobalPointSearch, BlankedInteriorCornerOfCornerCell) {
    const auto aoi = axesAoi(5, 5);
    blank(*aoi, {6});
    const Vector2 p{0.5, 0.5};
    EXPECT_EQ(aoi->extractGlobalPoint(p, false, true).first, -1);
    const Result scan = aoi->extractGlobalPoint(p, false, false);
    EXPECT_EQ(scan.first, 0);
    EXPECT_NEAR(scan.second[kX], 0.5f, 1e-6);
    EXPECT_NEAR(scan.second[kY], 0.5f, 1e-6);
}

// With every interior point blanked there is no tree to search: a miss, not an
// exception. No empty tree is kept, so once points are valid again the tree
// search works.
TEST(GlobalPointSearch, NoValidInteriorPointIsAMiss) {
    const auto aoi = axesAoi(5, 5);
    const std::vector<int> interior = {6, 7, 8, 11, 12, 13, 16, 17, 18};
    blank(*aoi, interior);
    const Vector2 p{0.5, 0.5};
    for (bool deformed : {false, true}) {
        EXPECT_EQ(aoi->extractGlobalPoint(p, deformed, true), Result(-1, {}));
        EXPECT_EQ(aoi->extractGlobalPoint(p, deformed, true), Result(-1, {}));
        EXPECT_EQ(aoi->extractGlobalPoint(p, deformed, false).first, 0);  // the valid triangle of cell (0, 0)
    }
    // A NaN blanking value counts as valid for the tree, though not for the
    // cells: the nearest such point is (1, 1), and its up-left cell holds p.
    blank(*aoi, interior, std::nanf(""));
    EXPECT_EQ(aoi->extractGlobalPoint(p, false, true).first, 6);
    aoi->clearSearchTrees();
    blank(*aoi, interior, 0.0f);
    EXPECT_EQ(aoi->extractGlobalPoint(p, false, true).first, 6);
}

// At the centre of a cell all four corners are equally near: the scan reports
// the first valid one.
TEST(GlobalPointSearch, ScanTiesGoToTheEarlierCorner) {
    const auto aoi = axesAoi(5, 5);
    const Vector2 centre{3.0, 4.5};  // cell (1, 1): corners 6, 7, 11, 12
    EXPECT_EQ(aoi->extractGlobalPoint(centre, false, false).first, 6);
    blank(*aoi, {6});
    EXPECT_EQ(aoi->extractGlobalPoint(centre, false, false).first, 7);
}

// The deformed state searches X + U, Y + V, while the scan reports the corner
// nearest by reference coordinates.
TEST(GlobalPointSearch, DeformedStateUsesDisplacedPositions) {
    // Every point moves by (1.6, 0): the deformed grid is the reference grid shifted.
    const auto aoi = makeWorldAoi(5, 5, kAxes, [](double, double) { return 1.6; }, noMotion);
    const Vector2 p{4.0, 6.2};  // deformed (2, 2) is at (5.6, 6); reference (2, 2) at (4, 6)
    const Result tree = aoi->extractGlobalPoint(p, true, true);
    EXPECT_EQ(tree.first, 2 * 5 + 1);  // deformed (2, 1) at (3.6, 6) is nearest
    EXPECT_NEAR(tree.second[kX], 2.4f, 1e-5);
    const Result scan = aoi->extractGlobalPoint(p, true, false);
    EXPECT_EQ(scan.first, 2 * 5 + 2);  // reference (2, 2) at (4, 6) is nearest
    EXPECT_EQ(scan.second, tree.second);
    // In the reference state the same position lies at reference (2, 2).
    EXPECT_EQ(aoi->extractGlobalPoint(p, false, true).first, 2 * 5 + 2);
    EXPECT_NEAR(aoi->extractGlobalPoint(p, false, true).second[kX], 4.0f, 1e-5);
}

// A built tree is kept until clearSearchTrees, even when values change through
// data(); each state has its own.
TEST(GlobalPointSearch, TreesLiveUntilCleared) {
    const auto aoi = axesAoi(6, 6);
    const Vector2 p{5.1, 6.2};
    const Result before = aoi->extractGlobalPoint(p, false, true);
    ASSERT_EQ(before.first, 2 * 6 + 3);
    for (int q = 0; q < aoi->matrixSize(); ++q) aoi->data(kX)[q] += 2.0f;  // one column to the right
    // The kept tree still names the old nearest point, whose cells no longer hold p.
    EXPECT_EQ(aoi->extractGlobalPoint(p, false, true).first, -1);
    EXPECT_EQ(aoi->extractGlobalPoint(p, true, true).first, 2 * 6 + 2);     // built now, from the new values
    aoi->clearSearchTrees();
    EXPECT_EQ(aoi->extractGlobalPoint(p, false, true).first, 2 * 6 + 2);
}

// Every structural change drops the trees: a search afterwards answers as an
// AOI that never searched. A stale tree would report points of the old grid,
// past the new arrays when the grid shrank; each case runs in a child process
// so that such a read is a failed test, not a dead test run.
TEST(GlobalPointSearch, StructuralChangesDropTheTrees) {
    const auto small = turnedAoi(4, 5);
    const auto larger = turnedAoi(30, 30);
    struct Case {
        const char* name;
        std::function<void(TeskData&)> change;
    };
    auto searchBoth = [](TeskData& a) {
        for (bool deformed : {false, true}) a.extractGlobalPoint({30, 30}, deformed, true);
    };
    // Adds a second "X" (found by its description once the first is gone) with
    // other values, and builds the trees again, as adding dropped them.
    auto addSecondX = [&](TeskData& a) {
        float* alt = a.allocateVariable(T::GlobalCoordinate, "X2", "X");
        for (int p = 0; p < a.matrixSize(); ++p) alt[p] = 1.5f * a.data(kX)[p] + 4.0f;
        searchBoth(a);
    };
    const Case cases[] = {
        {"assignment", [&](TeskData& a) { a = *small; }},
        {"clear, then assignment", [&](TeskData& a) {
             a.clear();
             a = *small;
         }},
        {"decode", [&](TeskData& a) {
             std::vector<char> bytes(small->diskSize());
             ASSERT_TRUE(small->encode(bytes.data(), bytes.size()));
             ASSERT_GT(a.decode(bytes.data(), bytes.size()), 0);
         }},
        {"deleting a variable", [&](TeskData& a) {
             addSecondX(a);
             a.deleteVariable(kX);
         }},
        {"retyping a variable", [&](TeskData& a) {
             addSecondX(a);
             a.setVarAttributes(kX, "X", "X [mm]", T::Unknown);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                TeskData aoi(*larger);
                searchBoth(aoi);
                c.change(aoi);
                const TeskData fresh(aoi);
                bool same = true;
                for (double fx = -2; fx <= 60; fx += 0.7)
                    for (double fy = -8; fy <= 90; fy += 0.9)
                        for (bool deformed : {false, true})
                            same = same && aoi.extractGlobalPoint({fx, fy}, deformed, true) ==
                                               fresh.extractGlobalPoint({fx, fy}, deformed, true);
                std::exit(same ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

}  // namespace
}  // namespace kelpa
