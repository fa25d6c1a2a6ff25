/*
 * Stores the lower band of a symmetric matrix row by row, with p + 1 slots per row. It factorizes
 * in place into L with A = L L^T, then solves by forward and back substitution over the same
 * storage. The order is: reset, fill entries through at, factorize, then solve as many right-hand
 * sides as needed.
 */
#include "BandedCholesky.h"

#include <algorithm>
#include <cmath>

namespace kelpa {

bool BandedCholesky::reset(int n, int halfBandwidth) {
    // Cleared first, so a refused size leaves an empty matrix rather than the previous one.
    n_ = p_ = 0;
    band_.clear();
    if (n < 1 || halfBandwidth < 0) return false;
    // A band wider than n - 1 holds nothing extra. For example, n = 3 with p = 10 stores 3 x 3
    // entries.
    halfBandwidth = std::min(halfBandwidth, n - 1);
    const int64_t entries = int64_t(n) * (int64_t(halfBandwidth) + 1);
    if (entries > kMaxEntries) return false;
    band_.assign(size_t(entries), 0.0);
    n_ = n;
    p_ = halfBandwidth;
    return true;
}

bool BandedCholesky::factorize(double relativeTolerance) {
    double largestDiagonal = 0.0;
    for (int i = 0; i < n_; ++i) largestDiagonal = std::max(largestDiagonal, std::fabs(at(i, i)));
    const double threshold = relativeTolerance * largestDiagonal;
    for (int i = 0; i < n_; ++i) {
        const int first = std::max(0, i - p_);
        double* rowI = &at(i, first);
        for (int j = first; j <= i; ++j) {
            // Columns shared by rows i and j of L, left of column j.
            const int k0 = std::max(first, j - p_);
            const double* li = rowI + (k0 - first);
            const double* lj = &at(j, k0);
            double sum = at(i, j);
            for (int k = 0; k < j - k0; ++k) sum -= li[k] * lj[k];
            if (j < i) {
                at(i, j) = sum / at(j, j);
            } else {
                // The negated comparison also rejects a NaN pivot, along with small or negative
                // ones.
                if (!(sum > threshold) || !std::isfinite(sum)) return false;
                at(i, i) = std::sqrt(sum);
            }
        }
    }
    // An empty matrix, including one left by a refused reset, reports failure.
    return n_ > 0;
}

void BandedCholesky::solve(double* b) const {
    for (int i = 0; i < n_; ++i) {
        const int first = std::max(0, i - p_);
        double sum = b[i];
        for (int k = first; k < i; ++k) sum -= at(i, k) * b[k];
        b[i] = sum / at(i, i);
    }
    // Back substitution uses L^T, reading column i of L as at(k, i) over the rows below.
    for (int i = n_ - 1; i >= 0; --i) {
        const int last = std::min(n_ - 1, i + p_);
        double sum = b[i];
        for (int k = i + 1; k <= last; ++k) sum -= at(k, i) * b[k];
        b[i] = sum / at(i, i);
    }
}

}  // namespace kelpa
