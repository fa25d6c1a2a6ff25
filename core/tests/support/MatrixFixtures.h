#pragma once

// Matrices for the math tests, built from their elements.

#include <vector>

#include "math/Matrix.h"

namespace kelpa::test {

// A rows x columns matrix from its elements in row-major order.
inline Matrix makeMatrix(int rows, int columns, const std::vector<double>& values) {
    Matrix m(rows, columns);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) m[i][j] = values[size_t(i * columns + j)];
    return m;
}

}  // namespace kelpa::test
