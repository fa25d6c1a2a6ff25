#pragma once

#include "Array2.h"
#include "Vector.h"

namespace kelpa {

// Dynamic matrix of doubles, zero-filled when made or resized.
class Matrix : public Array2<double> {
public:
    Matrix() = default;
    Matrix(int rows, int columns) : Array2<double>(rows, columns) {}
};

}  // namespace kelpa
