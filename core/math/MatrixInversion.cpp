/*
 * Inverts square matrices of doubles: general dense ones by Gauss-Jordan elimination with full
 * pivoting, or by closed forms up to 2 x 2; fixed 2 x 2, 3 x 3 and 4 x 4 ones by cofactors; and
 * symmetric ones by a sweep that reads and writes only the upper triangle through an accessor, so
 * one template serves both dense and packed storage. The long-running routines poll the
 * AnalysisContext between steps and give up when it reports cancellation. det3x3 feeds adjoint,
 * and adjoint and det4x4 together give the 4 x 4 inverse.
 */
#include "MatrixInversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "AnalysisContext.h"

namespace kelpa {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Largest magnitude of the elements, or infinity when one is not finite.
double maxAbsolute(const Matrix& a) {
    double largest = 0.0;
    const int n = a.rows() * a.columns();
    const double* p = a.data();
    for (int k = 0; k < n; ++k) {
        const double v = std::fabs(p[k]);
        // Returning infinity lets a caller reject both infinite and NaN input with one isfinite
        // test, and makes the 2 x 2 relative determinant test in invertMatrix fail too.
        if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
        largest = std::max(largest, v);
    }
    return largest;
}

void swapColumns(Matrix& m, int c1, int c2) {
    for (int i = 0; i < m.rows(); ++i) std::swap(m[i][c1], m[i][c2]);
}

// Works in place on out: each step picks the largest remaining element as pivot, moves its row
// onto the pivot column's diagonal, and replaces that column by the matching column of the
// inverse, so no identity matrix is appended.
bool gaussJordan(Matrix& out, const Matrix& a, AnalysisContext& context) {
    const int n = a.rows();
    const double scale = maxAbsolute(a);
    if (!std::isfinite(scale)) return false;
    // For n = 4 and a largest element of 10 the tolerance is 4 * 2.2e-16 * 10, about 8.9e-15.
    const double tolerance = n * kEpsilon * scale;
    if (&out != &a) out = a;

    // pivotRow and pivotColumn record each step's interchange for the final unscrambling; used
    // marks the columns already pivoted.
    std::vector<int> pivotRow(size_t(n), 0), pivotColumn(size_t(n), 0), used(size_t(n), 0);
    for (int step = 0; step < n; ++step) {
        if (context.wasCanceled()) return false;
        // The last of equal largest values in row-major order wins.
        double big = 0.0;
        int r = -1, c = -1;
        for (int j = 0; j < n; ++j) {
            if (used[size_t(j)]) continue;
            const double* row = out[j];
            for (int k = 0; k < n; ++k)
                if (!used[size_t(k)] && std::fabs(row[k]) >= big) {
                    big = std::fabs(row[k]);
                    r = j;
                    c = k;
                }
        }
        if (c < 0) return false;
        used[size_t(c)] = 1;
        // Swapping rows r and c puts the chosen pivot at (c, c).
        if (r != c) std::swap_ranges(out[r], out[r] + n, out[c]);
        pivotRow[size_t(step)] = r;
        pivotColumn[size_t(step)] = c;

        double* pivotLine = out[c];
        const double pivot = pivotLine[c];
        // The negated comparison also rejects a NaN pivot.
        if (!(std::fabs(pivot) > tolerance)) return false;
        // Writing 1 before scaling leaves 1 / pivot in column c, the inverse's entry for this
        // step.
        pivotLine[c] = 1.0;
        const double inverse = 1.0 / pivot;
        for (int k = 0; k < n; ++k) pivotLine[k] *= inverse;
        for (int t = 0; t < n; ++t) {
            if (t == c) continue;
            double* line = out[t];
            const double d = line[c];
            // Zeroing first leaves -d / pivot in column c after the subtraction, again the
            // inverse's entry rather than an eliminated zero.
            line[c] = 0.0;
            for (int k = 0; k < n; ++k) line[k] -= d * pivotLine[k];
        }
    }
    // Row interchanges during elimination become column interchanges of the inverse, undone in
    // reverse order of the steps.
    for (int step = n - 1; step >= 0; --step)
        if (pivotRow[size_t(step)] != pivotColumn[size_t(step)])
            swapColumns(out, pivotRow[size_t(step)], pivotColumn[size_t(step)]);
    return true;
}

// Sweep on the upper triangle reached through upper(i, j), j >= i. Polls once
// per step, and once per updated row when pollPerRow is set.
//
// Each pivot is measured against the size of its own row at entry (the
// diagonal element, or the row's largest element where that is zero), so that
// rescaling the unknowns (D A D) changes nothing: the next pivot is the
// largest relative one, and a relative pivot at or below 16 n eps is rounding
// noise of a singular matrix, so the inversion fails.
template <class Upper>
bool sweep(int n, Upper upper, AnalysisContext& context, bool pollPerRow) {
    std::vector<double> rowSize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double size = std::fabs(upper(i, i));
        if (size == 0.0)
            for (int j = 0; j < n; ++j) size = std::max(size, std::fabs(j < i ? upper(j, i) : upper(i, j)));
        rowSize[size_t(i)] = size;
    }
    // For n = 3 the threshold is 48 eps, about 1.07e-14.
    const double noise = 16.0 * n * kEpsilon;

