/*
 * Tests computeStrain on small synthetic grids whose deformation is known, so each expected strain
 * can be written out by hand. makeAoi builds a planar grid under a homogeneous map, setOf wraps it
 * in a data set, and allOutputs turns on every optional output. Each test then calls computeStrain
 * and reads the new variables back by name through values. Workers forces a worker count for the
 * length of a scope, so results can be compared across counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/StrainComputation.h"
#include "math/AnalysisContext.h"
#include "math/CPUInfo.h"
#include "../support/FreshMemory.h"
#include "../support/LogCapture.h"

namespace kelpa {
namespace {

using T = TeskDataVariableType;

// A planar 3-D grid X = column, Y = row, Z = 0 under the homogeneous map
// F = [[f00, f01], [f10, f11]] plus a small wave, so that smoothing matters;
// sigma 0 everywhere.
std::unique_ptr<TeskData> makeAoi(int rows, int columns, double f00 = 1.02, double f01 = 0.01, double f10 = 0.005,
                                  double f11 = 0.99, double wave = 0.0) {
    // The grid has columns × rows points. makeAoi only fills X, Y, U and V, so the other three
    // variables keep the contents they were allocated with.
    auto aoi = std::make_unique<TeskData>(columns, rows, 0, "grid");
    float* v[7];
    const char* names[7] = {"X", "Y", "Z", "U", "V", "W", "sigma"};
    const T types[7] = {T::GlobalCoordinate, T::GlobalCoordinate, T::GlobalCoordinate, T::GlobalDisplacement,
                        T::GlobalDisplacement, T::GlobalDisplacement, T::Correlation};
    // The order of names and types fixes v[k]: v[0] is X, v[3] is U, v[4] is V and v[6] is sigma.
    for (int k = 0; k < 7; ++k) v[k] = aoi->allocateVariable(types[k], names[k], names[k]);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // Storage is row-major, so point (r, c) sits at r * columns + c; with 15 columns, r =
            // 2 and c = 3 give index 33.
            const size_t i = size_t(r) * columns + c;
            v[0][i] = float(c);
            v[1][i] = float(r);
            // X + U equals f00 * c + f01 * r, the deformed x; for c = 10, r = 0 and f00 = 1.02, U
            // is 0.2.
            v[3][i] = float((f00 - 1) * c + f01 * r + wave * std::sin(0.7 * c + 0.3 * r));
            // Y + V equals f10 * c + f11 * r. The wave uses different frequencies and phases from
            // U's, so U and V are never proportional.
            v[4][i] = float(f10 * c + (f11 - 1) * r + wave * std::cos(0.5 * c - 0.9 * r));
        }
    return aoi;
}

// release() hands the raw pointer to the set, so the unique_ptr no longer deletes it; the set is
// then returned by value.
TeskDataSet setOf(std::unique_ptr<TeskData> aoi) {
    TeskDataSet set;
    set.addData(aoi.release());
    return set;
}

// The result of findVariable is used as an index without a check, so callers pass only names that
// makeAoi or computeStrain creates.
const float* values(const TeskData& aoi, const std::string& name) {
    return aoi.data(size_t(aoi.findVariable(name)));
}

// Enables every optional output; the test on an empty grid relies on this producing all
// StrainVariableIds::kCount variables.
StrainComputationSettings allOutputs(int window = 5) {
    StrainComputationSettings s;
    s.windowSize = window;
    s.computePrincipalStrain = s.computeTresca = s.computeVonMises = s.outputGradient = true;
    return s;
}

// The destructor calls forceThreads(-1), the same call test_strain_tensors uses to end its
// forcing. The forcing therefore ends even when an ASSERT leaves the scope early.
struct Workers {
    explicit Workers(int count) { CPUInfo::forceThreads(count); }
    ~Workers() { CPUInfo::forceThreads(-1); }
};

TEST(StrainComputation, HomogeneousLagrangeStrainAndItsRecords) {
    TeskDataSet set = setOf(makeAoi(12, 15));
    std::vector<StrainVariableIds> ids;
    // A window of 16 is even; the log and the "17 filter" descriptions show it is raised to the
    // next odd size.
    StrainComputationSettings settings = allOutputs(16);
    settings.addSizeToDescription = true;
    test::LogCapture log;
    ASSERT_TRUE(computeStrain(&set, settings, &ids));
    EXPECT_TRUE(log.contains(plog::error, "Even smoothing window in computeStrain(). Proceeding with next valid size."));
    const TeskData& aoi = *set.data(0);
    // Planar frames: local x = X, local y = -Y, so the shear changes sign.
    const double f00 = 1.02, f01 = -0.01, f10 = -0.005, f11 = 0.99;
    // Lagrange E = ½(FᵀF − I). This gives exx = ½(1.0404 + 0.000025 − 1) = 0.0202125, eyy =
    // ½(0.0001 + 0.9801 − 1) = −0.0099 and exy = ½(−0.0102 − 0.00495) = −0.007575.
    const double exx = 0.5 * (f00 * f00 + f10 * f10 - 1), eyy = 0.5 * (f01 * f01 + f11 * f11 - 1),
                 exy = 0.5 * (f00 * f01 + f10 * f11);
    // The map is homogeneous, so every point, edges included, must reach the same values; 2e-6
    // allows for float storage.
    for (int p = 0; p < aoi.matrixSize(); ++p) {
        EXPECT_NEAR(values(aoi, "exx")[p], exx, 2e-6);
        EXPECT_NEAR(values(aoi, "eyy")[p], eyy, 2e-6);
        EXPECT_NEAR(values(aoi, "exy")[p], exy, 2e-6);
        EXPECT_NEAR(values(aoi, "fxy")[p], f01, 2e-6);
    }
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(aoi.varDescription(ids[0].exx), "exx [1] - Lagrange (17 filter)");
    EXPECT_EQ(aoi.varDescription(ids[0].fxx), "Fxx [1]");
    EXPECT_EQ(aoi.varDescription(ids[0].vonMises), "Von Mises Strain [1] - Lagrange (17 filter)");
    // The kCount ids are read through operator[]. Each one must have an additional-info record
    // with the tensor type and the filter size.
    for (int k = 0; k < StrainVariableIds::kCount; ++k) {
        const auto info = set.additionalVarInfo(0, aoi.varName(ids[0][k]));
        ASSERT_TRUE(info) << k;
        EXPECT_EQ(info->filterSize, 17);  // the window used, not the one asked for
        EXPECT_EQ(info->tensorType, TensorType::LagrangeStrainTensor);
    }
}

TEST(StrainComputation, BitIdenticalForEveryWorkerCount) {
    std::vector<std::vector<float>> reference;
    // The first count, 1, sets the reference, and every later count must reproduce it byte for
    // byte.
    for (int workers : {1, 2, 3, 8}) {
        Workers forced(workers);
        auto aoi = makeAoi(57, 61, 1.01, 0.02, -0.01, 1.03, 0.05);
        float* sigma = aoi->data(size_t(aoi->findVariable("sigma")));
        // Blanking every 7th point puts holes in each worker's share of the grid.
        for (int p = 0; p < aoi->matrixSize(); p += 7) sigma[p] = -1.0f;
        TeskDataSet set = setOf(std::move(aoi));
        StrainComputationSettings settings = allOutputs(9);
        settings.tensorType = TensorType::HenckyStrainTensor;
        ASSERT_TRUE(computeStrain(&set, settings));
        const TeskData& result = *set.data(0);
        std::vector<std::vector<float>> all;
        // Every variable is copied, inputs included, so a change to any of them is caught too.
        for (int k = 0; k < result.numVariables(); ++k)
            all.emplace_back(result.data(size_t(k)), result.data(size_t(k)) + result.matrixSize());
        if (reference.empty()) {
            reference = all;
            continue;
        }
        ASSERT_EQ(all.size(), reference.size());
        // memcmp compares bit patterns, so NaN outputs count as matching, which an == comparison
        // would not allow.
        for (size_t k = 0; k < all.size(); ++k)
            EXPECT_EQ(0, std::memcmp(all[k].data(), reference[k].data(), all[k].size() * sizeof(float)))
                << workers << " " << result.varName(int(k));
    }
}

TEST(StrainComputation, BlankingIsKeptAndUncomputablePointsAreNaN) {
    // An isolated valid point (its four neighbours blanked) has no triangle.
    auto aoi = makeAoi(9, 9);
    float* sigma = aoi->data(size_t(aoi->findVariable("sigma")));
    // In a 9-wide grid the centre (4, 4) is index 40; 31, 49, 39 and 41 are its neighbours above,
    // below, left and right.
    for (int p : {3 * 9 + 4, 5 * 9 + 4, 4 * 9 + 3, 4 * 9 + 5}) sigma[p] = -2.5f;
    // A positive sigma still marks a valid point; the corner must get finite strain.
    sigma[0] = 0.75f;
    // Snapshot taken to show that computeStrain leaves sigma, the blanking, unchanged.
    const std::vector<float> before(sigma, sigma + 81);
    TeskDataSet set = setOf(std::move(aoi));
    ASSERT_TRUE(computeStrain(&set, allOutputs()));
    const TeskData& result = *set.data(0);
    const float* after = values(result, "sigma");
    EXPECT_EQ(std::vector<float>(after, after + 81), before);
    for (const char* name : {"exx", "fxx", "e1", "e_tresca", "e_vonmises"}) {
        EXPECT_TRUE(std::isnan(values(result, name)[4 * 9 + 4])) << name;
        EXPECT_EQ(values(result, name)[3 * 9 + 4], 0.0f) << name;  // blanked: untouched
        EXPECT_TRUE(std::isfinite(values(result, name)[0])) << name;
    }
}

TEST(StrainComputation, NonFiniteTrianglesDoNotSpread) {
    // One point collapses onto its left neighbour: the Hencky strain of its
    // triangles is not defined; the field around it stays finite.
    auto aoi = makeAoi(11, 11, 1, 0, 0, 1);
    float* u = aoi->data(size_t(aoi->findVariable("U")));
    // With the identity map, point (5, 5) has X = 5 and U = −1, so it is deformed onto x = 4,
    // where its left neighbour (5, 4) also ends up.
    u[5 * 11 + 5] = -1.0f;
    TeskDataSet set = setOf(std::move(aoi));
    StrainComputationSettings settings = allOutputs(7);
    settings.tensorType = TensorType::HenckyStrainTensor;
    ASSERT_TRUE(computeStrain(&set, settings));
    const float* exx = values(*set.data(0), "exx");
    // Every point must stay finite, the collapsed one included.
    for (int p = 0; p < 121; ++p) EXPECT_TRUE(std::isfinite(exx[p])) << p;
}

TEST(StrainComputation, OneRowHasNoTriangles) {
    // A single row cannot form a triangle, so every exx is NaN.
    TeskDataSet set = setOf(makeAoi(1, 8));
    ASSERT_TRUE(computeStrain(&set, allOutputs()));
    for (int p = 0; p < 8; ++p) EXPECT_TRUE(std::isnan(values(*set.data(0), "exx")[p]));
    // The uncomputable points are not blanked: sigma stays 0.
    EXPECT_EQ(values(*set.data(0), "sigma")[3], 0.0f);
}

TEST(StrainComputation, RefusedSettingsChangeNothing) {
    test::LogCapture log;
    TeskDataSet set = setOf(makeAoi(5, 5));
    StrainComputationSettings settings;
    settings.windowSize = 2;
    EXPECT_FALSE(computeStrain(&set, settings));
    EXPECT_TRUE(log.contains(plog::error, "Smoothing window too small in computeStrain()"));
    settings.windowSize = 5;
    // An out-of-range enum value must be refused and logged with its number.
    settings.tensorType = TensorType(7);
    EXPECT_FALSE(computeStrain(&set, settings));
    EXPECT_TRUE(log.contains(plog::error, "Unknown strain tensor type: 7"));
    // Neither refused call added a variable to the seven inputs.
    EXPECT_EQ(set.data(0)->numVariables(), 7);
    EXPECT_FALSE(computeStrain(nullptr, StrainComputationSettings()));
}

TEST(StrainComputation, CompletedAoisKeepTheirRecordsWhenALaterOneFails) {
    TeskDataSet set = setOf(makeAoi(6, 6));
    auto bare = std::make_unique<TeskData>(4, 4, 0, "no coordinates");
    // The second AOI has only a sigma variable, so the coordinate lookup fails for it.
    bare->allocateVariable(T::Correlation, "sigma", "sigma");
    set.addData(bare.release());
    test::LogCapture log;
    std::vector<StrainVariableIds> ids;
    EXPECT_FALSE(computeStrain(&set, allOutputs(), &ids));
    EXPECT_TRUE(log.contains(plog::error, "Could not find coordinates for strain computation."));
    // ids ends up with one entry per AOI, although the call as a whole returns false.
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_TRUE(set.additionalVarInfo(0, "exx"));
    // The failed AOI gains no variable.
    EXPECT_EQ(set.data(1)->numVariables(), 1);
}

TEST(StrainComputation, EmptyGridsGetTheirVariables) {
    TeskDataSet set = setOf(makeAoi(0, 5));
    std::vector<StrainVariableIds> ids;
    ASSERT_TRUE(computeStrain(&set, allOutputs(), &ids));
    EXPECT_GE(ids[0].exx, 0);
    // Even with no points, all kCount outputs are allocated.
    EXPECT_EQ(set.data(0)->numVariables(), 7 + StrainVariableIds::kCount);
}

TEST(StrainComputation, ReuseMatchesExactNamesOfStrainVariablesOnly) {
    auto aoi = makeAoi(6, 6);
    // addVariable takes the name and then the description: this variable is named "mine" and only
    // described "exx", so the name match skips it.
    const int mine = aoi->addVariable(T::Strain, "mine", "exx");  // description only
    // A Strain-type variable named exactly exx is reused, and its description is rewritten.
    const int old = aoi->addVariable(T::Strain, "exx", "old exx");
    // The right name with a non-strain type is not reused, and that variable keeps its type.
    const int other = aoi->addVariable(T::Unknown, "eyy", "not a strain");
    aoi->data(size_t(mine))[0] = 42.0f;
    TeskDataSet set = setOf(std::move(aoi));
    StrainComputationSettings settings = allOutputs();
    settings.reuseVariables = true;
    std::vector<StrainVariableIds> ids;
    ASSERT_TRUE(computeStrain(&set, settings, &ids));
    const TeskData& result = *set.data(0);
    EXPECT_EQ(ids[0].exx, old);
    EXPECT_EQ(result.varDescription(old), "exx [1] - Lagrange");
    EXPECT_EQ(result.varName(mine), "mine");
    EXPECT_EQ(result.data(size_t(mine))[0], 42.0f);
    EXPECT_NE(ids[0].eyy, other);
    EXPECT_EQ(result.varTypeInt(other), int(T::Unknown));
    // No two outputs may share a variable.
    std::vector<int> seen;
    for (int k = 0; k < StrainVariableIds::kCount; ++k) {
        for (int s : seen) EXPECT_NE(s, ids[0][k]);
        seen.push_back(ids[0][k]);
    }
}

TEST(StrainComputation, ACancelFailsTheComputationAndLeavesItsNewOutputsZero) {
    // Freshly allocated memory is filled, so only explicit zeroing yields the zeros checked below.
    test::FreshMemoryFilled filled;  // so that values left unset would show
    TeskDataSet set = setOf(makeAoi(6, 6));
    AnalysisContext::defaultContext().cancel();
    EXPECT_FALSE(computeStrain(&set, allOutputs()));
    // The default context is shared, so it is reset before anything else can run under the cancel.
    AnalysisContext::defaultContext().reset();
    EXPECT_FALSE(set.additionalVarInfo(0, "exx"));
    const TeskData& aoi = *set.data(0);
    // Every Strain-type variable left in the AOI must be all zeros.
    for (int k = 0; k < aoi.numVariables(); ++k)
        if (aoi.varType(k) == T::Strain)
            for (int p = 0; p < aoi.matrixSize(); ++p) ASSERT_EQ(aoi.data(size_t(k))[p], 0.0f) << aoi.varName(k);
}

TEST(StrainComputation, EngineeringTrescaUsesTheShearAngle) {
    // Simple shear by 0.02 (rad, small) along X: engineering shear angle about
    // 0.02 and Tresca about 0.01.
    TeskDataSet set = setOf(makeAoi(8, 8, 1, 0.02, 0, 1));
    StrainComputationSettings settings = allOutputs();
    settings.tensorType = TensorType::EngineeringStrain;
    ASSERT_TRUE(computeStrain(&set, settings));
    // Index 20 is row 2, column 4 of the 8-wide grid, an interior point. fabs is used because the
    // local y axis is flipped.
    EXPECT_NEAR(std::fabs(values(*set.data(0), "exy")[20]), 0.02, 2e-4);
    EXPECT_NEAR(values(*set.data(0), "e_tresca")[20], 0.01, 2e-4);
    // The engineering measure is labelled "engr." rather than by a tensor name.
    EXPECT_EQ(set.data(0)->varDescription(set.data(0)->findVariable("exx")), "exx [1] - engr.");
}

}  // namespace
}  // namespace kelpa
