// The static converters between the four representations of a rotation.
// Small angles use series forms instead of cut-offs, so rotations of any size
// survive a round trip; half turns and gimbal lock have exact rules.

#include <cmath>

#include "FixedVectorOps.h"
#include "Rotation.h"

namespace kelpa {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTolerance = 1e-12;
// Below this cos(beta) the lowest matrix row no longer fixes alpha to rounding.
constexpr double kNearGimbalLock = 1e-4;

// sin(x)/x, exact at 0 and free of cancellation near it.
double sinc(double x) {
    if (std::fabs(x) < 1e-4) return 1.0 - x * x / 6.0;
    return std::sin(x) / x;
}

using vecops::norm;

// Alpha from rows 0 and 1 given gamma: equal to atan2(m21, m22) for a
// rotation, but where cos(beta) is small m21 and m22 shrink with it and keep
// their rounding, so alpha from them no longer fits gamma. This one does, and
// the angles still rebuild the matrix.
double alphaFromUpperRows(const Matrix3x3& m, double gamma) {
    const double sg = std::sin(gamma), cg = std::cos(gamma);
    return std::atan2(sg * m(0, 2) - cg * m(1, 2), cg * m(1, 1) - sg * m(0, 1));
}

// A half turn has two rotation vectors, +pi*n and -pi*n. Pick one by a fixed
// rule: x <= 0; when x is zero, y >= 0; when x and y are zero, z >= 0.
bool isPreferredHalfTurnSign(const Vector3& v) {
    if (std::fabs(v[0]) > kTolerance) return v[0] < 0.0;
    if (std::fabs(v[1]) > kTolerance) return v[1] > 0.0;
    return v[2] >= 0.0;
}

}  // namespace

void Rotation::cardanBryantToMatrix(Matrix3x3& m, const Vector3& angles) {
    const double sa = std::sin(angles[0]), ca = std::cos(angles[0]);
    const double sb = std::sin(angles[1]), cb = std::cos(angles[1]);
    const double sg = std::sin(angles[2]), cg = std::cos(angles[2]);
    m(0, 0) = cb * cg;
    m(0, 1) = sb * sa * cg - ca * sg;
    m(0, 2) = sb * ca * cg + sa * sg;
    m(1, 0) = cb * sg;
    m(1, 1) = sb * sa * sg + ca * cg;
    m(1, 2) = sb * ca * sg - sa * cg;
    m(2, 0) = -sb;
    m(2, 1) = cb * sa;
    m(2, 2) = cb * ca;
}

void Rotation::matrixToCardanBryant(Vector3& angles, const Matrix3x3& m) {
    const double r = std::sqrt(m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0));
    angles[1] = std::atan2(-m(2, 0), r);
    if (r <= kTolerance) {
        // Gimbal lock: only alpha - gamma (beta = +90 deg) or alpha + gamma
        // (beta = -90 deg) is defined; put it all into alpha.
        angles[2] = 0.0;
        angles[0] = m(2, 0) < 0.0 ? std::atan2(m(0, 1), m(0, 2)) : std::atan2(-m(0, 1), -m(0, 2));
    } else {
        angles[2] = std::atan2(m(1, 0), m(0, 0));
        angles[0] = r < kNearGimbalLock ? alphaFromUpperRows(m, angles[2]) : std::atan2(m(2, 1), m(2, 2));
    }
}

void Rotation::vectorToMatrix(Matrix3x3& m, const Vector3& v) {
    const double theta = norm(v);
    const double c = std::cos(theta);
    const double s = sinc(theta);                  // sin(theta) / theta
    const double half = sinc(0.5 * theta);
    const double k = 0.5 * half * half;            // (1 - cos(theta)) / theta^2
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) m(r, col) = k * v[r] * v[col] + (r == col ? c : 0.0);
    m(0, 1) -= s * v[2];
    m(0, 2) += s * v[1];
    m(1, 0) += s * v[2];
    m(1, 2) -= s * v[0];
    m(2, 0) -= s * v[1];
    m(2, 1) += s * v[0];
}

void Rotation::vectorToQuaternion(Quaternion& q, const Vector3& v) {
    const double theta = norm(v);
    const double f = 0.5 * sinc(0.5 * theta);  // sin(theta / 2) / theta
    q = {std::cos(0.5 * theta), f * v[0], f * v[1], f * v[2]};
}

