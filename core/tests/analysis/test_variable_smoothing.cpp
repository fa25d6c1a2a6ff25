/*
 * Tests the masked plane-fit smoothing of a named variable, on one TeskData, across a TeskDataSet
 * and through the single-grid smooth call. Fixtures build image-grid AOIs whose variable "T"
 * follows a formula, blank chosen points, and check three things: a plane survives smoothing,
 * points without a determined fit keep their values, and refused window sizes or unsuitable AOIs
 * return false and leave the data unchanged. The set walk test also checks where the walk stops
 * and how far it advances the progress counter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/VariableSmoothing.h"
#include "analysis/WindowSize.h"
#include "data/TeskDataSet.h"
#include "support/DataSetFixtures.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using T = TeskDataVariableType;
using test::LogCapture;

// An image-grid AOI (x = column, y = row) with "T" = f(x, y), described "temperature".
template <class F>
std::unique_ptr<TeskData> gridWith(int rows, int columns, F f) {
    // addField returns the index of the new variable; setVarAttributes gives it the description
    // "temperature", so a lookup by description can be tested separately from the name.
    auto aoi = test::makeImageGridAoi(rows, columns);
    const int k = test::addField(*aoi, T::Strain, "T", f);
    aoi->setVarAttributes(k, "T", "temperature", T::Strain);
    return aoi;
}

// Copies matrixSize floats out of the AOI, so the snapshot stays fixed when the AOI is smoothed
// later.
std::vector<float> valuesOf(const TeskData& aoi, const std::string& name) {
    const float* v = aoi.data(size_t(aoi.varIndex(name)));
    return std::vector<float>(v, v + aoi.matrixSize());
}

// A local plane fit reproduces a plane exactly, so smoothing must return these values up to float
// rounding.
float plane(float x, float y) { return 2.0f + 0.5f * x - 0.25f * y; }

TEST(VariableSmoothing, PlaneComesBackUnchangedAroundBlankedPoints) {
    for (bool weighted : {true, false}) {
        // With 14 columns, point p sits at column p % 14 and row p / 14; for example p = 100 is
        // column 2, row 7.
        auto aoi = gridWith(12, 14, plane);
        // Points 30, 31, 44 and 45 form a 2 x 2 blanked block (rows 2 and 3, columns 2 and 3).
        // Blanked points still hold their plane values, so the whole grid can be compared.
        test::blank(*aoi, {30, 31, 44, 45, 100});
        ASSERT_TRUE(smoothVariable(*aoi, "temperature", 5, weighted, nullptr));  // found by description
        const std::vector<float> smoothed = valuesOf(*aoi, "T");
        for (int p = 0; p < aoi->matrixSize(); ++p)
            ASSERT_NEAR(smoothed[size_t(p)], plane(float(p % 14), float(p / 14)), 1e-4) << p << " " << weighted;
    }
}

TEST(VariableSmoothing, PointsItCannotFitKeepTheirValues) {
    // Noise, with blanked points holding 99, and an isolated valid point
    // (its window's other points blanked) whose plane is undetermined.
    auto aoi = gridWith(9, 9, [](float x, float y) { return std::sin(3 * x * (y + 1)); });
    // Collects the eight neighbours of point 40 (row 4, column 4) on the 9 x 9 grid. Once they are
    // blanked, point 40 is alone in its 3 x 3 window and one point cannot fix a plane.
    std::vector<int> around;
    for (int r = 3; r <= 5; ++r)
        for (int c = 3; c <= 5; ++c)
            if (r != 4 || c != 4) around.push_back(r * 9 + c);
    test::blank(*aoi, around);
    float* values = aoi->data(size_t(aoi->varIndex("T")));
    // Writing 99 at the blanked points makes any write to them show up below.
    for (int p : around) values[p] = 99.0f;
    const std::vector<float> before = valuesOf(*aoi, "T");

    ASSERT_TRUE(smoothVariable(*aoi, "T", 3, true, nullptr));
    const std::vector<float> after = valuesOf(*aoi, "T");
    for (int p : around) EXPECT_EQ(after[size_t(p)], 99.0f) << p;
    EXPECT_EQ(after[40], before[40]);
    // Point 0 is a corner whose 3 x 3 window still has four valid points (0, 1, 9 and 10), so it
    // does get a fit.
    EXPECT_NE(after[0], before[0]);  // the rest is smoothed
}

TEST(VariableSmoothing, RefusedWindowSizesChangeNothing) {
    LogCapture log;
    TeskDataSet set;
    set.addData(gridWith(6, 7, plane).release());
    const std::string before = test::encoded(set);
    // The refused sizes are non-positive, even, 1, or above kMaxWindowSize. Each refusal must be
    // logged with its own value.
    for (int size : {INT_MIN, -1, 0, 1, 2, 4, 16, kMaxWindowSize + 2, INT_MAX}) {
        EXPECT_FALSE(smoothVariable(set, "T", size, true, nullptr)) << size;
        EXPECT_FALSE(smoothVariable(*set.data(0), "T", size, true, nullptr)) << size;
        EXPECT_TRUE(log.contains(plog::error, "window size " + std::to_string(size) + " refused")) << size;
    }
    // The encoded form of the whole set shows that no refused call touched it.
    EXPECT_EQ(test::encoded(set), before);
    TeskDataSet empty;
    // The window size is checked even on an empty set: 2 fails, while 3 succeeds with nothing to
    // do.
    EXPECT_FALSE(smoothVariable(empty, "T", 2, true, nullptr));
    EXPECT_TRUE(smoothVariable(empty, "T", 3, true, nullptr));
    // A window wider than any grid is fine: it reaches the whole AOI.
    EXPECT_TRUE(smoothVariable(set, "T", kMaxWindowSize, true, nullptr));
}

TEST(VariableSmoothing, AoiRefusals) {
    auto noBlanking = gridWith(4, 4, plane);
    // Removing "sigma" makes the AOI refused.
    noBlanking->deleteVariable(noBlanking->varIndex("sigma"));
    auto notAGrid = test::withDataType(*gridWith(4, 4, plane), 0);
    auto grid = gridWith(4, 4, plane);
    EXPECT_FALSE(smoothVariable(*noBlanking, "T", 3, true, nullptr));
    EXPECT_FALSE(smoothVariable(*notAGrid, "T", 3, true, nullptr));
    EXPECT_FALSE(smoothVariable(*grid, "missing", 3, true, nullptr));
    EXPECT_TRUE(smoothVariable(*grid, "T", 3, true, nullptr));
}

TEST(VariableSmoothing, DataSetWalk) {
    auto noisy = [](float x, float y) { return std::sin(x * y); };
    TeskDataSet set;
    set.addData(gridWith(5, 6, noisy).release());
    // Element 1 has another data type and no "T" and is skipped. Element 2 is a grid without "T"
    // and fails. Element 3 is left unchanged, and progress grows by 30 (the 5 x 6 points of
    // element 0), so the walk stops at the first failure.
    set.addData(test::withDataType(*test::makeImageGridAoi(3, 3), 1).release());  // no "T", skipped
    set.addData(test::makeImageGridAoi(5, 6).release());                          // no "T": fails
    set.addData(gridWith(5, 6, noisy).release());
    const std::vector<float> untouched = valuesOf(*set.data(3), "T");
    int progress = 1;
    EXPECT_FALSE(smoothVariable(set, "T", 3, true, &progress));
    EXPECT_NE(valuesOf(*set.data(0), "T"), untouched);
    EXPECT_EQ(valuesOf(*set.data(3), "T"), untouched);
    EXPECT_EQ(progress, 1 + 30);
}

TEST(VariableSmoothing, SingleGridForm) {
    const int nx = 6, ny = 5;
    // A mask value of 0 is valid and -1 is blanked. Output is prefilled with -7 so that any write
    // can be seen.
    std::vector<float> input(nx * ny), mask(nx * ny, 0.0f), output(nx * ny, -7.0f);
    for (int p = 0; p < nx * ny; ++p) input[size_t(p)] = plane(float(p % nx), float(p / nx));
    mask[7] = -1.0f;
    // The even window 4 is refused before anything is written.
    EXPECT_FALSE(smooth(output.data(), input.data(), mask.data(), nx, ny, 4, true));
    EXPECT_EQ(output, std::vector<float>(nx * ny, -7.0f));
    ASSERT_TRUE(smooth(output.data(), input.data(), mask.data(), nx, ny, 5, true));
    for (int p = 0; p < nx * ny; ++p)
        if (p == 7)
            EXPECT_EQ(output[size_t(p)], -7.0f);
        else
            EXPECT_NEAR(output[size_t(p)], input[size_t(p)], 1e-5) << p;
}

}  // namespace
}  // namespace kelpa
