/*
 * Tests how TeskDataSet answers queries over its AOIs: lookups by position, shared variables,
 * value ranges, triangulation, valid-index lists and compatibility. Each test builds AOIs with the
 * fixture helpers and hands them to addData as pointers released from a unique_ptr. Position
 * lookups go to the first AOI that holds the point. Set-wide answers come from the AOIs that have
 * the variables involved, or from the first AOI alone. A set with no AOIs answers every query with
 * null, false, empty or nullopt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "data/TeskDataSet.h"
#include "support/DataSetFixtures.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using T = TeskDataVariableType;
using test::addField;
using test::blank;
using test::makeImageGridAoi;
using Range = std::optional<std::pair<double, double>>;

// Used both as a value that range queries skip and as a blanking value that still counts as valid.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// A 3 x 5 image grid from x = x0 in steps of 2 (y = 0, 1, 2) with world
// coordinates and displacements and a field f = x + y + lift.
std::unique_ptr<TeskData> worldGrid(float x0, float lift) {
    auto aoi = makeImageGridAoi(3, 5, x0, 2);
    for (const char* name : {"X", "Y", "Z"})
        addField(*aoi, T::GlobalCoordinate, name, [](double x, double y) { return x * y; });
    for (const char* name : {"U", "V", "W"})
        addField(*aoi, T::GlobalDisplacement, name, [](double x, double) { return x; });
    // With lift 0, f at (7, 1.5) is 8.5; with lift 100, f at (12, 1.5) is 113.5.
    addField(*aoi, T::Unknown, "f", [lift](double x, double y) { return x + y + lift; });
    return aoi;
}

TEST(DataSetQueries, EmptySetAnswersNothing) {
    TeskDataSet set;
    float a = 7, b = 7, c = 7;
    std::vector<float> values;
    EXPECT_EQ(set.data(0.0f, 0.0f, CsDataSystemType::World3D), nullptr);
    EXPECT_FALSE(set.lookupXYZ(0, 0, a, b, c, CsDataSystemType::World3D));
    EXPECT_FALSE(set.lookupUVW(0, 0, a, b, c));
    EXPECT_FALSE(set.lookupVar(0, 0, 0, a));
    EXPECT_FALSE(set.lookupVar(0, 0, "f", a));
    EXPECT_FALSE(set.lookupVariables(0, 0, {"f"}, values));
    EXPECT_TRUE(set.variables().empty());
    EXPECT_TRUE(set.triangulation(1).empty());
    EXPECT_EQ(set.currentDataType(), CsDataSystemType::Image2D);
    EXPECT_FALSE(set.range("f").has_value());
    EXPECT_FALSE(set.sum_range("f", "f").has_value());
    std::vector<std::vector<int>> lists = {{1}};
    // A failed call must leave the caller's lists exactly as they were, with no entry added or
    // removed.
    EXPECT_FALSE(set.allValidIndexes(lists));
    EXPECT_EQ(lists, (std::vector<std::vector<int>>{{1}}));
    EXPECT_TRUE(set.isCompatible(TeskDataSet()));

    std::vector<std::string> descriptions = {"old"};
    EXPECT_TRUE(set.commonVariables(&descriptions, true).empty());
    EXPECT_EQ(descriptions, std::vector<std::string>{"old"});  // returns before touching it
    // Unlike the filtered call above, the unfiltered one clears the descriptions even though there
    // is no AOI.
    EXPECT_TRUE(set.commonVariables(&descriptions, false).empty());
    EXPECT_TRUE(descriptions.empty());
}

TEST(DataSetQueries, PositionLookupsTakeTheFirstAoiThatHoldsThePoint) {
    // AOI 0 covers x 0..8, AOI 1 x 6..14: the overlap answers from AOI 0.
    TeskDataSet set;
    // AOI 0 spans x 0..8 with f = x + y; AOI 1 spans x 6..14 with f = x + y + 100.
    set.addData(worldGrid(0, 0).release());
    auto second = worldGrid(6, 100);
    second->deleteVariable(second->varIndex("U"));  // shifts "f" down by one
    set.addData(second.release());
    // f is the last variable of AOI 0, so index f0 is one past the end of AOI 1's variables after
    // the deletion.
    const int f0 = set.data(0)->varIndex("f");

    // x = 7 lies in both AOIs, and AOI 0 answers; x = 15 lies in neither, so the result is null.
    EXPECT_EQ(set.data(7.0f, 1.0f, CsDataSystemType::World3D), set.data(0));
    EXPECT_EQ(set.data(12.0f, 1.0f, CsDataSystemType::World3D), set.data(1));
    EXPECT_EQ(set.data(15.0f, 1.0f, CsDataSystemType::World3D), nullptr);
    float value = 0, X, Y, Z;
    ASSERT_TRUE(set.lookupVar(7, 1.5f, "f", value));
    EXPECT_FLOAT_EQ(value, 8.5f);
    ASSERT_TRUE(set.lookupVar(12, 1.5f, "f", value));
    EXPECT_FLOAT_EQ(value, 113.5f);
    // The same index in AOI 1 is the variable after "f".
    ASSERT_TRUE(set.lookupVar(12, 1.5f, f0 - 1, value));
    EXPECT_FLOAT_EQ(value, 113.5f);
    EXPECT_FALSE(set.lookupVar(12, 1.5f, f0, value));
    ASSERT_TRUE(set.lookupXYZ(12, 2, X, Y, Z, CsDataSystemType::World3D));
    EXPECT_FLOAT_EQ(X, 24);
    std::vector<float> values;
    // "x" comes from the image grid, so at x = 13 it reads 13, and f = 13 + 0.5 + 100 = 113.5.
    ASSERT_TRUE(set.lookupVariables(13, 0.5f, {"f", "x"}, values));
    EXPECT_EQ(values, (std::vector<float>{113.5f, 13}));
    float U, V, W;
    EXPECT_TRUE(set.lookupUVW(7, 1, U, V, W));
    EXPECT_FALSE(set.lookupUVW(12, 1, U, V, W));  // AOI 1 has no "U"
}

TEST(DataSetQueries, CommonVariablesNarrowToTheFirstAoisOrder) {
    TeskDataSet set;
    // "Z" is missing from the second AOI and drops out; names keep the first AOI's order and
    // descriptions.
    set.addData(test::makeAoi(1, 1,
                              {{"x", "x first", T::PixelCoordinate},
                               {"y", "y first", T::PixelCoordinate},
                               {"Z", "", T::GlobalCoordinate}},
                              ""));
    set.addData(test::makeAoi(1, 1, {{"y", "y second", T::Unknown}, {"x", "x second", T::Unknown}}, ""));
    std::vector<std::string> descriptions;
    EXPECT_EQ(set.commonVariables(&descriptions, false), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"x first", "y first"}));
    // A null descriptions pointer is accepted.
    EXPECT_EQ(set.commonVariables(nullptr, true), (std::vector<std::string>{"x", "y"}));

    // An AOI of data type 0 in the middle counts only when asked to.
    TeskDataSet filtered;
    // The middle AOI is of data type 0 and holds only "b"; names are case-sensitive, so "b" never
    // matches "B".
    filtered.addData(test::makeAoi(1, 1, {{"a", "a first", T::Unknown}, {"B", "", T::Unknown}}, ""));
    const std::unique_ptr<TeskData> other(test::makeAoi(1, 1, {{"b", "", T::Unknown}}, ""));
    filtered.addData(test::withDataType(*other, 0).release());
    filtered.addData(test::makeAoi(1, 1, {{"B", "", T::Unknown}, {"a", "a third", T::Unknown}}, ""));
    // Passing true leaves the data-type-0 AOI out, so "a" and "B" are common to the other two.
    EXPECT_EQ(filtered.commonVariables(&descriptions, true), (std::vector<std::string>{"a", "B"}));
    // Descriptions come from the first AOI, even when it is empty there and a later AOI has one.
    EXPECT_EQ(descriptions, (std::vector<std::string>{"a first", ""}));
    EXPECT_TRUE(filtered.commonVariables(&descriptions, false).empty());  // "b" is not "B"
    EXPECT_TRUE(descriptions.empty());
}

// The coordinate system changes to World3D once an AOI with global coordinates joins, but
// variables() still lists only AOI 0's.
TEST(DataSetQueries, VariablesAndCoordinateSystemOfTheSet) {
    TeskDataSet set;
    set.addData(makeImageGridAoi(2, 2).release());
    EXPECT_EQ(set.currentDataType(), CsDataSystemType::Image2D);
    set.addData(worldGrid(0, 0).release());
    EXPECT_EQ(set.currentDataType(), CsDataSystemType::World3D);
    const auto variables = set.variables();
    ASSERT_EQ(variables.size(), 3u);  // those of AOI 0
    EXPECT_EQ(variables[2].name, "sigma");
    EXPECT_EQ(variables[2].type, T::Correlation);
}

// A set of one 1 x n AOI with the given correlation and values of "a" and "b".
TeskDataSet rangeSet(const std::vector<float>& sigma, const std::vector<float>& a, std::vector<float> b = {}) {
    // By default "b" is all zeros, so sum_range("a", "b") equals range("a").
    if (b.empty()) b.assign(a.size(), 0.0f);
    // a.size() columns by one row; sigma and b must be no longer than a, because std::copy writes
    // them into storage of that size.
    auto aoi = std::make_unique<TeskData>(int(a.size()), 1, 0, "");
    std::copy(sigma.begin(), sigma.end(), aoi->allocateVariable(T::Correlation, "sigma", ""));
    std::copy(a.begin(), a.end(), aoi->allocateVariable(T::Unknown, "a", "A [mm]"));
    std::copy(b.begin(), b.end(), aoi->allocateVariable(T::Unknown, "b", ""));
    TeskDataSet set;
    set.addData(aoi.release());
    return set;
}

// A point counts when its sigma is not negative, and NaN sigma counts too; NaN values are skipped,
// and values beyond 1e32 in magnitude stay in.
TEST(DataSetQueries, RangeOverValidPoints) {
    const std::pair<double, double> p15{1, 5};
    struct Case {
        const char* what;
        std::vector<float> sigma, a;
        Range expected;
    } cases[] = {
        {"plain", {0, 0, 0, 0}, {1, 5, 2, 3}, p15},
        {"NaN value skipped, extremes kept", {0, 0, 0, 0}, {1, 5, kNan, 3}, p15},
        {"NaN value first", {0, 0, 0}, {kNan, 5, 1}, p15},
        {"blanked point skipped", {0, -1, 0, 0}, {1, 9, 5, 3}, std::pair{1.0, 5.0}},
        {"NaN correlation is valid", {0, kNan, 0}, {1, 9, 5}, std::pair{1.0, 9.0}},
        {"above 1e32", {0, 0}, {2e32f, 3e32f}, std::pair{double(2e32f), double(3e32f)}},
        {"below -1e32", {0, 0}, {-2e32f, -3e32f}, std::pair{double(-3e32f), double(-2e32f)}},
        {"all NaN", {0, 0}, {kNan, kNan}, std::nullopt},
        {"all blanked", {-1, -0.5f}, {1, 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangeSet(c.sigma, c.a).range("a"), c.expected) << c.what;
        // The variable is also found by its description.
        EXPECT_EQ(rangeSet(c.sigma, c.a).range("A [mm]"), c.expected) << c.what << " (by description)";
    }
    EXPECT_FALSE(rangeSet({0}, {1}).range("missing").has_value());
}

TEST(DataSetQueries, RangesSpanTheAoisThatHaveTheVariables) {
    TeskDataSet set = rangeSet({0, 0}, {1, 2}, {10, 20});
    // An AOI without a correlation variable contributes nothing, even though it has "a".
    set.addData(test::makeAoi(1, 3, {{"a", "", T::Unknown}}, ""));  // no correlation: left out
    auto far = std::make_unique<TeskData>(2, 1, 0, "");
    far->allocateVariable(T::Correlation, "sigma", "");
    // far widens range("a") to -7, but sum_range needs both variables, so it still gives 1 + 10 =
    // 11 to 2 + 20 = 22.
    std::fill_n(far->allocateVariable(T::Unknown, "a", ""), 2, -7.0f);  // no "b": only in range
    set.addData(far.release());
    // An empty 0 x 0 AOI changes neither range.
    set.addData(new TeskData(0, 0, 0, ""));
    EXPECT_EQ(set.range("a"), (Range{{-7.0, 2.0}}));
    EXPECT_EQ(set.sum_range("a", "b"), (Range{{11.0, 22.0}}));
    // The sum is formed in single precision: 1e8 + 1 is 1e8.
    EXPECT_EQ(rangeSet({0}, {1e8f}, {1}).sum_range("a", "b"), (Range{{1e8, 1e8}}));
    // The point whose "a" is NaN is dropped from the sum, leaving only 1 + 1 = 2.
    EXPECT_EQ(rangeSet({0, 0}, {1, kNan}, {1, 1}).sum_range("a", "b"), (Range{{2.0, 2.0}}));
    TeskDataSet noCorrelation;
    noCorrelation.addData(test::makeAoi(1, 3, {{"a", "", T::Unknown}}, ""));
    EXPECT_FALSE(noCorrelation.range("a").has_value());
}

// Index offsets add up whole grids: the blind grid adds 100 even though it gives no triangles.
TEST(DataSetQueries, TriangulationOffsetsByWholeGrids) {
    TeskDataSet set;
    auto blind = makeImageGridAoi(10, 10);  // no triangles, but its 100 points count
    std::vector<int> all(100);
    for (int p = 0; p < 100; ++p) all[size_t(p)] = p;
    blank(*blind, all);
    set.addData(blind.release());
    set.addData(makeImageGridAoi(5, 5).release());
    // With step 2 the 5 x 5 grid uses points 0, 2, 10 and 12, shifted by 100, split into triangles
    // (0, 2, 10) and (2, 12, 10).
    EXPECT_EQ(set.triangulation(2), (std::vector<int>{100, 102, 110, 102, 112, 110}));
    // With step 1 there are 4 x 4 cells with two triangles each, giving 32 triangles of three
    // indexes.
    EXPECT_EQ(set.triangulation(1).size(), 3u * 32u);
    EXPECT_TRUE(set.triangulation(0).empty());
    EXPECT_TRUE(set.triangulation(-2).empty());
}

TEST(DataSetQueries, PointCountsAndOffsetsBeyondTheIntRange) {
    // Grids without variables hold no values, so these cost no memory.
    const int side = 46340;  // side * side is just below 2^31
    const int64_t big = int64_t(side) * side;
    TeskDataSet set;
    set.addData(new TeskData(side, side, 0, "big"));
    set.addData(makeImageGridAoi(2, 2).release());
    EXPECT_EQ(set.triangulation(1), (std::vector<int>{int(big), int(big + 1), int(big + 2), int(big + 1),
                                                      int(big + 3), int(big + 2)}));
    TeskDataSet beyond;
    beyond.addData(new TeskData(side, side, 0, "big"));
    beyond.addData(new TeskData(side, side, 0, "big"));
    beyond.addData(makeImageGridAoi(2, 2).release());
    // The point count is 64-bit: 2 * big + 4 exceeds INT_MAX.
    EXPECT_EQ(beyond.sumNumDataPoints(), 2 * big + 4);
    // The last grid's indexes would start at 2 * big, past the int range, so no triangles come
    // back.
    EXPECT_TRUE(beyond.triangulation(1).empty());  // no wrapped, negative indexes
}

TEST(DataSetQueries, ValidIndexesPerAoi) {
    TeskDataSet set;
    auto first = makeImageGridAoi(2, 2);
    blank(*first, {1});
    // A NaN sigma keeps point 2 in the list, while the -1 at point 1 removes it.
    blank(*first, {2}, kNan);  // valid here
    set.addData(first.release());
    set.addData(makeImageGridAoi(1, 3).release());  // same variables, other grid
    test::LogCapture log;
    std::vector<std::vector<int>> lists;
    ASSERT_TRUE(set.allValidIndexes(lists));
    ASSERT_TRUE(set.allValidIndexes(lists));  // appends again
    EXPECT_EQ(lists, (std::vector<std::vector<int>>{{0, 2, 3}, {0, 1, 2}, {0, 2, 3}, {0, 1, 2}}));
    EXPECT_TRUE(log.records().empty());

    // Changing only the description of AOI 1's sigma makes the AOIs incompatible, so only AOI 0's
    // list is appended and an error is logged.
    set.data(1)->setVarAttributes(2, "sigma", "other", T::Correlation);
    lists.clear();
    ASSERT_TRUE(set.allValidIndexes(lists));
    EXPECT_EQ(lists, (std::vector<std::vector<int>>{{0, 2, 3}}));
    EXPECT_TRUE(log.contains(plog::error, "Incompatible aois, limiting to first."));
}

TEST(DataSetQueries, CompatibilityComparesGridsAndVariables) {
    auto makeSet = [](int rows, std::function<void(TeskData&)> change) {
        TeskDataSet set;
        set.addData(makeImageGridAoi(2, 2).release());
        auto aoi = makeImageGridAoi(rows, 3);
        change(*aoi);
        set.addData(aoi.release());
        return set;
    };
    auto same = [](TeskData&) {};
    const TeskDataSet base = makeSet(2, same);
    // Values differ, but grids and variables match, so the sets are still compatible.
    EXPECT_TRUE(base.isCompatible(makeSet(2, [](TeskData& a) { a.data(0)[0] = 99; })));  // values ignored
    // AOI 1 has 3 rows instead of 2, so the grids differ.
    EXPECT_FALSE(base.isCompatible(makeSet(3, same)));
    EXPECT_FALSE(base.isCompatible(makeSet(2, [](TeskData& a) { a.addVariable(T::Unknown, "f", ""); })));
    EXPECT_FALSE(
        base.isCompatible(makeSet(2, [](TeskData& a) { a.setVarAttributes(2, "sigma", "Sigma", T::Strain); })));
    EXPECT_FALSE(base.isCompatible(
        makeSet(2, [](TeskData& a) { a.setVarAttributes(0, "x", "X [px]", T::PixelCoordinate); })));
    TeskDataSet shorter;
    shorter.addData(makeImageGridAoi(2, 2).release());
    // A set with fewer AOIs is never compatible.
    EXPECT_FALSE(base.isCompatible(shorter));
}

}  // namespace
}  // namespace kelpa
