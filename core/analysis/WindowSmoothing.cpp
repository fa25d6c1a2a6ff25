#include "analysis/WindowSmoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>

#include "math/AnalysisContext.h"
#include "math/CPUInfo.h"
#include "math/Log.h"

namespace kelpa {

namespace {

// Row moments per window row: the mask's sum of g, g dx and g dx^2, then per
// grid the sums of g v and g v dx.
constexpr int kMaskMoments = 3;
constexpr int kGridMoments = 2;
// Column sums per point: the six of the normal matrix, then three per grid.
constexpr int kNormalSums = 6;
constexpr int kGridSums = 3;
// Working memory of one strip's window rows: kept within a core's cache.
constexpr size_t kRingBytes = size_t(1) << 20;
constexpr int kMinStripWidth = 64;
// The normal matrix of a window whose valid points lie on one line is
// singular up to rounding: its determinant relative to the product of its
// diagonal (1 for independent unknowns) then vanishes.
constexpr double kSingularRatio = 1e-12;

// out[j] = sum over k of weights[k] * sources[k][j], k ascending: one fixed
// order per column, with blocks of columns summed in registers.
void weightedSum(double* __restrict out, const double* const* sources, const double* weights, int terms,
                 int width) {
    constexpr int kBlock = 8;
    int j = 0;
    for (; j + kBlock <= width; j += kBlock) {
        double acc[kBlock] = {};
        for (int k = 0; k < terms; ++k) {
            const double* __restrict source = sources[k] + j;
            const double w = weights[k];
            for (int t = 0; t < kBlock; ++t) acc[t] += w * source[t];
        }
        for (int t = 0; t < kBlock; ++t) out[j + t] = acc[t];
    }
    for (; j < width; ++j) {
        double acc = 0.0;
        for (int k = 0; k < terms; ++k) acc += weights[k] * sources[k][j];
        out[j] = acc;
    }
}

bool overlaps(const float* a, const float* b, size_t count) {
    const std::less<const float*> before;
    return before(a, b + count) && before(b, a + count);
}

}  // namespace

float windowWeightConstant(int windowSize) {
    return float(-6.283 / (double(windowSize) * double(windowSize)));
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

        const int threads = std::min(std::max(CPUInfo::numCPU(), 1), ny);
        std::vector<std::unique_ptr<SmoothThread>> workers;
        for (int k = 0; k < threads; ++k) {
            const int rowBegin = int(int64_t(ny) * k / threads);
            const int rowEnd = int(int64_t(ny) * (k + 1) / threads);
            workers.push_back(std::make_unique<SmoothThread>(outputs, sources, stableMask, axisWeights, nx, ny,
                                                             rowBegin, rowEnd));
        }
        // A worker whose thread cannot be made runs here instead.
        for (auto& worker : workers)
            if (!worker->start()) worker->run();
        bool ok = true;
        for (auto& worker : workers) {
            worker->join();
            ok = ok && worker->succeeded();
        }
        return ok;
    } catch (const std::bad_alloc&) {
        LOG_ERROR << "Not enough memory for smoothing.";
        return false;
    }
}

SmoothThread::SmoothThread(const Array1<float*>& outputs, const Array1<const float*>& inputs,
                           const float* mask, const std::vector<double>& axisWeights, int nx, int ny,
                           int rowBegin, int rowEnd)
    : outputs_(outputs),
      inputs_(inputs.begin(), inputs.begin() + std::min(inputs.size(), outputs.size())),
      mask_(mask),
      axisWeights_(axisWeights),
      nx_(nx),
      ny_(ny),
      rowBegin_(rowBegin),
      rowEnd_(rowEnd) {
    const int reach = int(axisWeights_.size()) - 1;
    reachX_ = std::max(0, std::min(reach, nx_ - 1));
    reachY_ = std::max(0, std::min(reach, ny_ - 1));
    const size_t grids = outputs_.size();
    const size_t moments = kMaskMoments + kGridMoments * grids;
    const size_t slots = size_t(2 * reachY_ + 1);
    const size_t fitting = kRingBytes / (slots * moments * sizeof(double));
    stripWidth_ = int(std::min<size_t>(size_t(std::max(nx_, 1)), std::max<size_t>(fitting, kMinStripWidth)));
    ring_.resize(slots * moments * size_t(stripWidth_));
    padded_.resize((1 + grids) * size_t(stripWidth_ + 2 * reachX_));
    sums_.resize((kNormalSums + kGridSums * grids) * size_t(stripWidth_));
    const size_t terms = size_t(2 * std::max(reachX_, reachY_) + 1);
    termWeights_.resize(3 * terms);
    termSources_.resize(terms);
}

SmoothThread::~SmoothThread() { join(); }

