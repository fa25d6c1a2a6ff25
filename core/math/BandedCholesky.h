#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelpa {

// Cholesky factorization of a symmetric positive definite band matrix, stored
// as its lower band: entry (i, j) for j <= i <= j + halfBandwidth. A dense
// matrix is the case halfBandwidth = n - 1.
class BandedCholesky {
public:
    // Largest band accepted (entries), so a size that cannot be held is
    // refused rather than attempted.
    static constexpr int64_t kMaxEntries = int64_t(1) << 28;

    // Makes an n x n zero matrix; false (and empty) when the band is too large.
    bool reset(int n, int halfBandwidth);

    int size() const { return n_; }
    int halfBandwidth() const { return p_; }
    // Lower-band entry (i, j), j <= i <= j + halfBandwidth.
    double& at(int i, int j) { return band_[size_t(int64_t(i) * (p_ + 1) + (j - i + p_))]; }
    double at(int i, int j) const { return band_[size_t(int64_t(i) * (p_ + 1) + (j - i + p_))]; }

    // Factorizes in place. Fails when a pivot is not above relativeTolerance
    // times the largest diagonal entry (numerically singular) or not finite.
    bool factorize(double relativeTolerance);
    // Solves A x = b in place after a successful factorize.
    void solve(double* b) const;

private:
    int n_ = 0;
    int p_ = 0;
    std::vector<double> band_;
};

}  // namespace kelpa
