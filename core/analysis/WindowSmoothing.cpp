#include "analysis/WindowSmoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <atomic>
#include <functional>
#include <new>
#include <type_traits>
#include <vector>

#include "analysis/RowRuns.h"
#include "math/AnalysisContext.h"
#include "math/CPUInfo.h"
#include "math/LargeArrays.h"
#include "math/Log.h"
#include "math/ParallelRows.h"

namespace kelpa {

namespace {

// Row moments per window row: the mask's sum of g, g dx and g dx^2, then per
// grid the sums of g v and g v dx.
constexpr int kMaskMoments = 3;
constexpr int kGridMoments = 2;
// Column sums per point: the six of the normal matrix, then three per grid.
constexpr int kNormalSums = 6;
constexpr int kGridSums = 3;
// The grid is cut into column strips. A strip's window rows stay within a
// core's cache even for large windows, and its rows are long enough for the
// prefetcher. Not a power of two: the window rows of a strip would then share
// cache sets. The strips share the columns equally, at most this wide.
constexpr int kStripWidth = 240;
// The normal matrix of a window whose valid points lie on one line is
// singular up to rounding: its determinant relative to the product of its
// diagonal (1 for independent unknowns) then vanishes.
constexpr double kSingularRatio = 1e-12;

// The window sums of one source along one axis, for the powers p < kPowers:
// out[p][j] = sum over d = -reach..reach of g(|d|) d^p v(d)[j], with v(d) the
// source at offset d (zeros beyond the grid). The window is symmetric, so the
// offsets are taken in pairs: g(d) (v(d) + v(-d)) for even p, g(d) d (v(d) -
// v(-d)) for odd p, the centre first and d ascending, one fixed order for
// every column; blocks of columns are summed in registers.
template <int kPowers>
void windowSums(double* const* out, const double* centre, const double* const* above,
                const double* const* below, const double* const* weights, int reach, int width) {
    constexpr int kBlock = 4;
    auto columns = [&](int j, auto count) {
        double acc[kPowers][decltype(count)::value];
        for (int t = 0; t < count; ++t) {
            acc[0][t] = weights[0][0] * centre[j + t];
            for (int p = 1; p < kPowers; ++p) acc[p][t] = 0.0;
        }
        for (int d = 1; d <= reach; ++d) {
            const double* __restrict up = above[d] + j;
            const double* __restrict down = below[d] + j;
            for (int t = 0; t < count; ++t) {
                const double sum = up[t] + down[t];
                acc[0][t] += weights[0][d] * sum;
                if constexpr (kPowers > 1) acc[1][t] += weights[1][d] * (up[t] - down[t]);
                if constexpr (kPowers > 2) acc[2][t] += weights[2][d] * sum;
            }
        }
        for (int p = 0; p < kPowers; ++p)
            for (int t = 0; t < count; ++t) out[p][j + t] = acc[p][t];
    };
    int j = 0;
    for (; j + kBlock <= width; j += kBlock) columns(j, std::integral_constant<int, kBlock>());
    for (; j < width; ++j) columns(j, std::integral_constant<int, 1>());
}

bool overlaps(const float* a, const float* b, size_t count) {
    const std::less<const float*> before;
    return before(a, b + count) && before(b, a + count);
}

// Smooths column strips over all the rows, with working memory for one strip.
class StripSmoother {
public:
    // axisWeights[d] is g(d) for d = 0 .. the largest offset the grid can reach.
    StripSmoother(const Array1<float*>& outputs, const Array1<const float*>& inputs, const float* mask,
                  const std::vector<double>& axisWeights, int nx, int ny);

    // The columns [column0, column0 + width), width at most kStripWidth, of
    // the rows [rowBegin, rowEnd). False when a cancel was seen.
    bool smoothRows(int column0, int width, int rowBegin, int rowEnd);

private:
    void rowMoments(int row, int column0, int width, double* slot);
    void fitRow(int row, int column0, int width);

