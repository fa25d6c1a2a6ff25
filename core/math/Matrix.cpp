/*
 * Implements Matrix arithmetic and block updates. Element-wise rules run over data() as one run of
 * rows × columns values. Sums with a second matrix and products go through each matrix's rows, so
 * the second operand may be larger than the first. Products accumulate into a freshly constructed
 * result row by row, reading contiguous rows of b. The block_ methods copy or add into the
 * sub-block starting at (row, col), and the caller must keep that block inside this matrix.
 */
#include "Matrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelpa {

namespace {

// Result of an element-wise rule over the size of a, written in full so it is
// sized without clearing.
template <class Rule>
Matrix elementwise(const Matrix& a, Rule rule) {
    Matrix r;
    r.setSize(a.rows(), a.columns());
    const int n = a.rows() * a.columns();
    const double* in = a.data();
    double* out = r.data();
    for (int k = 0; k < n; ++k) out[k] = rule(in[k]);
    return r;
}

// target = rule(a, b) element by element over the size of a. b may be larger
// than a, so its rows are reached through its own row table.
template <class Rule>
void combineRows(Matrix& target, const Matrix& a, const Matrix& b, Rule rule) {
    // b needs at least a's rows and columns; anything beyond them is ignored.
    for (int i = 0; i < a.rows(); ++i) {
        const double* aRow = a[i];
        const double* bRow = b[i];
        double* tRow = target[i];
        for (int j = 0; j < a.columns(); ++j) tRow[j] = rule(aRow[j], bRow[j]);
    }
}

template <class Rule>
void scaleInPlace(Matrix& a, Rule rule) {
    const int n = a.rows() * a.columns();
    double* p = a.data();
    for (int k = 0; k < n; ++k) p[k] = rule(p[k]);
}

}  // namespace

Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix r(a.rows(), b.columns());
    if (r.isEmpty()) return r;
    const int inner = a.columns();
    const int width = b.columns();
    for (int i = 0; i < a.rows(); ++i) {
        const double* aRow = a[i];
        double* rRow = r[i];
        for (int k = 0; k < inner; ++k) {
            const double factor = aRow[k];
            // Skipping a zero factor saves a pass over a row of b, but an infinity or NaN in that
            // row then does not reach the result.
            if (factor == 0.0) continue;
            const double* bRow = b[k];
            for (int j = 0; j < width; ++j) rRow[j] += factor * bRow[j];
        }
    }
    return r;
}

Matrix operator+(const Matrix& a, const Matrix& b) {
    Matrix r;
    r.setSize(a.rows(), a.columns());
    combineRows(r, a, b, [](double x, double y) { return x + y; });
    return r;
}

Matrix operator-(const Matrix& a, const Matrix& b) {
    Matrix r;
    r.setSize(a.rows(), a.columns());
    combineRows(r, a, b, [](double x, double y) { return x - y; });
    return r;
}

Matrix operator*(const Matrix& a, double s) {
    return elementwise(a, [s](double x) { return x * s; });
}

Matrix operator*(double s, const Matrix& a) {
    return a * s;
}

Matrix operator/(const Matrix& a, double s) {
    return elementwise(a, [s](double x) { return x / s; });
}

Vector operator*(const Matrix& a, const Vector& v) {
    // v must hold at least a.columns() entries; the result has one entry per row of a.
    Vector y(size_t(a.rows()), 0.0);
    for (int i = 0; i < a.rows(); ++i) {
        const double* aRow = a[i];
        double sum = 0.0;
        for (int j = 0; j < a.columns(); ++j) sum += aRow[j] * v[size_t(j)];
        y[size_t(i)] = sum;
    }
    return y;
}

Matrix Matrix::transpose() const {
    Matrix t;
    t.setSize(columns(), rows());
    for (int i = 0; i < rows(); ++i) {
        const double* row = (*this)[i];
        for (int j = 0; j < columns(); ++j) t[j][i] = row[j];
    }
    return t;
}

Matrix& Matrix::operator+=(const Matrix& b) {
    // Works in place, as each element is read before it is written.
    combineRows(*this, *this, b, [](double x, double y) { return x + y; });
    return *this;
}

Matrix& Matrix::operator-=(const Matrix& b) {
    combineRows(*this, *this, b, [](double x, double y) { return x - y; });
    return *this;
}

