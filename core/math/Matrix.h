#pragma once

#include "Array2.h"
#include "FixedMatrix.h"
#include "Vector.h"

namespace kelpa {

// Dynamic matrix of doubles, zero-filled when made or resized.
//
// None of the arithmetic checks that operand sizes conform: each routine runs
// its loops over the sizes it names and the caller keeps them consistent.
// Block routines address the block whose top-left element is (row, col) of
// this matrix; the caller makes the block fit.
class Matrix : public Array2<double> {
public:
    Matrix() = default;
    Matrix(int rows, int columns) : Array2<double>(rows, columns) {}

    Matrix transpose() const;

    Matrix& operator+=(const Matrix& b);
    Matrix& operator-=(const Matrix& b);
    // Replaces this matrix by this * b (no zero skip, unlike operator*).
    Matrix& operator*=(const Matrix& b);
    Matrix& operator*=(double s);
    Matrix& operator/=(double s);

    // Magnitude-only test: a pair (i, j), (j, i) fails when its larger
    // magnitude m is not 0 and (m - smaller) / m exceeds the tolerance.
    bool isSymmetric(double tolerance) const;

    // out(i, j) = this(row + i, col + j) over the size of out.
    void block_get(Matrix& out, int row, int col) const;

    // Copies source into the block; an empty source or this matrix itself changes nothing.
    void block_copy(int row, int col, const Matrix& source);
    template <int R, int C>
    void block_copy(int row, int col, const FixedMatrix<R, C>& source);

    // Adds a^T a into the square block of side columns(a).
    void block_add_At_A(int row, int col, const Matrix& a);
    template <int R, int C>
    void block_add_At_A(int row, int col, const FixedMatrix<R, C>& a);

    // Adds the outer product a a^T into the square block of side length(a).
    void block_add_a_at(int row, int col, const Vector& a);
    template <int N>
    void block_add_a_at(int row, int col, const FixedVector<N>& a);

    // Adds a^T b into the block of columns(a) x columns(b); with one operand
    // fixed at P rows, only the first P rows of the other are used.
    void block_add_At_B(int row, int col, const Matrix& a, const Matrix& b);
    template <int P, int Q>
    void block_add_At_B(int row, int col, const Matrix& a, const FixedMatrix<P, Q>& b);
    template <int P, int Q>
    void block_add_At_B(int row, int col, const FixedMatrix<P, Q>& a, const Matrix& b);
    template <int P, int Q, int S>
    void block_add_At_B(int row, int col, const FixedMatrix<P, Q>& a, const FixedMatrix<P, S>& b);

    // Adds a b into the block of rows(a) x columns(b); with b fixed at P rows,
    // only the first P columns of a are used.
    void block_add_A_B(int row, int col, const Matrix& a, const Matrix& b);
    template <int P, int Q>
    void block_add_A_B(int row, int col, const Matrix& a, const FixedMatrix<P, Q>& b);
};

// Product with a zero skip: an element of a equal to 0.0 contributes nothing,
// not even against an infinite or NaN element of b.
Matrix operator*(const Matrix& a, const Matrix& b);
Matrix operator+(const Matrix& a, const Matrix& b);
Matrix operator-(const Matrix& a, const Matrix& b);
Matrix operator*(const Matrix& a, double s);
Matrix operator*(double s, const Matrix& a);
Matrix operator/(const Matrix& a, double s);
Vector operator*(const Matrix& a, const Vector& v);

// The fixed-size forms are fully unrolled by the compiler: each block element's
// sum is formed in ascending summation index, then added once, with no zero
// skip. The symmetric forms add each off-diagonal sum to both mirror elements.

template <int R, int C>
void Matrix::block_copy(int row, int col, const FixedMatrix<R, C>& source) {
    for (int i = 0; i < R; ++i) {
        double* target = (*this)[row + i] + col;
        for (int j = 0; j < C; ++j) target[j] = source(i, j);
    }
}

template <int R, int C>
void Matrix::block_add_At_A(int row, int col, const FixedMatrix<R, C>& a) {
    for (int i = 0; i < C; ++i)
        for (int j = i; j < C; ++j) {
            double sum = 0.0;
            for (int k = 0; k < R; ++k) sum += a(k, i) * a(k, j);
            (*this)(row + i, col + j) += sum;
            if (j != i) (*this)(row + j, col + i) += sum;
        }
}

template <int N>
void Matrix::block_add_a_at(int row, int col, const FixedVector<N>& a) {
    for (int i = 0; i < N; ++i)
        for (int j = i; j < N; ++j) {
            const double product = a[i] * a[j];
            (*this)(row + i, col + j) += product;
            if (j != i) (*this)(row + j, col + i) += product;
        }
}

template <int P, int Q>
void Matrix::block_add_At_B(int row, int col, const Matrix& a, const FixedMatrix<P, Q>& b) {
    for (int i = 0; i < a.columns(); ++i) {
        double* target = (*this)[row + i] + col;
        for (int j = 0; j < Q; ++j) {
            double sum = 0.0;
            for (int k = 0; k < P; ++k) sum += a(k, i) * b(k, j);
            target[j] += sum;
        }
    }
}

template <int P, int Q>
void Matrix::block_add_At_B(int row, int col, const FixedMatrix<P, Q>& a, const Matrix& b) {
    for (int i = 0; i < Q; ++i) {
        double* target = (*this)[row + i] + col;
        for (int j = 0; j < b.columns(); ++j) {
            double sum = 0.0;
            for (int k = 0; k < P; ++k) sum += a(k, i) * b(k, j);
            target[j] += sum;
        }
    }
}

template <int P, int Q, int S>
void Matrix::block_add_At_B(int row, int col, const FixedMatrix<P, Q>& a, const FixedMatrix<P, S>& b) {
    for (int i = 0; i < Q; ++i)
        for (int j = 0; j < S; ++j) {
            double sum = 0.0;
            for (int k = 0; k < P; ++k) sum += a(k, i) * b(k, j);
            (*this)(row + i, col + j) += sum;
        }
}

template <int P, int Q>
void Matrix::block_add_A_B(int row, int col, const Matrix& a, const FixedMatrix<P, Q>& b) {
    for (int i = 0; i < a.rows(); ++i) {
        const double* aRow = a[i];
        double* target = (*this)[row + i] + col;
        for (int j = 0; j < Q; ++j) {
            double sum = 0.0;
            for (int k = 0; k < P; ++k) sum += aRow[k] * b(k, j);
            target[j] += sum;
        }
    }
}

}  // namespace kelpa
