#pragma once

#include <cstdint>

#include "FixedMatrix.h"
#include "Matrix.h"
#include "Model.h"

namespace kelpa {

// A rotation of 3-D space, R·p for column vectors p. It is held in one master
// representation (matrix, Cardan-Bryant angles, rotation vector or unit
// quaternion); the other forms are computed from the master when first asked
// for and cached until the rotation changes. Cardan-Bryant angles (alpha,
// beta, gamma) rotate about x, y and z: R = Rz(gamma)·Ry(beta)·Rx(alpha).
// As a Model it has three parameters, the components of its rotation vector.
//
// The const accessors fill caches: one rotation serves one thread at a time.
class Rotation : public Model {
public:
    // The value 1 means degrees; every other value means radians.
    enum AngleType : int32_t { Rad = 0, Deg = 1 };
    enum RepresentationType : int32_t {
        Unset = 0,
        RotationMatrix = 1,
        CardanBryantAngles = 2,
        RotationVector = 3,
        UnitQuaternion = 4,
    };

    // Unset: no master; the slots hold the identity matrix and zeros.
    Rotation();
    explicit Rotation(const Matrix3x3& m);
    Rotation(double alpha, double beta, double gamma, AngleType type);
    Rotation(const Vector3& angles, AngleType type);
    Rotation(const Rotation& other);
    Rotation& operator=(const Rotation& other);
    ~Rotation() override = default;

    RepresentationType representation() const { return representation_; }
    bool isSet() const { return representation_ != Unset; }

    // Setters: each makes its form the master and drops every other cache.
    void setMatrix(const Matrix3x3& m);
    // The proper rotation nearest to m (U·Vᵀ of its singular value
    // decomposition, with the sign of the smallest singular direction chosen
    // so that it is never a reflection). False, rotation unchanged, when m is
    // not finite or the decomposition fails.
    bool setGeneralMatrix(const Matrix3x3& m);
    void setCardanBryant(const Vector3& angles, AngleType type);
    void setVector(const Vector3& v);
    // Stores q normalised. False, rotation unchanged, for a zero or non-finite q.
    bool setQuaternion(const Quaternion& q);
    void loadIdentity();
    // The transposed matrix becomes the master.
    void invert();
    void invalidateCache();

    const Matrix3x3& matrix() const;
    Vector3 cardanBryant(AngleType type) const;
    Vector3 vector() const;
    Quaternion quaternion() const;
    Vector3 mul(const Vector3& p) const;

    // 9 x 3 derivative of the matrix (rows: entries in row-major order) by the
    // rotation vector (columns).
    const Matrix& partial_Matrix_Vector() const;

    // Variances (standard deviations) of the three angles, in `type` units,
    // for given variances (standard deviations) of the rotation-vector
    // components, by first-order propagation.
    Vector3 vectorVarianceToAngle(const Vector3& variance, AngleType type) const;
    Vector3 vectorStdDevToAngle(const Vector3& stdDev, AngleType type) const;

    // Conversions between the representations; angles in radians.
    static void matrixToCardanBryant(Vector3& angles, const Matrix3x3& m);
    static void matrixToVector(Vector3& v, const Matrix3x3& m);
    static void matrixToQuaternion(Quaternion& q, const Matrix3x3& m);
    static void cardanBryantToMatrix(Matrix3x3& m, const Vector3& angles);
    static void cardanBryantToVector(Vector3& v, const Vector3& angles);
    static void cardanBryantToQuaternion(Quaternion& q, const Vector3& angles);
    static void vectorToMatrix(Matrix3x3& m, const Vector3& v);
    static void vectorToCardanBryant(Vector3& angles, const Vector3& v);
    static void vectorToQuaternion(Quaternion& q, const Vector3& v);
    static void quaternionToMatrix(Matrix3x3& m, const Quaternion& q);
    static void quaternionToVector(Vector3& v, const Quaternion& q);
    static void quaternionToCardanBryant(Vector3& angles, const Quaternion& q);

    int parametersCount() const override { return 3; }
    ParameterType parameterType(int index) const override { return parameterTypes_[index]; }
    void setParameterType(int index, ParameterType type) override { parameterTypes_[index] = type; }
    double parameterValue(int index) const override { return vector()[index]; }
    void setParameterValue(int index, double value) override;

    // Same representation and bit-for-bit equal master slots; the same
    // rotation held in two representations compares unequal.
    friend bool operator==(const Rotation& a, const Rotation& b);

private:
    void makeMaster(RepresentationType representation);

    mutable bool matrixValid_ = false;
    mutable Matrix3x3 matrixValue_{};
    mutable bool anglesValid_ = false;
    mutable Vector3 anglesValue_{};
    mutable bool vectorValid_ = false;
    mutable Vector3 vectorValue_{};
    mutable bool partialValid_ = false;
    mutable Matrix partialDerivative_;
    ParameterType parameterTypes_[3] = {Variable, Variable, Variable};
    mutable bool quaternionValid_ = false;
    mutable Quaternion quaternionValue_{0.0, 0.0, 0.0, 0.0};
    RepresentationType representation_ = Unset;
};

bool operator!=(const Rotation& a, const Rotation& b);
// The rotation that applies b first, then a; held as a matrix.
Rotation operator*(const Rotation& a, const Rotation& b);
Vector3 operator*(const Rotation& r, const Vector3& p);

}  // namespace kelpa
