/*
 * Tests TeskDataSet, which owns a list of TeskData AOIs together with per-AOI step and subset
 * sizes, user metadata, transforms and strain settings. The tests cover the empty state,
 * index-checked AOI access, a point sum that needs 64 bits, and deep copying, assignment and
 * clearing. They also check how strain settings attach to AOI variables through per-AOI id
 * records.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "data/TeskDataSet.h"
#include "support/DataSetFixtures.h"

namespace kelpa {
namespace {

using namespace kelpa::test;
using T = TeskDataVariableType;

TEST(TeskDataSet, NewSetIsEmpty) {
    const TeskDataSet set;
    EXPECT_EQ(set.numData(), 0u);
    EXPECT_EQ(set.sumNumDataPoints(), 0);
    EXPECT_EQ(set.data(0), nullptr);
    EXPECT_EQ(set.referenceImage(), "");
    EXPECT_EQ(set.deformedImage(), "");
    EXPECT_TRUE(set.getUserMetaData().empty());
    EXPECT_FALSE(set.stepSizeForAoi(0));
    EXPECT_FALSE(set.subsetSizeForAoi(0));
}

TEST(TeskDataSet, AoiAccessAndPointSumIn64Bits) {
    TeskDataSet set;
    set.addData(new TeskData(4, 3, 1, "a"));
    set.addData(new TeskData(2, 5, 0, "b"));
    // The sum is 4 x 3 + 2 x 5 = 22 points.
    EXPECT_EQ(set.sumNumDataPoints(), 22);
    const TeskDataSet& constSet = set;
    for (int n : {-1, 2}) {
        EXPECT_EQ(set.data(n), nullptr);
        EXPECT_EQ(constSet.data(n), nullptr);
    }
    EXPECT_EQ(set.data(1)->title(), "b");
    // Neither null nor an AOI already in the set is added, so the count stays at two.
    set.addData(nullptr);
    set.addData(set.data(0));  // would be freed twice
    EXPECT_EQ(set.numData(), 2u);

    // Two AOIs of 2^30 + 2^29 points each sum beyond 32 bits; empty variables keep it cheap.
    TeskDataSet large;
    // Each AOI has 2^15 x 3 * 2^14 = 3 * 2^29 points, so the sum of 3 * 2^30 is past the 32-bit
    // range. Without variables, no values are allocated.
    large.addData(new TeskData(1 << 15, 3 << 14, 0, ""));
    large.addData(new TeskData(1 << 15, 3 << 14, 0, ""));
    EXPECT_EQ(large.sumNumDataPoints(), 2 * int64_t(3) << 29);
}

TEST(TeskDataSet, StepAndSubsetSizes) {
    TeskDataSet set;
    // Negative AOI indexes are ignored by both setters.
    set.setStepSizeForAoi(-1, 7);
    set.setSubsetSizeForAoi(-1, 7);
    EXPECT_FALSE(set.stepSizeForAoi(-1));
    set.setStepSizeForAoi(3, 7);  // no AOI 3 is needed
    EXPECT_EQ(set.stepSizeForAoi(3), 7);
    // Step and subset sizes are kept apart, so setting the step leaves the subset unset.
    EXPECT_FALSE(set.subsetSizeForAoi(3));
    set.setSubsetSizeForAoi(3, 29);
    EXPECT_EQ(set.subsetSizeForAoi(3), 29);
}

TEST(TeskDataSet, CopiesHoldEverythingAndShareNothing) {
    const TeskDataSet source = makeSampleSet();
    TeskDataSet copy(source);
    expectSameSet(copy, source);
    copy.data(0)->data(0)[0] = -5;
    EXPECT_NE(source.data(0)->data(0)[0], -5.0f);

    TeskDataSet assigned;
    assigned.addData(new TeskData(1, 1, 1, "old"));
    // Assignment replaces the old AOI "a" entirely.
    assigned = source;
    expectSameSet(assigned, source);

    TeskDataSet& alias = assigned;
    assigned = alias;
    expectSameSet(assigned, source);
    // Passing the set's own metadata back in keeps it intact.
    assigned.setUserMetaData(assigned.getUserMetaData());
    EXPECT_EQ(assigned.getUserMetaData(), source.getUserMetaData());

    assigned.clear();
    expectSameSet(assigned, TeskDataSet());

    TeskDataSet unknowns;  // transforms a file cannot hold are not taken
    unknowns.addTransformation(RigidTransform());
    // A default transform and one with a NaN translation are both left out, so the set still
    // equals an empty one.
    unknowns.addTransformation(RigidTransform(Rotation(0.0, 0.0, 0.0, Rotation::Deg), Vector3{NAN, 0, 0}));
    expectSameSet(unknowns, TeskDataSet());
}

TEST(TeskDataSet, StrainRecordsFollowTheIdsAndSkipWhatIsNotThere) {
    TeskDataSet set;
    set.addData(makeAoi(1, 1, {{"exx", "", T::Strain}, {"eyy", "", T::Strain}}, ""));
    set.addData(makeAoi(1, 1, {{"e1", "", T::Strain}}, ""));
    // Records are matched to AOIs by position: first to AOI 0 and second to AOI 1.
    StrainVariableIds first, second, unused;
    first.exx = 0;
    first.eyy = 1;
    first.e1 = 7;  // beyond the AOI's variables: skipped
    second.e1 = 0;
    unused.exx = 0;  // a third record without a third AOI
    StrainComputationSettings settings;
    settings.windowSize = 11;
    settings.tensorType = TensorType::BiotStrainTensor;
    set.setStrainVariablesAdditionalInfo({first, second, unused}, settings);

    const auto info = set.additionalVarInfo(0, "eyy");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->filterSize, 11);
    EXPECT_EQ(info->tensorType, TensorType::BiotStrainTensor);
    EXPECT_TRUE(set.additionalVarInfo(1, "e1"));
    // unused points at a third AOI that does not exist, so AOI 2 gets no info.
    EXPECT_FALSE(set.additionalVarInfo(2, "exx"));

    settings.windowSize = 21;  // later runs overwrite
    // A default record for AOI 0 leaves its earlier info in place, while AOI 1's info is replaced
    // with the new window size.
    set.setStrainVariablesAdditionalInfo({StrainVariableIds{}, second}, settings);
    EXPECT_EQ(set.additionalVarInfo(1, "e1")->filterSize, 21);
    EXPECT_EQ(set.additionalVarInfo(0, "eyy")->filterSize, 11);
}

}  // namespace
}  // namespace kelpa
