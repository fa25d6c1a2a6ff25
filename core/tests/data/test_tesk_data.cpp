/*
 * Tests TeskData, a single AOI: a grid of points with named, typed variables holding one float per
 * point. The tests cover sizing limits, unique naming, lookup and deletion by index, and
 * statistics that skip points whose correlation marks them invalid. They also cover the choice of
 * coordinate variables, deep copying, the single memory block that holds variables created
 * together, and the canonical reordering done by shuffle. aoiWith puts the correlation first and
 * one strain second, so variable 1 is the value variable in the statistics tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/TeskData.h"
#include "support/DataSetFixtures.h"

namespace kelpa {
namespace {

using T = TeskDataVariableType;
using test::variableNames;

// A 1 x count AOI with a correlation variable and one value variable.
TeskData aoiWith(const std::vector<float>& correlation, const std::vector<float>& values) {
    // The arguments are columns, rows, variable count and title, as the sized test shows, so this
    // grid is values.size() columns by one row. correlation must be no longer than values.
    TeskData aoi(int(values.size()), 1, 0, "t");
    const int c = aoi.addVariable(T::Correlation, "sigma", "");
    const int v = aoi.addVariable(T::Strain, "exx", "");
    std::copy(correlation.begin(), correlation.end(), aoi.data(c));
    std::copy(values.begin(), values.end(), aoi.data(v));
    return aoi;
}

TEST(TeskData, SizedConstructionAndClear) {
    TeskData aoi(3, 2, 2, "title");
    EXPECT_EQ(aoi.numRows(), 2);
    EXPECT_EQ(aoi.numColumns(), 3);
    EXPECT_EQ(aoi.matrixSize(), 6);
    EXPECT_EQ(aoi.numVariables(), 2);
    EXPECT_EQ(aoi.title(), "title");
    EXPECT_EQ(aoi.dataType(), 2);
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(aoi.varName(n), "");
        EXPECT_EQ(aoi.varType(n), T::Unknown);
        for (int p = 0; p < 6; ++p) EXPECT_EQ(aoi.data(n)[p], 0.0f);
    }
    aoi.clear();
    EXPECT_EQ(aoi.numVariables(), 0);
    EXPECT_EQ(aoi.matrixSize(), 0);
    EXPECT_EQ(aoi.title(), "");
    // clear drops the variables, points and title but keeps the data type.
    EXPECT_EQ(aoi.dataType(), 2);

    // Negative sizes and a 2^16 x 2^16 grid of 2^32 points are both rejected with
    // std::length_error.
    EXPECT_THROW(TeskData(-1, 2, 0, ""), std::length_error);
    EXPECT_THROW(TeskData(1 << 16, 1 << 16, 0, ""), std::length_error);
}

TEST(TeskData, OutOfRangeIndexesGiveNeutralResults) {
    TeskData aoi(2, 2, 1, "");
    for (int n : {-1, 1}) {
        EXPECT_EQ(aoi.varName(n), "");
        EXPECT_EQ(aoi.varDescription(n), "");
        EXPECT_EQ(aoi.varType(n), T::Unknown);
        EXPECT_EQ(aoi.varTypeInt(n), 6);
        EXPECT_FALSE(aoi.setVarAttributes(n, "a", "b", T::Strain));
    }
    EXPECT_EQ(aoi.data(1), nullptr);
    // Out-of-range deletions do nothing, so the single variable stays.
    aoi.deleteVariable(-1);
    aoi.deleteVariable(1);
    EXPECT_EQ(aoi.numVariables(), 1);
}

TEST(TeskData, AddedNamesAndDescriptionsAreMadeUniqueIndependently) {
    TeskData aoi(2, 1, 0, "");
    EXPECT_EQ(aoi.addVariable(T::Strain, "x", "d"), 0);
    EXPECT_EQ(aoi.addVariable(T::Strain, "x", "d"), 1);
    EXPECT_EQ(aoi.addVariable(T::Strain, "x", "e"), 2);
    // The plain-int form of the type is accepted too; 5 comes back as Correlation on variable 3.
    EXPECT_EQ(aoi.addVariable(5, "", ""), 3);
    EXPECT_EQ(aoi.addVariable(5, "", ""), 4);
    // Names clash even when empty, so the second empty name becomes _1. Descriptions are made
    // unique on their own, with " (1)", which is why "e" on variable 2 stays as given.
    EXPECT_EQ(variableNames(aoi), (std::vector<std::string>{"x", "x_1", "x_2", "", "_1"}));
    EXPECT_EQ(aoi.varDescription(1), "d (1)");
    EXPECT_EQ(aoi.varDescription(2), "e");
    EXPECT_EQ(aoi.varType(3), T::Correlation);
    // The suffix goes on the given name, never on an earlier candidate.
    aoi.setVarAttributes(0, "x_1_1", "", T::Strain);
    aoi.addVariable(T::Strain, "x_1", "");
    EXPECT_EQ(aoi.varName(5), "x_1_2");
}

TEST(TeskData, VariableOnEmptyGridHasNoValues) {
    TeskData aoi;
    EXPECT_EQ(aoi.addVariable(T::Strain, "a", ""), 0);
    // A default TeskData has no points. The variable is still counted, but its values pointer is
    // null and allocateVariable returns null.
    EXPECT_EQ(aoi.data(0), nullptr);
    EXPECT_EQ(aoi.allocateVariable(T::Strain, "b", ""), nullptr);
    EXPECT_EQ(aoi.numVariables(), 2);
}

TEST(TeskData, DeleteVariablesUsesNumberingBeforeTheCall) {
    TeskData aoi(1, 1, 0, "");
    for (const char* n : {"v0", "v1", "v2", "v3", "v4", "v5", "v6"}) aoi.addVariable(T::Strain, n, "");
    aoi.deleteVariables({-1, 9});
    EXPECT_EQ(aoi.numVariables(), 7);
    // Indexes refer to the numbering before the call, so v1, v3 and v5 go whatever order they are
    // listed in.
    aoi.deleteVariables({5, 1, 3});
    EXPECT_EQ(variableNames(aoi), (std::vector<std::string>{"v0", "v2", "v4", "v6"}));
    // A repeated index deletes only once, so only v2 goes.
    aoi.deleteVariables({1, 1});
    EXPECT_EQ(variableNames(aoi), (std::vector<std::string>{"v0", "v4", "v6"}));
}

TEST(TeskData, FindVariableForms) {
    TeskData aoi(1, 1, 0, "");
    aoi.addVariable(T::GlobalCoordinate, "X", "x_c");
    aoi.addVariable(T::GlobalCoordinate, "x_c", "X");
    float* values = nullptr;
    EXPECT_EQ(aoi.findVariable("x_c"), 1);  // by name only
    // The pointer form matches a name or a description and takes the lowest index. Variable 0
    // matches through its description x_c.
    EXPECT_TRUE(aoi.findVariable("x_c", values));  // name or description: variable 0 first
    EXPECT_EQ(values, aoi.data(0));
    // The typed form needs both the type and the name to match.
    EXPECT_EQ(aoi.findVariable(T::GlobalCoordinate, "X"), 0);
    EXPECT_EQ(aoi.findVariable(T::Strain, "X"), -1);
    // This cast only gives a distinct pointer to check that a miss leaves the output untouched; it
    // is never dereferenced.
    float* untouched = reinterpret_cast<float*>(&aoi);
    EXPECT_FALSE(aoi.findVariable("nothing", untouched));
    EXPECT_EQ(untouched, reinterpret_cast<float*>(&aoi));
    EXPECT_FALSE(aoi.findBlankingVariable(values));
    aoi.addVariable(T::Correlation, "s1", "");
    aoi.addVariable(T::Correlation, "s2", "");
    // Of two correlation variables, the first, at index 2, is the one used for blanking.
    EXPECT_TRUE(aoi.findBlankingVariable(values));
    EXPECT_EQ(values, aoi.data(2));
}

TEST(TeskData, StatisticsSkipInvalidPoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float min = 0, max = 0, value = 0;

    // All points invalid.
    TeskData none = aoiWith({-1, -1}, {1, 2});
    EXPECT_FALSE(none.calculateRange(1, min, max));
    // When nothing is valid, min and max keep their extreme starting values. findMaxIndex returns
    // -1 with -1e32 as its value.
    EXPECT_EQ(min, std::numeric_limits<float>::max());
    EXPECT_EQ(max, -std::numeric_limits<float>::max());
    EXPECT_EQ(none.findMaxIndex(1, value), -1);
    EXPECT_EQ(value, -1e32f);
    std::vector<double> out;
    // With no valid point, the copy still succeeds and adds nothing. It fails only when the
    // blanking variable or the values are missing, as the cases below show.
    EXPECT_TRUE(none.copyValidDataInto(out, 1, -1));
    EXPECT_TRUE(out.empty());

    // NaN correlation: valid for range and copy, invalid for min/max search.
    TeskData mixed = aoiWith({nan, 0.5f, -1, 0.1f, 0.2f}, {100, 3, 50, 7, 7});
    EXPECT_TRUE(mixed.calculateRange(1, min, max));
    EXPECT_EQ(min, 3.0f);
    EXPECT_EQ(max, 100.0f);
    EXPECT_EQ(mixed.findMaxIndex(1, value), 3);  // the lower of two equal maxima
    EXPECT_EQ(value, 7.0f);
    EXPECT_EQ(mixed.findMinIndex(1, value), 1);
    EXPECT_EQ(value, 3.0f);
    out = {42.0};
    // Values are appended after the 42 already there. The last argument names the variable added
    // to each value, here the correlation, so point 1 gives 3 + 0.5 and point 0 gives NaN.
    EXPECT_TRUE(mixed.copyValidDataInto(out, 1, 0));  // sums with the correlation
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], 42.0);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(out[2], double(3.0f + 0.5f));

    // No blanking variable.
    TeskData plain(2, 1, 1, "");
    EXPECT_FALSE(plain.calculateRange(0, min, max));
    EXPECT_EQ(plain.findMaxIndex(0, value), -1);
    EXPECT_FALSE(plain.copyValidDataInto(out, 0, -1));

    // A grid without points: its variables hold no values.
    TeskData empty;
    empty.addVariable(T::Correlation, "sigma", "");
    empty.addVariable(T::Strain, "exx", "");
    EXPECT_FALSE(empty.calculateRange(1, min, max));
    EXPECT_FALSE(empty.copyValidDataInto(out, 1, -1));
    EXPECT_EQ(empty.findMinIndex(1, value), -1);
    // findMinIndex starts from 1e32 and leaves that value when no point qualifies.
    EXPECT_EQ(value, 1e32f);
}

TEST(TeskData, StddevIsTheSampleDeviationOverAllPoints) {
    TeskData aoi = aoiWith({-1, -1, -1, -1}, {1, 2, 3, 4});
    // numpy.std([1, 2, 3, 4], ddof=1) = 1.2909944487358056
    EXPECT_NEAR(aoi.stddev(0, {1}), 1.2909944487358056, 1e-12);
    EXPECT_EQ(TeskData().stddev(0, {0}), 0.0);
}

TEST(TeskData, StddevOfOnePointOrABadIndexIsZero) {
    // which picks an entry of indexes, and that entry is the variable, so stddev(0, {1}) and
    // stddev(1, {0, 1}) both use variable 1.
    TeskData aoi = aoiWith({0, 0, 0}, {1, 2, 4});
    EXPECT_EQ(aoiWith({0}, {5}).stddev(0, {1}), 0.0);  // one sample: not 0 / 0
    // Each case fails one step: which is negative, which is past the list, the variable index is
    // negative, variable 2 does not exist, or the list is empty.
    for (auto [which, indexes] : {std::pair{-1, std::vector<int>{1}}, {1, {1}}, {0, {-1}}, {0, {2}}, {0, {}}})
        EXPECT_EQ(aoi.stddev(which, indexes), 0.0) << which;
    EXPECT_NEAR(aoi.stddev(1, {0, 1}), std::sqrt(7.0 / 3.0), 1e-12);  // numpy.std([1, 2, 4], ddof=1)
}

TEST(TeskData, CoordinateSetsFallThroughInOrder) {
    TeskData aoi(1, 1, 0, "");
    for (const char* n : {"X", "Y"}) aoi.addVariable(T::GlobalCoordinate, n, "");
    for (const char* n : {"U", "V"}) aoi.addVariable(T::GlobalDisplacement, n, "");
    int x, y, z, u, v, w;
    EXPECT_FALSE(aoi.coordinateVariableIdxs(x, y, z, u, v, w));  // no Z: no set is complete
    EXPECT_EQ(x, -1);

    // Pixel coordinates form a complete set with x, y, u and v alone. Z and W come back as -1.
    for (const char* n : {"x", "y"}) aoi.addVariable(T::PixelCoordinate, n, "");
    for (const char* n : {"u", "v"}) aoi.addVariable(T::PixelDisplacement, n, "");
    EXPECT_TRUE(aoi.coordinateVariableIdxs(x, y, z, u, v, w));
    EXPECT_EQ(std::vector<int>({x, y, z, u, v, w}), std::vector<int>({4, 5, -1, 6, 7, -1}));
    float fallback = 0;
    float *px, *py, *pz, *pu, *pv, *pw;
    // The missing Z and W pointers are set to the supplied fallback value.
    EXPECT_TRUE(aoi.coordinateVariablePointers(px, py, pz, pu, pv, pw, &fallback));
    EXPECT_EQ(px, aoi.data(4));
    EXPECT_EQ(pz, &fallback);
    EXPECT_EQ(pw, &fallback);

    aoi.addVariable(T::GlobalCoordinate, "Z", "");
    aoi.addVariable(T::GlobalDisplacement, "W", "");
    // Once Z and W exist, their pointers come from those variables instead of the fallback.
    EXPECT_TRUE(aoi.coordinateVariablePointers(px, py, pz, pu, pv, pw, &fallback));
    EXPECT_EQ(pz, aoi.data(8));
    EXPECT_EQ(pw, aoi.data(9));
}

TEST(TeskData, CopiesAreDeepAndCompleteAndSelfAssignmentIsHarmless) {
    TeskData source = aoiWith({0, 1}, {5, 6});
    // The copy owns its values, so writing 99 into it leaves the source's 5.
    TeskData copy(source);
    copy.data(1)[0] = 99;
    EXPECT_EQ(source.data(1)[0], 5.0f);
    EXPECT_EQ(variableNames(copy), variableNames(source));
    EXPECT_EQ(copy.title(), "t");

    TeskData& alias = copy;
    // Self-assignment keeps everything, including the 99 written into the copy.
    copy = alias;
    EXPECT_EQ(copy.data(1)[0], 99.0f);
    EXPECT_EQ(copy.numVariables(), 2);
}

// The values of variables 0 .. count - 1 lie one after another in one block,
// which for a large AOI starts on a huge page.
void expectOneBlock(TeskData& aoi, int count) {
    const size_t points = size_t(aoi.matrixSize());
    // Variable n starts exactly n * points floats after variable 0.
    for (int n = 1; n < count; ++n) EXPECT_EQ(aoi.data(size_t(n)), aoi.data(0) + size_t(n) * points) << n;
    // When the block totals 2 MiB or more, its start is aligned to 2 MiB.
    if (points * size_t(count) * sizeof(float) >= size_t(2) << 20) EXPECT_EQ(uintptr_t(aoi.data(0)) % (2 << 20), 0u);
}

TEST(TeskData, VariablesMadeReadOrCopiedTogetherShareOneBlockAndLiveApart) {
    for (int side : {3, 400}) {  // 4 variables of 36 bytes, and of 640 KB
        TeskData made(side, side, 4, "");
        expectOneBlock(made, 4);
        for (int n = 0; n < 4; ++n) std::fill_n(made.data(size_t(n)), made.matrixSize(), float(n + 1));

        // diskSize is the exact encoded length. decode returns the number of bytes it consumed,
        // which must be all of them.
        std::string image(made.diskSize(), '\0');
        ASSERT_TRUE(made.encode(image.data(), image.size()));
        TeskData read;
        ASSERT_EQ(read.decode(image.data(), image.size()), int64_t(image.size()));
        expectOneBlock(read, 4);
        TeskData copy(read);
        expectOneBlock(copy, 4);
        // The copy gets a block of its own rather than sharing the one read holds.
        EXPECT_NE(copy.data(0), read.data(0));

        // A variable's values outlive the others of its block.
        read.deleteVariables({0, 1, 3});
        copy.clear();
        made = TeskData();
        ASSERT_EQ(read.numVariables(), 1);
        // Variable 2, filled with 3, survives its deleted neighbours, the cleared copy and the
        // reset original. Writing to it checks that its memory is still usable.
        EXPECT_EQ(read.data(0)[read.matrixSize() - 1], 3.0f);
        read.data(0)[0] = 5.0f;
    }
}

TEST(TeskData, CanonicalOrderWorld) {
    TeskData aoi(1, 1, 0, "");
    aoi.addVariable(T::Correlation, "sigma", "");
    for (const char* n : {"Z", "Y", "X"}) aoi.addVariable(T::GlobalCoordinate, n, "");
    aoi.addVariable(T::GlobalDisplacement, "W", "");
    aoi.addVariable(T::GlobalDisplacement, "SU", "Sigma U");
    for (const char* n : {"V", "U"}) aoi.addVariable(T::GlobalDisplacement, n, "");
    aoi.data(1)[0] = 3.0f;  // values move with their variable
    EXPECT_EQ(aoi.currentDataType(), CsDataSystemType::World3D);
    // Within each group, shuffle keeps the order of addition: the coordinates Z, Y, X, then the
    // displacements W, V, U. The correlation and SU, described as Sigma U, follow them.
    aoi.shuffle();
    EXPECT_EQ(variableNames(aoi), (std::vector<std::string>{"Z", "Y", "X", "W", "V", "U", "sigma", "SU"}));
    EXPECT_EQ(aoi.data(0)[0], 3.0f);
}

TEST(TeskData, CanonicalOrderPlanar) {
    TeskData aoi(1, 1, 0, "");
    for (const char* n : {"x", "y"}) aoi.addVariable(T::PixelCoordinate, n, "");
    for (const char* n : {"u", "v"}) aoi.addVariable(T::PixelDisplacement, n, "");
    aoi.addVariable(T::Correlation, "sigma", "");
    aoi.addVariable(T::GlobalCoordinate, "other", "");
    for (const char* n : {"x_c", "y_c"}) aoi.addVariable(T::GlobalCoordinate, n, "");
    for (const char* n : {"u_c", "v_c"}) aoi.addVariable(T::GlobalDisplacement, n, "");
    aoi.addVariable(T::Strain, "exx", "");
    aoi.setVarAttributes(aoi.addVariable(T::Strain, "tmp", ""), "exx", "", T::Strain);  // a second "exx"
    // Only X, Y, Z present: still a 2-D AOI.
    for (const char* n : {"X", "Y", "Z"}) aoi.addVariable(T::GlobalCoordinate, n, "");
    EXPECT_EQ(aoi.currentDataType(), CsDataSystemType::Image2D);
    // In a 2-D AOI the calibrated x_c through v_c lead, and sigma with the pixel x, y, u, v ends
    // the list. The duplicate exx lands after X, Y, Z, away from the first exx.
    aoi.shuffle();
    EXPECT_EQ(variableNames(aoi), (std::vector<std::string>{"x_c", "y_c", "u_c", "v_c", "exx", "other", "X", "Y", "Z",
                                                    "exx", "sigma", "x", "y", "u", "v"}));

    TeskData single(1, 1, 0, "");
    single.addVariable(T::Correlation, "s", "");
    // A single variable and an empty AOI both pass through shuffle unchanged.
    single.shuffle();
    EXPECT_EQ(variableNames(single), std::vector<std::string>{"s"});
    TeskData empty;
    empty.shuffle();
    EXPECT_EQ(empty.numVariables(), 0);
}

}  // namespace
}  // namespace kelpa
