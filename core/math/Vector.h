#pragma once

#include <cstdint>
#include <vector>

namespace kelpa {

// Dynamic vector of doubles: growing it zero-fills the new elements.
using Vector = std::vector<double>;

// Owning one-dimensional array.
template <class T>
using Array1 = std::vector<T>;

// A grid node: row, then column.
struct Index2 {
    int32_t row = 0;
    int32_t column = 0;
};

}  // namespace kelpa
