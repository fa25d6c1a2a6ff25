#include "Svd.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "Log.h"

namespace kelpa {

namespace {

constexpr int kMaxSweeps = 100;

// sqrt(a^2 + b^2) without destructive underflow or overflow.
double hypotenuse(double a, double b) {
    const double absA = std::fabs(a);
    const double absB = std::fabs(b);
    if (absA > absB) {
        const double r = absB / absA;
        return absA * std::sqrt(1.0 + r * r);
    }
    if (absB == 0.0) return 0.0;
    const double r = absA / absB;
    return absB * std::sqrt(1.0 + r * r);
}

// |magnitude| carrying the sign of sign (+ for sign >= 0).
double withSignOf(double magnitude, double sign) {
    return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// A fixed matrix seen through the row access of a dynamic one, so the
// decomposition below serves both without copying into heap storage.
template <int N>
struct FixedRows {
    FixedMatrix<N, N>& a;
    int rows() const { return N; }
    int columns() const { return N; }
    double* operator[](int r) { return a.m + N * r; }
    const double* operator[](int r) const { return a.m + N * r; }
};

// The helpers below take a matrix M (Matrix or FixedRows) and a vector V
// (Vector or FixedVector) of its column count.

// Whether a decomposition forms u. A null space needs only w and v, which
// never read u: skipping it gives them bit for bit.
enum class LeftVectors { Formed, Skipped };

// Rotates columns j and i of m over all its rows: (y, z) -> (y c + z s, z c - y s).
template <class M>
void rotateColumns(M& m, int j, int i, double c, double s) {
    for (int r = 0; r < m.rows(); ++r) {
        double* row = m[r];
        const double y = row[j];
        const double z = row[i];
        row[j] = y * c + z * s;
        row[i] = z * c - y * s;
    }
}

// Householder reduction of a (m x n) to bidiagonal form: diagonal in w,
// superdiagonal in e (e[0] = 0). Returns the norm used by the negligibility test.
template <class M, class V>
double bidiagonalize(M& a, V& w, V& e) {
    const int m = a.rows();
    const int n = a.columns();
    double g = 0.0, scale = 0.0, norm = 0.0;
    for (int i = 0; i < n; ++i) {
        const int l = i + 1;
        e[size_t(i)] = scale * g;
        g = scale = 0.0;
        // Column i below the diagonal.
        for (int k = i; k < m; ++k) scale += std::fabs(a[k][i]);
        if (scale != 0.0) {
            double s = 0.0;
            for (int k = i; k < m; ++k) {
                a[k][i] /= scale;
                s += a[k][i] * a[k][i];
            }
            const double f = a[i][i];
            g = -withSignOf(std::sqrt(s), f);
            const double h = f * g - s;
            a[i][i] = f - g;
            for (int j = l; j < n; ++j) {
                double sum = 0.0;
                for (int k = i; k < m; ++k) sum += a[k][i] * a[k][j];
                const double factor = sum / h;
                for (int k = i; k < m; ++k) a[k][j] += factor * a[k][i];
            }
            for (int k = i; k < m; ++k) a[k][i] *= scale;
        }
        w[size_t(i)] = scale * g;
        g = scale = 0.0;
        // Row i right of the diagonal; e[l..n) serves as work space until set.
        if (i != n - 1) {
            double* row = a[i];
            for (int k = l; k < n; ++k) scale += std::fabs(row[k]);
            if (scale != 0.0) {
                double s = 0.0;
                for (int k = l; k < n; ++k) {
                    row[k] /= scale;
                    s += row[k] * row[k];
                }
                const double f = row[l];
                g = -withSignOf(std::sqrt(s), f);
                const double h = f * g - s;
                row[l] = f - g;
                for (int k = l; k < n; ++k) e[size_t(k)] = row[k] / h;
                for (int j = l; j < m; ++j) {
                    double* other = a[j];
                    double sum = 0.0;
                    for (int k = l; k < n; ++k) sum += other[k] * row[k];
                    for (int k = l; k < n; ++k) other[k] += sum * e[size_t(k)];
                }
                for (int k = l; k < n; ++k) row[k] *= scale;
            }
        }
    }
    for (int i = 0; i < n; ++i) norm = std::max(norm, std::fabs(w[size_t(i)]) + std::fabs(e[size_t(i)]));
    return norm;
}

template <class M, class V>
void accumulateRight(const M& a, const V& e, M& v) {
    const int n = a.columns();
    double g = 0.0;
    int l = n;
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0) {
                // Two divisions rather than one product, to avoid underflow.
                for (int j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int j = l; j < n; ++j) {
                    double s = 0.0;
                    for (int k = l; k < n; ++k) s += a[i][k] * v[k][j];
                    for (int k = l; k < n; ++k) v[k][j] += s * v[k][i];
                }
            }
            for (int j = l; j < n; ++j) v[i][j] = v[j][i] = 0.0;
        }
        v[i][i] = 1.0;
        g = e[size_t(i)];
        l = i;
    }
}