    std::vector<char> pending(size_t(n), 1);
    std::vector<double> p(size_t(n), 0.0), q(size_t(n), 0.0);
    for (int step = 0; step < n; ++step) {
        if (context.wasCanceled()) return false;
        // Strictly larger only: the first of equal values wins, zero and NaN never qualify.
        int k = -1;
        double best = noise;
        for (int i = 0; i < n; ++i) {
            // A row whose size is 0 is all zeros and can never pivot, so such a matrix always
            // fails.
            if (!pending[size_t(i)] || rowSize[size_t(i)] == 0.0) continue;
            const double relative = std::fabs(upper(i, i)) / rowSize[size_t(i)];
            if (relative > best) {
                best = relative;
                k = i;
            }
        }
        if (k < 0) return false;

        pending[size_t(k)] = 0;
        const double d = 1.0 / upper(k, k);
        p[size_t(k)] = d;
        q[size_t(k)] = 1.0;
        // p and q form a rank-one update added over the upper triangle below; with row and column
        // k zeroed first, (k, k) ends as q[k] * p[k] = 1 / pivot.
        upper(k, k) = 0.0;
        for (int j = 0; j < k; ++j) {
            const double v = upper(j, k);
            q[size_t(j)] = v;
            // The sign depends on whether j is already swept, which makes the finished result A^-1
            // itself rather than its negative. Traced on [[a, b], [b, c]] with D = ac - b^2: step
            // 0 gives 1/a, -b/a and c - b^2/a; step 1 gives c/D, -b/D and a/D.
            p[size_t(j)] = pending[size_t(j)] ? -v * d : v * d;
            upper(j, k) = 0.0;
        }
        for (int j = k + 1; j < n; ++j) {
            const double v = upper(k, j);
            q[size_t(j)] = pending[size_t(j)] ? v : -v;
            p[size_t(j)] = -v * d;
            upper(k, j) = 0.0;
        }
        for (int i = 0; i < n; ++i) {
            if (pollPerRow && context.wasCanceled()) return false;
            const double qi = q[size_t(i)];
            // Between two pending indexes this adds -a(i,k) a(k,j) / a(k,k), the Schur complement
            // update; only j >= i is touched.
            for (int j = i; j < n; ++j) upper(i, j) += qi * p[size_t(j)];
        }
    }
    return true;
}

void setIdentity(Matrix3x3& m) {
    m = Matrix3x3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

}  // namespace

