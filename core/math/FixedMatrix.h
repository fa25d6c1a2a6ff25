#pragma once

#include <cmath>

namespace kelpa {

// Fixed-size row-major matrix of doubles: a plain array, element (i, j) at
// index C*i + j. Aggregate, so `Matrix3x3 m{}` is all zeros.
template <int R, int C>
struct FixedMatrix {
    static constexpr int kRows = R;
    static constexpr int kColumns = C;

    double m[R * C];

    double& operator()(int i, int j) { return m[C * i + j]; }
    double operator()(int i, int j) const { return m[C * i + j]; }
    double& operator[](int k) { return m[k]; }
    double operator[](int k) const { return m[k]; }

    FixedMatrix<C, R> transpose() const {
        FixedMatrix<C, R> t;
        for (int i = 0; i < R; ++i)
            for (int j = 0; j < C; ++j) t(j, i) = (*this)(i, j);
        return t;
    }
    FixedMatrix<C, R> operator~() const { return transpose(); }
};

using Matrix2x2 = FixedMatrix<2, 2>;
using Matrix2x3 = FixedMatrix<2, 3>;
using Matrix3x2 = FixedMatrix<3, 2>;
using Matrix3x3 = FixedMatrix<3, 3>;
using Matrix3x4 = FixedMatrix<3, 4>;
using Matrix4x3 = FixedMatrix<4, 3>;
using Matrix4x4 = FixedMatrix<4, 4>;

// Fixed-size vector of doubles: components 0..N-1 (x, y, z for N = 3).
template <int N>
struct FixedVector {
    static constexpr int kSize = N;

    double v[N];

    double& operator[](int k) { return v[k]; }
    double operator[](int k) const { return v[k]; }
};

using Vector2 = FixedVector<2>;
using Vector3 = FixedVector<3>;
using Vector4 = FixedVector<4>;

// True when no element is NaN or infinite.
template <int R, int C>
bool isFinite(const FixedMatrix<R, C>& a) {
    for (double value : a.m)
        if (!std::isfinite(value)) return false;
    return true;
}

template <int N>
bool isFinite(const FixedVector<N>& a) {
    for (double value : a.v)
        if (!std::isfinite(value)) return false;
    return true;
}

// Rotation quaternion, scalar part first.
struct Quaternion {
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

}  // namespace kelpa
