#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "FixedMatrix.h"
#include "Model.h"
#include "Rotation.h"
#include "Vector.h"

namespace kelpa {

// A proper rigid motion p -> R·p + t. Null (an unknown transformation) until
// both the rotation and the translation are set; a null transform still
// computes with whatever its slots hold. As a Model it has six parameters:
// the rotation vector, then the translation.
//
// JSON form: [alpha, beta, gamma, tx, ty, tz] with the Cardan-Bryant angles in
// degrees; JSON null for a null transform.
class RigidTransform : public Model {
public:
    RigidTransform() = default;
    RigidTransform(const Rotation& r, const Vector3& t);
    RigidTransform(const RigidTransform& other) = default;
    RigidTransform& operator=(const RigidTransform& other) = default;
    ~RigidTransform() override = default;

    static RigidTransform identity();
    static RigidTransform inverse(const RigidTransform& a);

    bool isNull() const { return !rotation_.isSet() || !translationSet_; }
    void loadIdentity();

    const Rotation& rotation() const { return rotation_; }
    const Vector3& translation() const { return translation_; }
    void setTranslation(const Vector3& t);
    void setTranslation(double x, double y, double z);
    void setRotation(const Rotation& r) { rotation_ = r; }
    void setRotation(double alpha, double beta, double gamma, Rotation::AngleType type);

    // [[R, t], [0, 0, 0, 1]], row-major.
    Matrix4x4 matrix4x4() const;
    Vector3 mul(const Vector3& p) const;
    // The composition that applies b first, then this transform.
    RigidTransform mul(const RigidTransform& b) const;
    // out = R·p + t; jacobian(i, j) = derivative of out_i by rotation parameter j.
    bool evaluate(Vector3& out, Matrix3x3& jacobian, const Vector3& p) const;
    void invert();

    nlohmann::json toJson() const;
    static std::optional<RigidTransform> fromJson(const nlohmann::json& j);

    int parametersCount() const override { return 6; }
    ParameterType parameterType(int index) const override;
    void setParameterType(int index, ParameterType type) override;
    double parameterValue(int index) const override;
    // Writing a translation component does not make the translation set.
    void setParameterValue(int index, double value) override;

    friend bool operator==(const RigidTransform& a, const RigidTransform& b);

private:
    Rotation rotation_;
    Vector3 translation_{0, 0, 0};
    bool translationSet_ = false;
    ParameterType translationTypes_[3] = {Variable, Variable, Variable};
};

bool operator!=(const RigidTransform& a, const RigidTransform& b);
RigidTransform operator*(const RigidTransform& a, const RigidTransform& b);
Vector3 operator*(const RigidTransform& a, const Vector3& p);

// The mean relative motion from each from[i] to to[i] (to[i]·from[i]⁻¹),
// its rotation the proper rotation nearest to the mean matrix. False, out
// unchanged, for arrays of different or zero length or a failed decomposition.
bool averageTransformation(RigidTransform& out, const Array1<RigidTransform>& from,
                           const Array1<RigidTransform>& to);

}  // namespace kelpa