bool invertMatrix(Matrix& out, const Matrix& a, AnalysisContext* context) {
    AnalysisContext& ctx = AnalysisContext::orDefault(context);
    if (a.rows() != a.columns()) return false;
    const int n = a.rows();
    if (n >= 3) {
        out.setSize(n, n);
        return gaussJordan(out, a, ctx);
    }
    // 1 x 1 and 2 x 2: decide before touching out, which may be a itself.
    if (n == 0) {
        out.setSize(0, 0);
        return true;
    }
    if (n == 1) {
        const double v = a(0, 0);
        if (!(std::fabs(v) >= 1e-12)) return false;
        out.setSize(1, 1);
        out(0, 0) = 1.0 / v;
        return true;
    }
    const double a00 = a(0, 0), a01 = a(0, 1), a10 = a(1, 0), a11 = a(1, 1);
    const double det = a00 * a11 - a10 * a01;
    const double scale = maxAbsolute(a);
    // Besides the absolute bound, the determinant must exceed 2 eps scale^2, the rounding size of
    // its two products; an infinite scale or a NaN determinant fails here.
    if (!(std::fabs(det) >= 1e-12) || !(std::fabs(det) > 2 * kEpsilon * scale * scale)) return false;
    out.setSize(2, 2);
    out(0, 0) = a11 / det;
    out(0, 1) = -a01 / det;
    out(1, 0) = -a10 / det;
    out(1, 1) = a00 / det;
    return true;
}

bool invertMatrix(Matrix2x2& out, const Matrix2x2& a) {
    // The four elements are row-major: a[0] = (0,0), a[1] = (0,1), a[2] = (1,0), a[3] = (1,1).
    const double det = a[0] * a[3] - a[2] * a[1];
    if (det == 0.0) {
        out = Matrix2x2{{1, 0, 0, 1}};
        return false;
    }
    out = Matrix2x2{{a[3] / det, -a[1] / det, -a[2] / det, a[0] / det}};
    return true;
}

bool invertMatrix(Matrix3x3& out, const Matrix3x3& a) {
    const double a00 = a[0], a01 = a[1], a02 = a[2];
    const double a10 = a[3], a11 = a[4], a12 = a[5];
    const double a20 = a[6], a21 = a[7], a22 = a[8];
    const double c00 = a11 * a22 - a12 * a21;
    const double c01 = a12 * a20 - a10 * a22;
    const double c02 = a10 * a21 - a11 * a20;
    // Expansion along the first row, using the cofactors c00, c01 and c02.
    const double det = a00 * c00 + a01 * c01 + a02 * c02;
    if (std::fabs(det) < 1e-12) {
        setIdentity(out);
        return false;
    }
    // out is the transposed cofactor matrix over det.
    out = Matrix3x3{{c00 / det, (a02 * a21 - a01 * a22) / det, (a01 * a12 - a02 * a11) / det,
                     c01 / det, (a00 * a22 - a02 * a20) / det, (a02 * a10 - a00 * a12) / det,
                     c02 / det, (a01 * a20 - a00 * a21) / det, (a00 * a11 - a01 * a10) / det}};
    return true;
}

bool invertMatrix(Matrix4x4& out, const Matrix4x4& a) {
    Matrix4x4 adjugate;
    // adjoint already holds the transposed cofactors, so dividing by det gives the inverse.
    adjoint(adjugate, a);
    const double det = det4x4(a);
    // out receives the adjugate before det is tested, which is why a failure leaves it there.
    out = adjugate;
    if (det == 0.0) return false;
    const double inverse = 1.0 / det;
    for (double& v : out.m) v *= inverse;
    return true;
}

bool invertSymmetricMatrix(Matrix& a, AnalysisContext* context) {
    AnalysisContext& ctx = AnalysisContext::orDefault(context);
    if (a.rows() != a.columns()) return false;
    const int n = a.rows();
    // The sweep writes only j >= i; the loop below mirrors that upper triangle into the lower one.
    if (!sweep(n, [&a](int i, int j) -> double& { return a[i][j]; }, ctx, true)) return false;
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) a[i][j] = a[j][i];
    return true;
}