    const Array1<float*>& outputs_;
    const Array1<const float*>& inputs_;
    const float* mask_;
    int nx_;
    int ny_;
    int reachX_;
    int reachY_;
    int stripWidth_;
    // The strip (by its first column, -1: none) and the row after the last
    // row smoothed, and the next window row the ring needs.
    int lastColumn0_ = -1;
    int followingRow_ = 0;
    int nextRow_ = 0;
    // Row moments of the window rows in flight (large for large windows, and
    // made by every worker of every call), the padded rows they are formed
    // from and the column sums of one output row.
    LargeArray<double> ring_;
    std::vector<double> padded_;
    std::vector<double> sums_;
    // The window weights times d^0, d^1, d^2 for d = 0 .. reach, where the
    // values at offsets +d and -d of the pass under way start, and a row of
    // zeros for offsets beyond the grid.
    std::vector<double> weightsByPower_[3];
    const double* powerWeights_[3] = {};
    std::vector<const double*> above_;
    std::vector<const double*> below_;
    std::vector<const double*> windowRows_;
    std::vector<double> zeros_;
};

}  // namespace

float windowWeightConstant(int windowSize) {
    return float(kWindowWeightNumerator / (double(windowSize) * double(windowSize)));
}

bool smooth(const Array1<float*>& outputs, const Array1<const float*>& inputs, const float* mask, int nx,
            int ny, int windowSize, bool weighted) {
    return smoothWithWeightConstant(outputs, inputs, mask, nx, ny, windowSize, weighted,
                                    windowWeightConstant(windowSize));
}

bool smoothWithWeightConstant(const Array1<float*>& outputs, const Array1<const float*>& inputs,
                              const float* mask, int nx, int ny, int windowSize, bool weighted,
                              float weightConstant) {
    if (windowSize < 1 || windowSize % 2 == 0) {
        LOG_ERROR << "Smoothing window must be odd and at least 1: " << windowSize;
        return false;
    }
    if (inputs.size() < outputs.size() || !mask) return false;
    for (size_t k = 0; k < outputs.size(); ++k)
        if (!outputs[k] || !inputs[k]) return false;
    if (outputs.empty() || nx < 1 || ny < 1) return true;

    // Only offsets that reach another grid point matter: a window larger than
    // the grid costs no more than the grid.
    const int reach = std::min(windowSize / 2, std::max(nx, ny) - 1);
    const size_t count = size_t(nx) * size_t(ny);
    try {
        std::vector<double> axisWeights(size_t(reach) + 1, 1.0);
        if (weighted)
            for (int d = 0; d <= reach; ++d)
                axisWeights[size_t(d)] = double(std::exp((weightConstant * float(d)) * float(d)));

        // Workers read window rows that other workers write when an output is
        // also an input or the mask: smooth from copies of those.
        std::vector<std::vector<float>> copies;
        auto stable = [&](const float* grid) {
            for (float* output : outputs)
                if (overlaps(output, grid, count)) {
                    copies.emplace_back(grid, grid + count);
                    return static_cast<const float*>(copies.back().data());
                }
            return grid;
        };
        copies.reserve(outputs.size() + 1);
        Array1<const float*> sources(outputs.size());
        for (size_t k = 0; k < outputs.size(); ++k) sources[k] = stable(inputs[k]);
        const float* stableMask = stable(mask);

        const int strips = (nx + kStripWidth - 1) / kStripWidth;
        const int workers = std::max(CPUInfo::numCPU(), 1);
        RowRuns runs(strips, ny, workers, reach);
        std::atomic<bool> canceled{false};
        // A worker's time, roughly: about 1.5 ns a point, window offset and
        // grid (the mask counting as one), each offset taken along both axes.
        const double workerNanoseconds =
            1.5 * double(count) / workers * (2 * reach + 1) * double(outputs.size() + 1);
        // Each band is a worker taking rows until none are left: a thread
        // that runs several finds little left for the later ones.
        const bool done = forEachRowBand(workers, workerNanoseconds, [&](int, int) {
            StripSmoother smoother(outputs, sources, stableMask, axisWeights, nx, ny);
            int run = -1;
            int64_t begin, end;
            while (!canceled && runs.next(run, begin, end)) {
                const int strip = int(begin / ny), row = int(begin % ny);
                const int column0 = int(int64_t(nx) * strip / strips);
                const int columnEnd = int(int64_t(nx) * (strip + 1) / strips);
                if (!smoother.smoothRows(column0, columnEnd - column0, row, row + int(end - begin)))
                    canceled = true;
            }
        });
        return done && !canceled;
    } catch (const std::bad_alloc&) {
        LOG_ERROR << "Not enough memory for smoothing.";
        return false;
    }
}

StripSmoother::StripSmoother(const Array1<float*>& outputs, const Array1<const float*>& inputs,
                             const float* mask, const std::vector<double>& axisWeights, int nx, int ny)
    : outputs_(outputs), inputs_(inputs), mask_(mask), nx_(nx), ny_(ny) {
    const int reach = int(axisWeights.size()) - 1;
    reachX_ = std::max(0, std::min(reach, nx_ - 1));
    reachY_ = std::max(0, std::min(reach, ny_ - 1));
    const size_t grids = outputs_.size();
    const size_t moments = kMaskMoments + kGridMoments * grids;
    const size_t slots = size_t(2 * reachY_ + 1);
    stripWidth_ = std::min(nx_, kStripWidth);
    const size_t ringSize = slots * moments * size_t(stripWidth_);
    ring_ = makeLargeArray<double>(ringSize);
    std::fill_n(ring_.get(), ringSize, 0.0);
    padded_.resize((1 + grids) * size_t(stripWidth_ + 2 * reachX_));
    sums_.resize((kNormalSums + kGridSums * grids) * size_t(stripWidth_));
    const size_t offsets = size_t(std::max(reachX_, reachY_) + 1);
    for (int p = 0; p < 3; ++p) {
        weightsByPower_[p].resize(offsets);
        for (size_t d = 0; d < offsets; ++d)
            weightsByPower_[p][d] = p == 0 ? axisWeights[d] : weightsByPower_[p - 1][d] * double(d);
        powerWeights_[p] = weightsByPower_[p].data();
    }
    above_.resize(offsets);
    below_.resize(offsets);
    windowRows_.resize(slots);
    zeros_.assign(size_t(stripWidth_), 0.0);
}

bool StripSmoother::smoothRows(int column0, int width, int rowBegin, int rowEnd) {
    const AnalysisContext& context = AnalysisContext::defaultContext();
    const int slots = 2 * reachY_ + 1;
    const size_t slotSize = (kMaskMoments + kGridMoments * outputs_.size()) * size_t(stripWidth_);
    // Rows that continue the last ones smoothed find most of their window
    // rows in the ring already.
    if (column0 != lastColumn0_ || rowBegin != followingRow_) nextRow_ = std::max(0, rowBegin - reachY_);
    lastColumn0_ = column0;
    for (int row = rowBegin; row < rowEnd; ++row) {
        if (context.wasCanceled()) return false;
        for (const int last = std::min(ny_ - 1, row + reachY_); nextRow_ <= last; ++nextRow_)
            rowMoments(nextRow_, column0, width, &ring_[size_t(nextRow_ % slots) * slotSize]);
        fitRow(row, column0, width);
        followingRow_ = row + 1;
    }
    return true;
}

// The row pass: for each column of the strip, the sums over dx of the
// window's row weights times 1, dx, dx^2 at valid points (mask), and times
// v, v dx (each grid). Columns outside the grid and invalid points give 0.
void StripSmoother::rowMoments(int row, int column0, int width, double* slot) {
    const size_t grids = outputs_.size();
    const int padWidth = width + 2 * reachX_;
    const size_t padStride = size_t(stripWidth_ + 2 * reachX_);
    const size_t rowStart = size_t(row) * size_t(nx_);
    double* validity = padded_.data();
    for (int t = 0; t < padWidth; ++t) {
        const int column = column0 - reachX_ + t;
        const bool valid = column >= 0 && column < nx_ && mask_[rowStart + size_t(column)] >= 0;
        validity[t] = valid ? 1.0 : 0.0;
        for (size_t k = 0; k < grids; ++k)
            padded_[(k + 1) * padStride + size_t(t)] = valid ? double(inputs_[k][rowStart + size_t(column)]) : 0.0;
    }

    // Offset d of column j is padded element j + reachX + d.
    const size_t stride = size_t(stripWidth_);
    auto sums = [&](auto powers, double* first, const double* source) {
        double* out[3] = {first, first + stride, first + 2 * stride};
        for (int d = 0; d <= reachX_; ++d) {
            above_[size_t(d)] = source + reachX_ + d;
            below_[size_t(d)] = source + reachX_ - d;
        }
        windowSums<decltype(powers)::value>(out, source + reachX_, above_.data(), below_.data(), powerWeights_,
                                            reachX_, width);
    };
    sums(std::integral_constant<int, kMaskMoments>(), slot, validity);
    for (size_t k = 0; k < grids; ++k)
        sums(std::integral_constant<int, kGridMoments>(), slot + (kMaskMoments + kGridMoments * k) * stride,
             padded_.data() + (k + 1) * padStride);
}

// The column pass over the window rows held in the ring, then the plane fit
// at each valid point of the output row.
void StripSmoother::fitRow(int row, int column0, int width) {
    const size_t grids = outputs_.size();
    const size_t stride = size_t(stripWidth_);
    const size_t slots = size_t(2 * reachY_ + 1);
    const size_t slotSize = (kMaskMoments + kGridMoments * grids) * stride;
    double* sums = sums_.data();
    // Window rows beyond the grid add zeros.
    // The ring slots of the window rows at offsets -reachY .. reachY, found
    // once per row rather than per moment: a narrow strip has few columns to
    // spread that cost over.
    for (int d = -reachY_; d <= reachY_; ++d) {
        const int windowRow = row + d;
        windowRows_[size_t(d + reachY_)] =
            windowRow >= 0 && windowRow < ny_ ? &ring_[(size_t(windowRow) % slots) * slotSize] : nullptr;
    }
    const double* const* centre = windowRows_.data() + reachY_;
    auto sumsOf = [&](auto powers, size_t moment, std::initializer_list<double*> targets) {
        for (int d = 0; d <= reachY_; ++d) {
            above_[size_t(d)] = centre[d] ? centre[d] + moment * stride : zeros_.data();
            below_[size_t(d)] = centre[-d] ? centre[-d] + moment * stride : zeros_.data();
        }
        double* out[3];
        std::copy(targets.begin(), targets.end(), out);
        windowSums<decltype(powers)::value>(out, above_[0], above_.data(), below_.data(), powerWeights_, reachY_,
                                            width);
    };
    using One = std::integral_constant<int, 1>;
    using Two = std::integral_constant<int, 2>;
    using Three = std::integral_constant<int, 3>;
    // sum w, sum w dy, sum w dy^2; sum w dx, sum w dx dy; sum w dx^2.
    sumsOf(Three(), 0, {sums, sums + 2 * stride, sums + 5 * stride});
    sumsOf(Two(), 1, {sums + stride, sums + 4 * stride});
    sumsOf(One(), 2, {sums + 3 * stride});
    for (size_t k = 0; k < grids; ++k) {
        const size_t moment = kMaskMoments + kGridMoments * k;
        double* target = sums + (kNormalSums + kGridSums * k) * stride;
        sumsOf(Two(), moment, {target, target + 2 * stride});  // sum w v, sum w v dy
        sumsOf(One(), moment + 1, {target + stride});          // sum w v dx
    }

    const size_t rowStart = size_t(row) * size_t(nx_) + size_t(column0);
    for (int j = 0; j < width; ++j) {
        if (!(mask_[rowStart + size_t(j)] >= 0)) continue;
        const double a00 = sums[j], a01 = sums[stride + j], a02 = sums[2 * stride + j];
        const double a11 = sums[3 * stride + j], a12 = sums[4 * stride + j], a22 = sums[5 * stride + j];
        // The first row of the inverse normal matrix, from its cofactors.
        const double c0 = a11 * a22 - a12 * a12;
        const double c1 = a02 * a12 - a01 * a22;
        const double c2 = a01 * a12 - a11 * a02;
        const double det = a00 * c0 + a01 * c1 + a02 * c2;
        if (!(det > kSingularRatio * a00 * a11 * a22)) continue;
        const double inverse = 1.0 / det;
        for (size_t k = 0; k < grids; ++k) {
            const double* b = sums + (kNormalSums + kGridSums * k) * stride + j;
            outputs_[k][rowStart + size_t(j)] = float((c0 * b[0] + c1 * b[stride] + c2 * b[2 * stride]) * inverse);
        }
    }
}

}  // namespace kelpa
