#include "analysis/VariableSmoothing.h"

#include <algorithm>
#include <cstdint>

#include "analysis/GridAois.h"
#include "analysis/WindowSize.h"
#include "analysis/WindowSmoothing.h"
#include "math/LargeArrays.h"
#include "math/ParallelRows.h"

namespace kelpa {

bool smooth(float* output, const float* input, const float* mask, int nx, int ny, int windowSize, bool weighted) {
    const float constant = float(kWindowWeightNumerator) / float(int64_t(windowSize) * windowSize);
    return smoothWithWeightConstant({output}, {input}, mask, nx, ny, windowSize, weighted, constant);
}

bool smoothVariable(TeskData& data, const std::string& name, int windowSize, bool weighted, int* progress) {
    const float* blanking = nullptr;
    float* values = nullptr;
    if (data.dataType() != kGridDataType || !isUsableWindowSize(windowSize, "Smoothing") ||
        !data.findBlankingVariable(blanking) || !data.findVariable(name, values))
        return false;
    data.clearSearchTrees();
    const size_t count = size_t(data.matrixSize());
    if (count) {
        // The result starts as the input, so points the fit cannot reach keep
        // their values, and a failure leaves the variable as it was. Both
        // copies run in parallel: on one thread they would cost about as much
        // as the parallel smoothing itself.
        const LargeArray<float> result = makeLargeArray<float>(count);
        const size_t columns = size_t(data.numColumns());
        auto copyRows = [&](const float* from, float* to) {
            // About half a nanosecond a value.
            return forEachRowBand(data.numRows(), 0.5 * double(columns), [&](int rowBegin, int rowEnd) {
                std::copy(from + size_t(rowBegin) * columns, from + size_t(rowEnd) * columns,
                          to + size_t(rowBegin) * columns);
            });
        };
        if (!copyRows(values, result.get()) ||
            !smooth(result.get(), values, blanking, data.numColumns(), data.numRows(), windowSize, weighted) ||
            !copyRows(result.get(), values))
            return false;
    }
    if (progress) *progress += data.matrixSize();
    return true;
}

bool smoothVariable(TeskDataSet& set, const std::string& name, int windowSize, bool weighted, int* progress) {
    return isUsableWindowSize(windowSize, "Smoothing") && forEachGridAoi(set, [&](TeskData& data) {
               return smoothVariable(data, name, windowSize, weighted, progress);
           });
}

}  // namespace kelpa
