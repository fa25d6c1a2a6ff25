#pragma once

#include <cstddef>
#include <vector>

namespace kelpa {

// Symmetric matrix stored as its packed lower triangle, row by row:
// element (i, j) with j <= i lies at i(i + 1)/2 + j.
class SymmetricMatrix {
public:
    SymmetricMatrix() = default;
    explicit SymmetricMatrix(int n) { resize(n); }

    void resize(int n) {
        n_ = n > 0 ? n : 0;
        packed_.assign(size_t(n_) * (size_t(n_) + 1) / 2, 0.0);
    }

    int size() const { return n_; }
    static size_t index(int i, int j) {
        return i >= j ? size_t(i) * (i + 1) / 2 + j : size_t(j) * (j + 1) / 2 + i;
    }
    double& operator()(int i, int j) { return packed_[index(i, j)]; }
    double operator()(int i, int j) const { return packed_[index(i, j)]; }
    double* packed() { return packed_.data(); }
    const double* packed() const { return packed_.data(); }

private:
    int n_ = 0;
    std::vector<double> packed_;
};

}  // namespace kelpa