bool invertSymmetricMatrix(SymmetricMatrix& a, AnalysisContext* context) {
    AnalysisContext& ctx = AnalysisContext::orDefault(context);
    // Packed storage is updated row by row without the per-row cancellation poll.
    return sweep(a.size(), [&a](int i, int j) -> double& { return a(i, j); }, ctx, false);
}

bool invertSymmetricMatrix(Matrix3x3& a) {
    // Passing a as both out and input works because the routine reads every element into locals
    // before writing out.
    return invertSymmetricMatrix(a, a);
}

bool invertSymmetricMatrix(Matrix3x3& out, const Matrix3x3& a) {
    // Only the upper triangle (indexes 0, 1, 2, 4, 5, 8) is read.
    const double a00 = a[0], a01 = a[1], a02 = a[2], a11 = a[4], a12 = a[5], a22 = a[8];
    const double c00 = a11 * a22 - a12 * a12;
    const double c01 = a02 * a12 - a01 * a22;
    const double c02 = a01 * a12 - a11 * a02;
    const double det = (a00 * c00 + a01 * c01) + a02 * c02;
    if (std::fabs(det) < 1e-12) return false;
    const double c11 = (a00 * a22 - a02 * a02) / det;
    const double c12 = (a01 * a02 - a00 * a12) / det;
    const double c22 = (a00 * a11 - a01 * a01) / det;
    // The mirror elements reuse c01, c02 and c12, so out is exactly symmetric.
    out = Matrix3x3{{c00 / det, c01 / det, c02 / det, c01 / det, c11, c12, c02 / det, c12, c22}};
    return true;
}

double det2x2(double a, double b, double c, double d) {
    return a * d - b * c;
}

double det3x3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    // Expansion along the first column, whose elements are a, d and g.
    return a * (e * i - f * h) - d * (b * i - c * h) + g * (b * f - c * e);
}

double det4x4(const Matrix4x4& m) {
    // The six 2 x 2 minors of rows 2 and 3, each formed once.
    const double s23 = m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2);
    const double s13 = m(2, 1) * m(3, 3) - m(2, 3) * m(3, 1);
    const double s03 = m(2, 0) * m(3, 3) - m(2, 3) * m(3, 0);
    const double s02 = m(2, 0) * m(3, 2) - m(2, 2) * m(3, 0);
    const double s01 = m(2, 0) * m(3, 1) - m(2, 1) * m(3, 0);
    const double s12 = m(2, 1) * m(3, 2) - m(2, 2) * m(3, 1);
    // k0 to k3 are the 3 x 3 minors of rows 1 to 3 without column 0, 1, 2 or 3, built from the
    // shared 2 x 2 minors; the return line expands along row 0 with alternating signs.
    const double k0 = m(1, 1) * s23 - m(1, 2) * s13 + m(1, 3) * s12;
    const double k1 = m(1, 0) * s23 - m(1, 2) * s03 + m(1, 3) * s02;
    const double k2 = m(1, 0) * s13 - m(1, 1) * s03 + m(1, 3) * s01;
    const double k3 = m(1, 0) * s12 - m(1, 1) * s02 + m(1, 2) * s01;
    return m(0, 0) * k0 - m(0, 1) * k1 + m(0, 2) * k2 - m(0, 3) * k3;
}

void adjoint(Matrix4x4& out, const Matrix4x4& a) {
    // The three indexes left when one of 0..3 is removed.
    static constexpr int kOthers[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Rows come from j and columns from i, which transposes the cofactor matrix into the
            // adjugate.
            const int* r = kOthers[j];
            const int* c = kOthers[i];
            const double minor = det3x3(a(r[0], c[0]), a(r[0], c[1]), a(r[0], c[2]),
                                        a(r[1], c[0]), a(r[1], c[1]), a(r[1], c[2]),
                                        a(r[2], c[0]), a(r[2], c[1]), a(r[2], c[2]));
            // (i + j) odd gives the minus sign of the checkerboard.
            out(i, j) = (i + j) % 2 ? -minor : minor;
        }
}

}  // namespace kelpa