Matrix& Matrix::operator*=(const Matrix& b) {
    // Each T(i, j) is summed from 0.0 in ascending k, as in the i-j-k order,
    // but the inner loop walks contiguous rows of b and T.
    Matrix t(rows(), b.columns());
    // columns() must equal b.rows(). Unlike operator*, zero factors are not skipped here, so a NaN
    // or infinity in b reaches every row.
    const int inner = columns();
    for (int i = 0; i < t.rows(); ++i) {
        const double* aRow = (*this)[i];
        double* tRow = t[i];
        for (int k = 0; k < inner; ++k) {
            const double factor = aRow[k];
            const double* bRow = b[k];
            for (int j = 0; j < t.columns(); ++j) tRow[j] += factor * bRow[j];
        }
    }
    if (t.rows() == rows() && t.columns() == columns())
        *this = t;  // same size: keeps the allocation
    else
        *this = std::move(t);
    return *this;
}

Matrix& Matrix::operator*=(double s) {
    scaleInPlace(*this, [s](double x) { return x * s; });
    return *this;
}

Matrix& Matrix::operator/=(double s) {
    scaleInPlace(*this, [s](double x) { return x / s; });
    return *this;
}

// Compares magnitudes by their relative difference: 2.0 against 1.9 gives 0.1 / 2.0 = 0.05, which
// fails a tolerance of 0.01. Pairs that are both zero pass.
bool Matrix::isSymmetric(double tolerance) const {
    if (rows() != columns()) return false;
    for (int i = 1; i < rows(); ++i)
        for (int j = 0; j < i; ++j) {
            const double p = std::fabs((*this)(i, j));
            const double q = std::fabs((*this)(j, i));
            const double larger = std::max(p, q);
            const double smaller = std::min(p, q);
            if (larger != 0.0 && (larger - smaller) / larger > tolerance) return false;
        }
    return true;
}

// The block's size is out's size, read from (row, col) of this matrix.
void Matrix::block_get(Matrix& out, int row, int col) const {
    for (int i = 0; i < out.rows(); ++i) {
        const double* source = (*this)[row + i] + col;
        std::copy(source, source + out.columns(), out[i]);
    }
}

void Matrix::block_copy(int row, int col, const Matrix& source) {
    // Copying a matrix onto itself is skipped, as is copying an empty one.
    if (source.isEmpty() || &source == this) return;
    for (int i = 0; i < source.rows(); ++i)
        std::copy(source[i], source[i] + source.columns(), (*this)[row + i] + col);
}

// Adds the transpose of a times a, a square of a.columns() per side.
void Matrix::block_add_At_A(int row, int col, const Matrix& a) {
    block_add_At_B(row, col, a, a);
}

// Adds the outer product of a with itself: element (i, j) of the n-by-n block grows by a[i] ·
// a[j].
void Matrix::block_add_a_at(int row, int col, const Vector& a) {
    const int n = int(a.size());
    for (int i = 0; i < n; ++i) {
        double* target = (*this)[row + i] + col;
        const double ai = a[size_t(i)];
        for (int j = 0; j < n; ++j) target[j] += ai * a[size_t(j)];
    }
}

// Adds the transpose of a times b, a.columns() by b.columns(): for each shared row k, element (i,
// j) grows by a(k, i) · b(k, j). So a and b must have the same rows, and both are read row by row.
void Matrix::block_add_At_B(int row, int col, const Matrix& a, const Matrix& b) {
    if (a.isEmpty() || b.isEmpty()) return;
    for (int k = 0; k < a.rows(); ++k) {
        const double* aRow = a[k];
        const double* bRow = b[k];
        for (int i = 0; i < a.columns(); ++i) {
            const double factor = aRow[i];
            if (factor == 0.0) continue;
            double* target = (*this)[row + i] + col;
            for (int j = 0; j < b.columns(); ++j) target[j] += factor * bRow[j];
        }
    }
}

// Adds a times b, a.rows() by b.columns(), in the same row-wise order as operator*; b needs
// a.columns() rows.
void Matrix::block_add_A_B(int row, int col, const Matrix& a, const Matrix& b) {
    if (a.isEmpty() || b.isEmpty()) return;
    for (int i = 0; i < a.rows(); ++i) {
        const double* aRow = a[i];
        double* target = (*this)[row + i] + col;
        for (int k = 0; k < a.columns(); ++k) {
            const double factor = aRow[k];
            if (factor == 0.0) continue;
            const double* bRow = b[k];
            for (int j = 0; j < b.columns(); ++j) target[j] += factor * bRow[j];
        }
    }
}

}  // namespace kelpa