bool SmoothThread::start() {
    if (thread_) {
        LOG_ERROR << "There is already a thread running.";
        return false;
    }
    try {
        thread_ = std::make_unique<std::thread>(&SmoothThread::run, this);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void SmoothThread::join() {
    if (thread_ && thread_->joinable()) thread_->join();
}

void SmoothThread::run() {
    succeeded_ = false;
    try {
        for (int column0 = 0; column0 < nx_; column0 += stripWidth_)
            if (!smoothStrip(column0, std::min(stripWidth_, nx_ - column0))) return;
        succeeded_ = true;
    } catch (const std::exception& e) {
        LOG_ERROR << "Smoothing worker failed: " << e.what();
    }
}

bool SmoothThread::smoothStrip(int column0, int width) {
    const AnalysisContext& context = AnalysisContext::defaultContext();
    const size_t slots = size_t(2 * reachY_ + 1);
    const size_t slotSize = (kMaskMoments + kGridMoments * outputs_.size()) * size_t(stripWidth_);
    int nextRow = std::max(0, rowBegin_ - reachY_);
    for (int row = rowBegin_; row < rowEnd_; ++row) {
        if (context.wasCanceled()) return false;
        for (const int last = std::min(ny_ - 1, row + reachY_); nextRow <= last; ++nextRow)
            rowMoments(nextRow, column0, width, &ring_[(size_t(nextRow) % slots) * slotSize]);
        fitRow(row, column0, width);
    }
    return true;
}

// The row pass: for each column of the strip, the sums over dx of the
// window's row weights times 1, dx, dx^2 at valid points (mask), and times
// v, v dx (each grid). Columns outside the grid and invalid points give 0.
void SmoothThread::rowMoments(int row, int column0, int width, double* slot) {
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

    // The window's weights times 1, dx, dx^2, and where each offset's values start.
    const int terms = 2 * reachX_ + 1;
    double* weights = termWeights_.data();
    for (int t = 0; t < terms; ++t) {
        const int d = t - reachX_;
        weights[t] = axisWeights_[size_t(std::abs(d))];
        weights[terms + t] = weights[t] * d;
        weights[2 * terms + t] = weights[terms + t] * d;
    }
    const size_t stride = size_t(stripWidth_);
    auto sum = [&](double* out, const double* source, int power) {
        for (int t = 0; t < terms; ++t) termSources_[size_t(t)] = source + t;
        weightedSum(out, termSources_.data(), weights + power * terms, terms, width);
    };
    for (int power = 0; power < kMaskMoments; ++power) sum(slot + size_t(power) * stride, validity, power);
    for (size_t k = 0; k < grids; ++k) {
        const double* values = padded_.data() + (k + 1) * padStride;
        double* moments = slot + (kMaskMoments + kGridMoments * k) * stride;
        sum(moments, values, 0);
        sum(moments + stride, values, 1);
    }
}

// The column pass over the window rows held in the ring, then the plane fit
// at each valid point of the output row.
void SmoothThread::fitRow(int row, int column0, int width) {
    const size_t grids = outputs_.size();
    const size_t stride = size_t(stripWidth_);
    const size_t slots = size_t(2 * reachY_ + 1);
    const size_t slotSize = (kMaskMoments + kGridMoments * grids) * stride;
    double* sums = sums_.data();
    const int first = std::max(0, row - reachY_);
    const int terms = std::min(ny_ - 1, row + reachY_) - first + 1;
    // The window's weights times 1, dy, dy^2 for the rows first .. last.
    double* weights = termWeights_.data();
    for (int k = 0; k < terms; ++k) {
        const int d = first + k - row;
        weights[k] = axisWeights_[size_t(std::abs(d))];
        weights[terms + k] = weights[k] * d;
        weights[2 * terms + k] = weights[terms + k] * d;
    }
    auto sum = [&](double* out, size_t moment, int power) {
        for (int k = 0; k < terms; ++k)
            termSources_[size_t(k)] = &ring_[(size_t(first + k) % slots) * slotSize + moment * stride];
        weightedSum(out, termSources_.data(), weights + power * terms, terms, width);
    };
    sum(sums, 0, 0);               // sum w
    sum(sums + stride, 1, 0);      // sum w dx
    sum(sums + 2 * stride, 0, 1);  // sum w dy
    sum(sums + 3 * stride, 2, 0);  // sum w dx^2
    sum(sums + 4 * stride, 1, 1);  // sum w dx dy
    sum(sums + 5 * stride, 0, 2);  // sum w dy^2
    for (size_t k = 0; k < grids; ++k) {
        const size_t moment = kMaskMoments + kGridMoments * k;
        double* target = sums + (kNormalSums + kGridSums * k) * stride;
        sum(target, moment, 0);               // sum w v
        sum(target + stride, moment + 1, 0);  // sum w v dx
        sum(target + 2 * stride, moment, 1);  // sum w v dy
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