void Rotation::quaternionToMatrix(Matrix3x3& m, const Quaternion& q) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    m(0, 0) = 1 - 2 * y * y - 2 * z * z;
    m(0, 1) = 2 * x * y - 2 * w * z;
    m(0, 2) = 2 * x * z + 2 * w * y;
    m(1, 0) = 2 * x * y + 2 * w * z;
    m(1, 1) = 1 - 2 * x * x - 2 * z * z;
    m(1, 2) = 2 * y * z - 2 * w * x;
    m(2, 0) = 2 * x * z - 2 * w * y;
    m(2, 1) = 2 * y * z + 2 * w * x;
    m(2, 2) = 1 - 2 * x * x - 2 * y * y;
}

void Rotation::quaternionToVector(Vector3& v, const Quaternion& q) {
    // q and -q are the same rotation; w >= 0 gives the angle in [0, pi].
    const double sign = q.w < 0.0 ? -1.0 : 1.0;
    const double w = sign * q.w;
    const Vector3 axis{sign * q.x, sign * q.y, sign * q.z};
    const double s = norm(axis);  // |sin(theta / 2)| times the norm of q
    if (s == 0.0) {
        v = {0.0, 0.0, 0.0};
        return;
    }
    const double factor = 2.0 * std::atan2(s, w) / s;
    v = {factor * axis[0], factor * axis[1], factor * axis[2]};
}

void Rotation::matrixToQuaternion(Quaternion& q, const Matrix3x3& m) {
    // Derive the quaternion from its largest component, so that nothing is
    // divided by a small number (half turns included).
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    if (trace >= m(0, 0) && trace >= m(1, 1) && trace >= m(2, 2)) {
        const double w = 0.5 * std::sqrt(1.0 + trace);
        const double f = 0.25 / w;
        q = {w, f * (m(2, 1) - m(1, 2)), f * (m(0, 2) - m(2, 0)), f * (m(1, 0) - m(0, 1))};
    } else if (m(0, 0) >= m(1, 1) && m(0, 0) >= m(2, 2)) {
        const double x = 0.5 * std::sqrt(std::fmax(0.0, 1.0 + m(0, 0) - m(1, 1) - m(2, 2)));
        const double f = 0.25 / x;
        q = {f * (m(2, 1) - m(1, 2)), x, f * (m(1, 0) + m(0, 1)), f * (m(2, 0) + m(0, 2))};
    } else if (m(1, 1) >= m(2, 2)) {
        const double y = 0.5 * std::sqrt(std::fmax(0.0, 1.0 - m(0, 0) + m(1, 1) - m(2, 2)));
        const double f = 0.25 / y;
        q = {f * (m(0, 2) - m(2, 0)), f * (m(0, 1) + m(1, 0)), y, f * (m(1, 2) + m(2, 1))};
    } else {
        const double z = 0.5 * std::sqrt(std::fmax(0.0, 1.0 - m(0, 0) - m(1, 1) + m(2, 2)));
        const double f = 0.25 / z;
        q = {f * (m(1, 0) - m(0, 1)), f * (m(2, 0) + m(0, 2)), f * (m(1, 2) + m(2, 1)), z};
    }
    if (q.w < 0.0) q = {-q.w, -q.x, -q.y, -q.z};
}

void Rotation::matrixToVector(Vector3& v, const Matrix3x3& m) {
    Quaternion q;
    matrixToQuaternion(q, m);
    quaternionToVector(v, q);
    const double theta = norm(v);
    if (q.w > kTolerance || theta == 0.0 || isPreferredHalfTurnSign(v)) return;
    // A half turn up to rounding: the same rotation the other way round the
    // opposite axis, so the choice of sign does not depend on rounding noise.
    const double factor = -(2.0 * kPi - theta) / theta;
    v = {factor * v[0], factor * v[1], factor * v[2]};
}

void Rotation::cardanBryantToVector(Vector3& v, const Vector3& angles) {
    Matrix3x3 m;
    cardanBryantToMatrix(m, angles);
    matrixToVector(v, m);
}

void Rotation::cardanBryantToQuaternion(Quaternion& q, const Vector3& angles) {
    Matrix3x3 m;
    cardanBryantToMatrix(m, angles);
    matrixToQuaternion(q, m);
}

void Rotation::vectorToCardanBryant(Vector3& angles, const Vector3& v) {
    Matrix3x3 m;
    vectorToMatrix(m, v);
    matrixToCardanBryant(angles, m);
}

void Rotation::quaternionToCardanBryant(Vector3& angles, const Quaternion& q) {
    Matrix3x3 m;
    quaternionToMatrix(m, q);
    matrixToCardanBryant(angles, m);
}

}  // namespace kelpa
