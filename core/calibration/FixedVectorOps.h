#pragma once

// Fixed-size vector arithmetic for the camera and stereo geometry; the matrix
// products are in math/FixedMatrixProducts.h. The operators live in their own
// namespace so that they reach only the code that asks for them with
// `using namespace kelpa::vecops;`.

#include <cmath>

#include "math/FixedMatrix.h"
#include "math/FixedMatrixProducts.h"

namespace kelpa::vecops {

template <int N>
FixedVector<N> operator+(const FixedVector<N>& a, const FixedVector<N>& b) {
    FixedVector<N> r;
    for (int i = 0; i < N; ++i) r[i] = a[i] + b[i];
    return r;
}

template <int N>
FixedVector<N> operator-(const FixedVector<N>& a, const FixedVector<N>& b) {
    FixedVector<N> r;
    for (int i = 0; i < N; ++i) r[i] = a[i] - b[i];
    return r;
}

template <int N>
FixedVector<N> operator*(double s, const FixedVector<N>& a) {
    FixedVector<N> r;
    for (int i = 0; i < N; ++i) r[i] = s * a[i];
    return r;
}

template <int N>
double dot(const FixedVector<N>& a, const FixedVector<N>& b) {
    double s = 0.0;
    for (int i = 0; i < N; ++i) s += a[i] * b[i];
    return s;
}

template <int N>
double norm(const FixedVector<N>& a) {
    return std::sqrt(dot(a, a));
}

// a / |a|; a zero vector stays zero.
template <int N>
FixedVector<N> normalised(const FixedVector<N>& a) {
    const double n = norm(a);
    return n > 0.0 ? (1.0 / n) * a : a;
}

inline Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace kelpa::vecops
