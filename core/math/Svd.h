#pragma once

#include "FixedMatrix.h"
#include "Matrix.h"
#include "Vector.h"

namespace kelpa {

// Singular value decomposition a = u * diag(w) * v^T of an m x n matrix with
// m >= n (Golub-Reinsch): u is m x n with orthonormal columns, w holds the n
// singular values in descending order, v is n x n orthogonal. u may be a
// itself. m < n fails with the warning "Pre-condition failed", leaving u a copy
// of a, w n zeros and v n x n. A singular value that does not converge within
// 99 sweeps (NaN or infinite input) fails with the outputs undefined.
bool svd(Matrix& u, Vector& w, Matrix& v, const Matrix& a);
// 3 x 3 form, without heap storage; the outputs are written only on success.
bool svd(Matrix3x3& u, Vector3& w, Matrix3x3& v, const Matrix3x3& a);

// The right singular vector of the smallest singular value; x is left as it
// was when the decomposition fails.
bool nullSpace(Vector& x, const Matrix& a);
bool nullSpace(Vector3& x, const Matrix3x3& a);
bool nullSpace(Vector4& x, const Matrix4x4& a);

// x = v * diag(1/w) * u^T * b from a decomposition. A singular value at or
// below eps * max(m, n) * max(w) is numerically zero: the system is singular,
// the result false and x left as it was.
bool svd_solve(Vector& x, const Matrix& u, const Vector& w, const Matrix& v, const Vector& b);

}  // namespace kelpa
