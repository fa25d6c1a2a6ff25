/*
 * Products of the fixed-size matrices and vectors. The template parameters check the inner
 * dimensions at compile time. Each result starts zero-initialised and is accumulated by plain
 * nested loops.
 */
#pragma once

#include "FixedMatrix.h"

namespace kelpa {

// Products of the fixed-size matrices and vectors.

template <int R, int K, int C>
FixedMatrix<R, C> operator*(const FixedMatrix<R, K>& a, const FixedMatrix<K, C>& b) {
    FixedMatrix<R, C> product{};
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j)
            for (int k = 0; k < K; ++k) product(i, j) += a(i, k) * b(k, j);
    return product;
}

template <int R, int C>
FixedVector<R> operator*(const FixedMatrix<R, C>& a, const FixedVector<C>& x) {
    FixedVector<R> product{};
    for (int i = 0; i < R; ++i)
        for (int k = 0; k < C; ++k) product[i] += a(i, k) * x[k];
    return product;
}

}  // namespace kelpa