template <class M, class V>
void accumulateLeft(M& a, const V& w) {
    const int m = a.rows();
    const int n = a.columns();
    for (int i = n - 1; i >= 0; --i) {
        const int l = i + 1;
        double g = w[size_t(i)];
        for (int j = l; j < n; ++j) a[i][j] = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j < n; ++j) {
                double s = 0.0;
                for (int k = l; k < m; ++k) s += a[k][i] * a[k][j];
                const double f = (s / a[i][i]) * g;
                for (int k = i; k < m; ++k) a[k][j] += f * a[k][i];
            }
            for (int j = i; j < m; ++j) a[j][i] *= g;
        } else {
            for (int j = i; j < m; ++j) a[j][i] = 0.0;
        }
        a[i][i] += 1.0;
    }
}

// Implicit-shift QR on the bidiagonal form until every superdiagonal element
// is negligible against norm (the exact test |x| + norm == norm).
template <LeftVectors left, class M, class V>
bool diagonalize(M& u, V& w, V& e, M& v, double norm) {
    const int n = u.columns();
    auto negligible = [norm](double x) { return std::fabs(x) + norm == norm; };
    for (int k = n - 1; k >= 0; --k) {
        for (int sweep = 1;; ++sweep) {
            int l = k;
            bool cancel = false;
            for (;; --l) {
                if (negligible(e[size_t(l)])) break;
                if (l == 0) return false;  // e[0] is 0: only NaN or infinity gets here
                if (negligible(w[size_t(l - 1)])) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                double c = 0.0, s = 1.0;
                for (int i = l; i <= k; ++i) {
                    const double f = s * e[size_t(i)];
                    e[size_t(i)] = c * e[size_t(i)];
                    if (negligible(f)) break;
                    const double g = w[size_t(i)];
                    const double h = hypotenuse(f, g);
                    w[size_t(i)] = h;
                    c = g * (1.0 / h);
                    s = -f * (1.0 / h);
                    if constexpr (left == LeftVectors::Formed) rotateColumns(u, l - 1, i, c, s);
                }
            }
            const double z = w[size_t(k)];
            if (l == k) {
                if (z < 0.0) {
                    w[size_t(k)] = -z;
                    for (int j = 0; j < n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            if (sweep == kMaxSweeps) return false;

            // Shift from the bottom 2 x 2 minor.
            double x = w[size_t(l)];
            double y = w[size_t(k - 1)];
            double g = e[size_t(k - 1)];
            double h = e[size_t(k)];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = hypotenuse(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;

            double c = 1.0, s = 1.0;
            for (int j = l; j < k; ++j) {
                const int i = j + 1;
                g = e[size_t(i)];
                y = w[size_t(i)];
                h = s * g;
                g = c * g;
                double r = hypotenuse(f, h);
                e[size_t(j)] = r;
                c = f / r;
                s = h / r;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                rotateColumns(v, j, i, c, s);
                r = hypotenuse(f, h);
                w[size_t(j)] = r;
                if (r != 0.0) {
                    c = f * (1.0 / r);
                    s = h * (1.0 / r);
                }
                f = c * g + s * y;
                x = c * y - s * g;
                if constexpr (left == LeftVectors::Formed) rotateColumns(u, j, i, c, s);
            }
            e[size_t(l)] = 0.0;
            e[size_t(k)] = f;
            w[size_t(k)] = x;
        }
    }
    return true;
}

// Exchange sort into descending order; equal values keep their places. The
// columns of u and v follow each exchange.
template <LeftVectors left, class M, class V>
void sortDescending(M& u, V& w, M& v, int n) {
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (w[size_t(j)] > w[size_t(i)]) {
                std::swap(w[size_t(i)], w[size_t(j)]);
                for (int r = 0; r < v.rows(); ++r) std::swap(v[r][i], v[r][j]);
                if constexpr (left == LeftVectors::Formed)
                    for (int r = 0; r < u.rows(); ++r) std::swap(u[r][i], u[r][j]);
            }
}

// Decomposes a (m >= n) in place into u (or work space, when u is skipped),
// with w, the work vector e and v of n elements and n x n.
template <LeftVectors left = LeftVectors::Formed, class M, class V>
bool decompose(M& a, V& w, V& e, M& v) {
    const int n = a.columns();
    const double norm = bidiagonalize(a, w, e);
    accumulateRight(a, e, v);
    if constexpr (left == LeftVectors::Formed) accumulateLeft(a, w);
    if (!diagonalize<left>(a, w, e, v, norm)) return false;
    sortDescending<left>(a, w, v, n);
    return true;
}

// The decomposition of a square fixed matrix on the stack; the outputs are
// written only on success.
template <LeftVectors left = LeftVectors::Formed, int N>
bool decomposeFixed(FixedMatrix<N, N>& u, FixedVector<N>& w, FixedMatrix<N, N>& v, const FixedMatrix<N, N>& a) {
    FixedMatrix<N, N> decomposed = a, right{};
    FixedVector<N> values{}, work{};
    FixedRows<N> rows{decomposed}, rightRows{right};
    if (!decompose<left>(rows, values, work, rightRows)) return false;
    u = decomposed;
    w = values;
    v = right;
    return true;
}

}  // namespace

// Decomposes a in place into u; w and v are already sized. Its name appears in
// the pre-condition warning.
bool svdcmp(Matrix& a, Vector& w, Matrix& v) {
    if (a.rows() < a.columns()) {
        LOG_WARNING << "Pre-condition failed";
        return false;
    }
    const int n = a.columns();
    if (n == 0) return true;
    Vector e(size_t(n), 0.0);
    return decompose(a, w, e, v);
}

bool svd(Matrix& u, Vector& w, Matrix& v, const Matrix& a) {
    if (&u != &a) u = a;
    const int n = a.columns();
    w.assign(size_t(n), 0.0);
    v.setSize(n, n);
    return svdcmp(u, w, v);
}

bool svd(Matrix3x3& u, Vector3& w, Matrix3x3& v, const Matrix3x3& a) { return decomposeFixed(u, w, v, a); }

bool nullSpace(Vector& x, const Matrix& a) {
    Matrix u, v;
    Vector w;
    if (!svd(u, w, v, a)) return false;
    const int n = v.columns();
    x.assign(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) x[size_t(i)] = v[i][n - 1];
    return true;
}

bool nullSpace(Vector3& x, const Matrix3x3& a) {
    Matrix3x3 u, v;
    Vector3 w;
    if (!svd(u, w, v, a)) return false;
    x = Vector3{{v(0, 2), v(1, 2), v(2, 2)}};
    return true;
}

bool nullSpace(Vector4& x, const Matrix4x4& a) {
    Matrix4x4 work, v;
    Vector4 w;
    if (!decomposeFixed<LeftVectors::Skipped>(work, w, v, a)) return false;
    x = Vector4{{v(0, 3), v(1, 3), v(2, 3), v(3, 3)}};
    return true;
}

bool svd_solve(Vector& x, const Matrix& u, const Vector& w, const Matrix& v, const Vector& b) {
    const int m = u.rows();
    const int n = u.columns();
    double largest = 0.0;
    for (double value : w) largest = std::max(largest, std::fabs(value));
    const double threshold = std::numeric_limits<double>::epsilon() * std::max(m, n) * largest;

    Vector q(size_t(n), 0.0);
    for (int i = 0; i < m; ++i) {
        const double* row = u[i];
        const double bi = b[size_t(i)];
        for (int j = 0; j < n; ++j) q[size_t(j)] += row[j] * bi;
    }
    for (size_t j = 0; j < w.size(); ++j) {
        if (std::fabs(w[j]) <= threshold) return false;  // also catches an exact 0
        q[j] /= w[j];
    }
    x = v * q;
    return true;
}

}  // namespace kelpa
