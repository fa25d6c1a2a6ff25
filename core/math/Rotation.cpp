/*
 * Implements Rotation's lazily converted forms: a setter fixes one master form through makeMaster,
 * and each const accessor converts from that master with the static converters the first time it
 * is asked, keeping the result in its mutable slot and flag. Every setter clears every other flag,
 * the cached 9 x 3 derivative by the rotation vector included, so no cached form outlives the
 * value it came from. Angles are stored in radians and turned into degrees only on the way in and
 * out. Also here are the projection of a general matrix onto the nearest rotation, first-order
 * error propagation to angles and master-wise equality.
 */
#include "Rotation.h"

#include <cmath>

#include "FixedMatrixProducts.h"
#include "Log.h"
#include "MatrixInversion.h"
#include "Svd.h"

namespace kelpa {

namespace {

constexpr double kPi = 3.141592653589793;

Matrix3x3 identityMatrix() { return {{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }

// Any type but Deg counts as radians and passes through unchanged.
Vector3 toRadians(const Vector3& angles, Rotation::AngleType type) {
    if (type != Rotation::Deg) return angles;
    return {angles[0] * kPi / 180, angles[1] * kPi / 180, angles[2] * kPi / 180};
}

Vector3 fromRadians(const Vector3& angles, Rotation::AngleType type) {
    if (type != Rotation::Deg) return angles;
    return {angles[0] * 180 / kPi, angles[1] * 180 / kPi, angles[2] * 180 / kPi};
}

// An angle difference brought into (-half, half] of a full turn.
double wrapAngle(double difference, Rotation::AngleType type) {
    const double fullTurn = type == Rotation::Deg ? 360.0 : 2.0 * kPi;
    // std::remainder yields a value in [-half, half]; only -half is moved, so a difference of -180
    // degrees becomes 180 while 350 becomes -10.
    const double wrapped = std::remainder(difference, fullTurn);
    return wrapped == -0.5 * fullTurn ? 0.5 * fullTurn : wrapped;
}

double determinant(const Matrix3x3& m) {
    return det3x3(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}

}  // namespace

// matrixValid_ stays false, yet matrix() still returns this identity, because an unset rotation
// hands back its slot unconverted.
Rotation::Rotation() : matrixValue_(identityMatrix()) {}

Rotation::Rotation(const Matrix3x3& m) { setMatrix(m); }

Rotation::Rotation(double alpha, double beta, double gamma, AngleType type) {
    setCardanBryant({alpha, beta, gamma}, type);
}

Rotation::Rotation(const Vector3& angles, AngleType type) { setCardanBryant(angles, type); }

// The Model base is copied by its own copy constructor; operator= below assigns only the Rotation
// members through deepCopy.
Rotation::Rotation(const Rotation& other) : Model(other) { deepCopy(other); }

Rotation& Rotation::operator=(const Rotation& other) {
    if (this != &other) deepCopy(other);
    return *this;
}

// Every slot and flag is copied, so an unset rotation stays exactly what it
// was.
void Rotation::deepCopy(const Rotation& other) {
    matrixValid_ = other.matrixValid_;
    matrixValue_ = other.matrixValue_;
    anglesValid_ = other.anglesValid_;
    anglesValue_ = other.anglesValue_;
    vectorValid_ = other.vectorValid_;
    vectorValue_ = other.vectorValue_;
    // The derivative matrix is not copied; clearing its flag makes the copy rebuild it from its
    // own vector on first use.
    partialValid_ = false;
    for (int i = 0; i < 3; ++i) parameterTypes_[i] = other.parameterTypes_[i];
    quaternionValid_ = other.quaternionValid_;
    quaternionValue_ = other.quaternionValue_;
    representation_ = other.representation_;
}

void Rotation::makeMaster(RepresentationType representation) {
    representation_ = representation;
    // Exactly one flag is true afterwards, or none for Unset; the slots of the dropped forms keep
    // stale values until their next conversion overwrites them.
    matrixValid_ = representation == RotationMatrix;
    anglesValid_ = representation == CardanBryantAngles;
    vectorValid_ = representation == RotationVector;
    quaternionValid_ = representation == UnitQuaternion;
    partialValid_ = false;
}

void Rotation::setMatrix(const Matrix3x3& m) {
    matrixValue_ = m;
    makeMaster(RotationMatrix);
}

bool Rotation::setGeneralMatrix(const Matrix3x3& m) {
    Matrix3x3 u, v;
    Vector3 w;
    if (!isFinite(m) || !svd(u, w, v, m)) {
        LOG_ERROR << "No rotation is nearest to a matrix that cannot be decomposed";
        return false;
    }
    // U·Vᵀ is a reflection when det(U)·det(V) < 0; turning the direction of
    // the smallest singular value round gives the nearest proper rotation.
    if (determinant(u) * determinant(v) < 0.0) {
        // Index of the smallest singular value, ties going to the later index: w = (3, 1, 1) gives
        // 2.
        const int smallest = w[2] <= w[1] && w[2] <= w[0] ? 2 : (w[1] <= w[0] ? 1 : 0);
        // Negating one column of U flips the sign of det(U), so det(U·Vᵀ) becomes positive.
        for (int r = 0; r < 3; ++r) u(r, smallest) = -u(r, smallest);
    }
    setMatrix(u * v.transpose());
    return true;
}

void Rotation::setCardanBryant(const Vector3& angles, AngleType type) {
    anglesValue_ = toRadians(angles, type);
    makeMaster(CardanBryantAngles);
}

void Rotation::setVector(const Vector3& v) {
    vectorValue_ = v;
    makeMaster(RotationVector);
}

bool Rotation::setQuaternion(const Quaternion& q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // !(n > 0.0) also rejects a NaN norm.
    if (!(n > 0.0) || !std::isfinite(n)) {
        LOG_ERROR << "A quaternion of norm " << n << " is no rotation";
        return false;
    }
    quaternionValue_ = {q.w / n, q.x / n, q.y / n, q.z / n};
    makeMaster(UnitQuaternion);
    return true;
}

void Rotation::loadIdentity() { setMatrix(identityMatrix()); }

// For a proper rotation the transpose is the inverse; angles, vector and quaternion are rebuilt
// from it when next read.
void Rotation::invert() { setMatrix(matrix().transpose()); }

// Makes the rotation unset: isSet() turns false, and the accessors return their slots as they
// stand, without converting.
void Rotation::invalidateCache() { makeMaster(Unset); }

const Matrix3x3& Rotation::matrix() const {
    // An unset rotation converts nothing and returns whatever the slot holds, the identity for a
    // default-constructed one.
    if (matrixValid_ || representation_ == Unset) return matrixValue_;
    switch (representation_) {
        case CardanBryantAngles: cardanBryantToMatrix(matrixValue_, anglesValue_); break;
        case RotationVector: vectorToMatrix(matrixValue_, vectorValue_); break;
        case UnitQuaternion: quaternionToMatrix(matrixValue_, quaternionValue_); break;
        default: break;
    }
    matrixValid_ = true;
    return matrixValue_;
}

Vector3 Rotation::cardanBryant(AngleType type) const {
    // The cache holds radians and fromRadians runs on each call, so requests in degrees and in
    // radians share one cache.
    if (!anglesValid_ && representation_ != Unset) {
        switch (representation_) {
            case RotationMatrix: matrixToCardanBryant(anglesValue_, matrixValue_); break;
            case RotationVector: vectorToCardanBryant(anglesValue_, vectorValue_); break;
            case UnitQuaternion: quaternionToCardanBryant(anglesValue_, quaternionValue_); break;
            default: break;
        }
        anglesValid_ = true;
    }
    return fromRadians(anglesValue_, type);
}

Vector3 Rotation::vector() const {
    if (vectorValid_ || representation_ == Unset) return vectorValue_;
    switch (representation_) {
        case RotationMatrix: matrixToVector(vectorValue_, matrixValue_); break;
        case CardanBryantAngles: cardanBryantToVector(vectorValue_, anglesValue_); break;
        case UnitQuaternion: quaternionToVector(vectorValue_, quaternionValue_); break;
        default: break;
    }
    vectorValid_ = true;
    return vectorValue_;
}

Quaternion Rotation::quaternion() const {
    if (quaternionValid_ || representation_ == Unset) return quaternionValue_;
    switch (representation_) {
        case RotationMatrix: matrixToQuaternion(quaternionValue_, matrixValue_); break;
        case CardanBryantAngles: cardanBryantToQuaternion(quaternionValue_, anglesValue_); break;
        case RotationVector: vectorToQuaternion(quaternionValue_, vectorValue_); break;
        default: break;
    }
    quaternionValid_ = true;
    return quaternionValue_;
}

Vector3 Rotation::mul(const Vector3& p) const { return matrix() * p; }

const Matrix& Rotation::partial_Matrix_Vector() const {
    if (partialValid_) return partialDerivative_;
    // The vector is read through vector(), so a default-constructed rotation, whose vector slot is
    // zero, yields the derivative at the identity: column j is [e_j]x.
    partialDerivative_.setSize(9, 3);
    const Vector3 v = vector();
    // R = c I + k v v' + s [v]x with c = cos(theta), s = sin(theta)/theta and
    // k = (1 - cos(theta))/theta^2. Differentiating by v_j:
    //   dR/dv_j = -s v_j I + a v_j v v' + k (e_j v' + v e_j') + b v_j [v]x + s [e_j]x
    // with a = (dk/dtheta)/theta and b = (ds/dtheta)/theta, both smooth at 0
    // (series below), so the derivative at the identity is [e_j]x.
    const double theta2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double theta = std::sqrt(theta2);
    const double c = std::cos(theta);
    // Below theta = 1e-4 each closed form would divide by a tiny theta or theta², losing digits to
    // cancellation or reaching 0/0 at zero; the dropped series terms are at most of order theta⁴ =
    // 1e-16, below the rounding of the leading constants.
    const double s = theta < 1e-4 ? 1.0 - theta2 / 6.0 : std::sin(theta) / theta;
    const double k = theta < 1e-4 ? 0.5 - theta2 / 24.0 : (1.0 - c) / theta2;
    const double a = theta < 1e-4 ? -1.0 / 12.0 + theta2 / 180.0 : (s - 2.0 * k) / theta2;
    const double b = theta < 1e-4 ? -1.0 / 3.0 + theta2 / 30.0 : (c - s) / theta2;
    const Matrix3x3 cross{{0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0}};
    for (int j = 0; j < 3; ++j) {
        Vector3 e{0, 0, 0};
        e[j] = 1.0;
        const Matrix3x3 generator{{0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0}};
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) {
                double d = a * v[j] * v[r] * v[col] + k * (e[r] * v[col] + v[r] * e[col]) +
                           b * v[j] * cross(r, col) + s * generator(r, col);
                if (r == col) d -= s * v[j];
                partialDerivative_(3 * r + col, j) = d;
            }
    }
    partialValid_ = true;
    return partialDerivative_;
}

Vector3 Rotation::vectorVarianceToAngle(const Vector3& variance, AngleType type) const {
    // Forward differences: each vector component is nudged by 1e-4 and the wrapped angle change is
    // divided by that step (the factor 10000). Wrapping keeps a step from 179.999 to -179.998
    // degrees as 0.003, not -359.997. The components are treated as uncorrelated, so each angle
    // variance is the sum of squared slopes times the component variances.
    const Vector3 a0 = cardanBryant(type);
    Rotation shifted(*this);
    const Vector3 v = shifted.vector();
    Vector3 result{0, 0, 0};
    for (int j = 0; j < 3; ++j) {
        Vector3 vj = v;
        // vj starts from the unshifted v each time, so only one component is off at once; shifted
        // becomes vector-master while *this is left alone.
        vj[j] += 0.0001;
        shifted.setVector(vj);
        const Vector3 aj = shifted.cardanBryant(type);
        for (int i = 0; i < 3; ++i) {
            const double slope = wrapAngle(aj[i] - a0[i], type) * 10000;
            result[i] += slope * slope * variance[j];
        }
    }
    return result;
}

Vector3 Rotation::vectorStdDevToAngle(const Vector3& stdDev, AngleType type) const {
    // The standard deviations are squared on the way in and the results square-rooted on the way
    // out; the propagation itself runs on variances.
    const Vector3 variance =
        vectorVarianceToAngle({stdDev[0] * stdDev[0], stdDev[1] * stdDev[1], stdDev[2] * stdDev[2]}, type);
    return {std::sqrt(variance[0]), std::sqrt(variance[1]), std::sqrt(variance[2])};
}

void Rotation::setParameterValue(int index, double value) {
    // vector() first converts from the current master; the edited vector then becomes the master,
    // so a rotation set from angles is held as a vector afterwards and compares unequal to its
    // former self.
    Vector3 v = vector();
    v[index] = value;
    setVector(v);
}

bool operator==(const Rotation& a, const Rotation& b) {
    if (a.representation_ != b.representation_) return false;
    // !(x == y) makes any NaN slot unequal, even to the same rotation.
    const auto equal = [](const double* x, const double* y, int n) {
        for (int i = 0; i < n; ++i)
            if (!(x[i] == y[i])) return false;
        return true;
    };
    switch (a.representation_) {
        case Rotation::RotationMatrix: return equal(a.matrixValue_.m, b.matrixValue_.m, 9);
        case Rotation::CardanBryantAngles: return equal(a.anglesValue_.v, b.anglesValue_.v, 3);
        case Rotation::RotationVector: return equal(a.vectorValue_.v, b.vectorValue_.v, 3);
        case Rotation::UnitQuaternion: {
            const Quaternion &p = a.quaternionValue_, &q = b.quaternionValue_;
            return p.w == q.w && p.x == q.x && p.y == q.y && p.z == q.z;
        }
        // Two unset rotations compare equal whatever their slots hold.
        default: return true;
    }
}

bool operator!=(const Rotation& a, const Rotation& b) { return !(a == b); }

// The product is a new rotation with a matrix master and default parameter types; the types of
// neither operand carry over.
Rotation operator*(const Rotation& a, const Rotation& b) { return Rotation(a.matrix() * b.matrix()); }

Vector3 operator*(const Rotation& r, const Vector3& p) { return r.mul(p); }

}  // namespace kelpa
