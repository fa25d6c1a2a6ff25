/*
 * Tests how TeskDataSet::combineDataSetsUsingOnlyCommonVariables combines sets. The target's
 * earlier contents are discarded. Each non-null input's AOIs are copied in input order, and every
 * copy is cut down to the variable names shared by all the AOIs. The helpers build sets whose AOIs
 * carry chosen variable lists, and filledTarget supplies a target with prior contents so that its
 * replacement shows. In these cases the call returns false when no variable had to be dropped,
 * including when there are no AOIs, and true when some were dropped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/TeskDataSet.h"
#include "support/DataSetFixtures.h"

namespace kelpa {
namespace {

using T = TeskDataVariableType;
using Sets = std::vector<std::unique_ptr<TeskDataSet>>;
using test::variableNames;

// Variables of the given names, typed by their role.
std::vector<TeskDataVarInfo> infos(const std::vector<std::string>& list) {
    std::vector<TeskDataVarInfo> out;
    for (const auto& name : list) {
        // The type follows the name: "sigma" or "Sigma" gives Correlation, any one-letter name
        // such as "X" gives GlobalCoordinate, and anything else such as "exx" gives Strain.
        const T type = name == "sigma" || name == "Sigma" ? T::Correlation
                       : name.size() == 1                  ? T::GlobalCoordinate
                                                           : T::Strain;
        out.push_back({name, name + " description", type});
    }
    return out;
}

// A set of `count` AOIs (titled prefix0, prefix1, ...) with these variables.
std::unique_ptr<TeskDataSet> setOf(int count, const std::vector<std::string>& variables, const std::string& prefix) {
    auto set = std::make_unique<TeskDataSet>();
    // AOI i gets 2 rows and 3 + i columns, so the AOIs of one set differ in width; later tests use
    // this to check that grids survive the combine.
    for (int i = 0; i < count; ++i) set->addData(test::makeAoi(2, 3 + i, infos(variables), prefix + std::to_string(i)));
    return set;
}

// A set with content of its own, to show that combining replaces it all.
TeskDataSet filledTarget() {
    TeskDataSet target = test::makeSampleSet();
    // The set must start with AOIs, or the later emptiness checks would prove nothing.
    EXPECT_GT(target.numData(), 0u);
    return target;
}

// Checks each visible part of the set and then its whole encoding against a default set, so any
// leftover such as a step size or metadata fails the test.
void expectEmpty(const TeskDataSet& set) {
    EXPECT_EQ(set.numData(), 0u);
    EXPECT_EQ(set.referenceImage(), "");
    EXPECT_TRUE(set.getUserMetaData().empty());
    EXPECT_FALSE(set.stepSizeForAoi(0).has_value());
    EXPECT_EQ(test::encoded(set), test::encoded(TeskDataSet()));
}

TEST(CombineDataSets, NothingToCombineLeavesAnEmptySet) {
    Sets inputs;
    TeskDataSet combined = filledTarget();
    // With no inputs the call reports false and still clears the target.
    EXPECT_FALSE(TeskDataSet::combineDataSetsUsingOnlyCommonVariables(combined, inputs));
    expectEmpty(combined);
    // An empty set and a null entry add no AOIs, so the result is again an empty target.
    inputs.push_back(std::make_unique<TeskDataSet>());
    inputs.push_back(nullptr);  // skipped, not dereferenced
    combined = filledTarget();
    EXPECT_FALSE(TeskDataSet::combineDataSetsUsingOnlyCommonVariables(combined, inputs));
    expectEmpty(combined);
}

TEST(CombineDataSets, SharedVariablesKeepEveryAoiWhole) {
    const std::vector<std::string> all = {"X", "Y", "Z", "U", "V", "W", "sigma"};
    Sets inputs;
    inputs.push_back(setOf(3, all, "a"));
    inputs.push_back(nullptr);
    inputs.push_back(setOf(2, all, "b"));
    // The encodings are taken before the call so the test can show later that the inputs were only
    // read.
    const std::string before0 = test::encoded(*inputs[0]), before2 = test::encoded(*inputs[2]);
    TeskDataSet combined = filledTarget();
    // False because all seven names are present in every AOI.
    EXPECT_FALSE(TeskDataSet::combineDataSetsUsingOnlyCommonVariables(combined, inputs));
    ASSERT_EQ(combined.numData(), 5u);
    const char* titles[] = {"a0", "a1", "a2", "b0", "b1"};
    for (int i = 0; i < 5; ++i) {
        // Combined indices 0..2 come from inputs[0] and 3..4 from inputs[2], because the null at
        // index 1 adds nothing; e.g. i = 4 maps to inputs[2]->data(1), titled "b1".
        const TeskData* source = i < 3 ? inputs[0]->data(i) : inputs[2]->data(i - 3);
        EXPECT_EQ(combined.data(i)->title(), titles[i]);
        EXPECT_NE(combined.data(i), source);  // a copy
        // Each AOI is wrapped in a one-AOI set so that expectSameSet can compare single AOIs.
        TeskDataSet one, other;
        one.addData(new TeskData(*combined.data(i)));
        other.addData(new TeskData(*source));
        test::expectSameSet(one, other);
    }
    EXPECT_EQ(combined.referenceImage(), "");  // nothing but the AOIs is carried over
    EXPECT_TRUE(combined.getUserMetaData().empty());
    EXPECT_EQ(test::encoded(*inputs[0]), before0);  // inputs unchanged
    EXPECT_EQ(test::encoded(*inputs[2]), before2);
}

TEST(CombineDataSets, PartlySharedVariablesReduceEveryAoi) {
    Sets inputs;
    inputs.push_back(setOf(3, {"X", "Y", "Z", "U", "V", "W", "sigma", "exx"}, "a"));
    inputs.push_back(setOf(2, {"X", "Y", "U", "V", "sigma", "eyy"}, "b"));
    TeskDataSet combined;
    // True because Z, W, exx and eyy are not shared by both sets and are removed.
    EXPECT_TRUE(TeskDataSet::combineDataSetsUsingOnlyCommonVariables(combined, inputs));
    ASSERT_EQ(combined.numData(), 5u);
    for (int i = 0; i < 5; ++i) {
        const TeskData& aoi = *combined.data(i);
        EXPECT_EQ(variableNames(aoi), (std::vector<std::string>{"X", "Y", "U", "V", "sigma"}));
        // The values travel with their variable: "V" was variable 4 of set a's
        // AOIs and 3 of set b's (makeAoi stores 100 k + point + 0.25).
        const int k = i < 3 ? 4 : 3;
        // After the reduction, index 3 is "V" in every copy; point 1 of a copy from set a holds
        // 100 * 4 + 1.25 = 401.25, and of one from set b 301.25.
        EXPECT_EQ(aoi.data(3)[1], 100.0f * k + 1.25f);
        EXPECT_EQ(aoi.varType(4), T::Correlation);
        // Widths stay as built: 3, 4, 5 for a0..a2 and 3, 4 for b0..b1.
        EXPECT_EQ(aoi.numColumns(), 3 + (i < 3 ? i : i - 3));
    }
}

TEST(CombineDataSets, NamesCompareCaseSensitively) {
    Sets inputs;
    inputs.push_back(setOf(1, {"X", "sigma"}, "a"));
    inputs.push_back(setOf(1, {"X", "Sigma"}, "b"));
    TeskDataSet combined;
    // "sigma" and "Sigma" differ only in case, so "X" is the only shared name.
    EXPECT_TRUE(TeskDataSet::combineDataSetsUsingOnlyCommonVariables(combined, inputs));
    EXPECT_EQ(variableNames(*combined.data(0)), std::vector<std::string>{"X"});
    EXPECT_EQ(variableNames(*combined.data(1)), std::vector<std::string>{"X"});
}

TEST(CombineDataSets, AnAoiWithoutVariablesEmptiesEveryCopy) {
    Sets inputs;
    inputs.push_back(setOf(2, {"X", "sigma"}, "a"));
    inputs.push_back(std::make_unique<TeskDataSet>());
    // This AOI has a grid but no variables, so no name is shared by all AOIs.
    inputs.back()->addData(new TeskData(4, 3, 0, "bare"));
    TeskDataSet combined;
    EXPECT_TRUE(TeskDataSet::combineDataSetsUsingOnlyCommonVariables(combined, inputs));
    ASSERT_EQ(combined.numData(), 3u);
    // The copies from set a lose both their variables as well.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(combined.data(i)->numVariables(), 0);
    EXPECT_EQ(combined.data(0)->numRows(), 2);  // grids stay
    EXPECT_EQ(combined.data(2)->numColumns(), 4);
}

TEST(CombineDataSets, ARepeatedNameGoesEntirelyWhenNotShared) {
    Sets inputs;
    inputs.push_back(setOf(1, {"a", "b", "c"}, "x"));
    // Renames the third variable to "a", so this AOI holds "a", "b", "a".
    inputs[0]->data(0)->setVarAttributes(2, "a", "", T::Unknown);  // "a" twice
    inputs.push_back(setOf(1, {"b"}, "y"));
    TeskDataSet combined;
    EXPECT_TRUE(TeskDataSet::combineDataSetsUsingOnlyCommonVariables(combined, inputs));
    // Set y has no "a", so both variables of that name are removed, not just one.
    EXPECT_EQ(variableNames(*combined.data(0)), std::vector<std::string>{"b"});
}

TEST(CombineDataSets, TheTargetMayBeOneOfTheInputs) {
    Sets inputs;
    inputs.push_back(setOf(2, {"X", "Y", "sigma"}, "a"));
    inputs.push_back(setOf(1, {"X", "sigma", "exx"}, "b"));
    // The target aliases the first input, so the call must read that input's AOIs before it
    // replaces them.
    TeskDataSet& target = *inputs[0];
    EXPECT_TRUE(TeskDataSet::combineDataSetsUsingOnlyCommonVariables(target, inputs));
    ASSERT_EQ(target.numData(), 3u);  // its own AOIs were read before it was replaced
    EXPECT_EQ(target.data(0)->title(), "a0");
    EXPECT_EQ(target.data(2)->title(), "b0");
    // "Y" and "exx" are not in both sets and are dropped from every AOI.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(variableNames(*target.data(i)), (std::vector<std::string>{"X", "sigma"}));
}

}  // namespace
}  // namespace kelpa
