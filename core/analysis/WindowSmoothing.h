#pragma once

// Parallel window smoothing: at every valid grid point, the centre value of
// the weighted least-squares plane v = a + b dx + c dy through the valid
// points of the square window around it (clipped at the grid border).
//
// The window weight of offset (dx, dy) is g(dx) g(dy) with g(d) = expf((c d) d)
// when weighted and 1 otherwise, so every sum of the plane fit is a separable
// convolution: one pass along the row, one along the column, O(window) per
// point rather than O(window^2). Each point's sums are formed in a fixed order
// whatever the worker that computes it, so the result is the same for every
// worker count.

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "math/Vector.h"

namespace kelpa {

// Smooths inputs[k] into outputs[k] for every k < outputs.size(). All grids and
// the mask are row-major, nx columns by ny rows; a point is valid when its mask
// value is >= 0 (NaN is not). Invalid points, and valid points whose valid
// window points lie on one grid line, are not written. An output may be one of
// the inputs or the mask: such grids are copied first.
// Returns false and writes nothing when windowSize is even or below 1, when
// there are fewer inputs than outputs or a grid pointer is null, or when the
// workers cannot be prepared. Returns false after the work when a worker could
// not run or the process-wide AnalysisContext reports a cancel; the outputs
// are then partly written.
bool smooth(const Array1<float*>& outputs, const Array1<const float*>& inputs, const float* mask, int nx,
            int ny, int windowSize, bool weighted);

// As smooth, with the constant c of the weights given (used when weighted).
bool smoothWithWeightConstant(const Array1<float*>& outputs, const Array1<const float*>& inputs,
                              const float* mask, int nx, int ny, int windowSize, bool weighted,
                              float weightConstant);

// The weight constant of smooth: -6.283 / windowSize^2, divided in double and
// rounded to float.
float windowWeightConstant(int windowSize);

// One worker of smooth: it smooths the rows [rowBegin, rowEnd) of every output.
// Its working memory is allocated by the constructor, so a worker that exists
// can run; run() reports any failure through succeeded() rather than throwing.
class SmoothThread {
public:
    // axisWeights[d] is g(d) for d = 0 .. the largest offset the grid can reach.
    SmoothThread(const Array1<float*>& outputs, const Array1<const float*>& inputs, const float* mask,
                 const std::vector<double>& axisWeights, int nx, int ny, int rowBegin, int rowEnd);
    ~SmoothThread();
    SmoothThread(const SmoothThread&) = delete;
    SmoothThread& operator=(const SmoothThread&) = delete;

    // Runs run() on a thread of its own. False when the worker already has a
    // thread ("There is already a thread running.") or none could be made.
    bool start();
    // Waits for the thread started by start(), if any.
    void join();
    // The work itself, on the calling thread.
    void run();
    // True when run() finished every row without a cancel.
    bool succeeded() const { return succeeded_; }

private:
    // False when a cancel was seen.
    bool smoothStrip(int column0, int width);
    void rowMoments(int row, int column0, int width, double* slot);
    void fitRow(int row, int column0, int width);

    Array1<float*> outputs_;
    Array1<const float*> inputs_;
    const float* mask_;
    std::vector<double> axisWeights_;
    int nx_;
    int ny_;
    int rowBegin_;
    int rowEnd_;
    int reachX_;
    int reachY_;
    int stripWidth_;
    // Row moments of the window rows in flight, the padded rows they are
    // formed from and the column sums of one output row.
    std::vector<double> ring_;
    std::vector<double> padded_;
    std::vector<double> sums_;
    // The window weights times d^0, d^1, d^2 for d = 0 .. reach, where the
    // values at offsets +d and -d of the pass under way start, and a row of
    // zeros for offsets beyond the grid.
    std::vector<double> weightsByPower_[3];
    const double* powerWeights_[3] = {};
    std::vector<const double*> above_;
    std::vector<const double*> below_;
    std::vector<double> zeros_;
    std::unique_ptr<std::thread> thread_;
    bool succeeded_ = false;
};

}  // namespace kelpa
