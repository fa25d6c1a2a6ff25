#pragma once

#include "FixedMatrix.h"
#include "Matrix.h"
#include "SymmetricMatrix.h"

namespace kelpa {

class AnalysisContext;

// Inversions report success as bool and log nothing. A null context means the
// process-wide default; the context is only polled for cancellation.

// Gauss-Jordan elimination with full pivoting; out may be a itself. From 3 x 3
// upward a pivot at or below n * eps * max|a| counts as singular, so a matrix
// that is singular up to rounding fails instead of giving huge entries.
// 1 x 1 and 2 x 2 fail below an absolute 1e-12 (value or determinant); a 2 x 2
// also fails when its determinant vanishes relative to its scale. A failed
// 1 x 1 or 2 x 2 leaves out untouched; a larger one leaves it undefined.
bool invertMatrix(Matrix& out, const Matrix& a, AnalysisContext* context);

// Closed forms. 2 x 2 fails on det == 0, 3 x 3 on |det| < 1e-12; both then set
// out to the identity. 4 x 4 fails on det == 0 and leaves the adjugate in out.
bool invertMatrix(Matrix2x2& out, const Matrix2x2& a);
bool invertMatrix(Matrix3x3& out, const Matrix3x3& a);
bool invertMatrix(Matrix4x4& out, const Matrix4x4& a);

// In-place sweep that reads only the upper triangle and pivots on the largest
// remaining diagonal element relative to its row's size at entry; fails on
// cancellation or when none is left above 16 n eps of its row, so both a
// singular matrix and [[0, 1], [1, 0]] fail, while rescaling the unknowns
// (D A D) changes nothing. On success both triangles hold the inverse.
bool invertSymmetricMatrix(Matrix& a, AnalysisContext* context);
// The same sweep on packed storage.
bool invertSymmetricMatrix(SymmetricMatrix& a, AnalysisContext* context);

// 2 x 2 in place: det == 0 fails and sets the identity. Inline: the damped
// searches of the camera call it in their innermost loop.
inline bool invertSymmetricMatrix(Matrix2x2& a) {
    const double det = a[0] * a[3] - a[2] * a[1];
    if (det == 0.0) {
        a = Matrix2x2{{1, 0, 0, 1}};
        return false;
    }
    const double q = 1.0 / det;
    a = Matrix2x2{{a[3] * q, -a[1] * q, -a[2] * q, a[0] * q}};
    return true;
}
// 3 x 3 from the upper triangle: |det| < 1e-12 fails and writes nothing.
bool invertSymmetricMatrix(Matrix3x3& a);
bool invertSymmetricMatrix(Matrix3x3& out, const Matrix3x3& a);

double det2x2(double a, double b, double c, double d);
// The nine elements in row-major order.
double det3x3(double a, double b, double c, double d, double e, double f, double g, double h, double i);
double det4x4(const Matrix4x4& m);
// out(i, j) = (-1)^(i + j) * det(a without row j and column i).
void adjoint(Matrix4x4& out, const Matrix4x4& a);

}  // namespace kelpa
