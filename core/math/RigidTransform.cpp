/*
 * Implements a rigid motion as a Rotation followed by adding a translation vector, with
 * composition, inversion, JSON exchange and six Model parameters. Points go through the rotation's
 * cached matrix and then get the translation added. Composing and inverting leave rotations whose
 * master is a matrix, so their angles and vector are recomputed when next read. Parameters 0 to 2
 * are forwarded to the rotation's vector parameters and 3 to 5 address the translation directly.
 * Malformed or non-finite JSON data becomes null or nullopt with a warning, never a transform.
 */
#include "RigidTransform.h"

#include <cmath>

#include "FixedMatrixProducts.h"
#include "Log.h"

namespace kelpa {

// translationSet_ is set here, so the result is null only when r itself is unset.
RigidTransform::RigidTransform(const Rotation& r, const Vector3& t)
    : rotation_(r), translation_(t), translationSet_(true) {}

RigidTransform RigidTransform::identity() {
    RigidTransform t;
    // loadIdentity goes through setTranslation, so the identity is not null, unlike a
    // default-constructed transform.
    t.loadIdentity();
    return t;
}

RigidTransform RigidTransform::inverse(const RigidTransform& a) {
    RigidTransform t(a);
    t.invert();
    return t;
}

void RigidTransform::loadIdentity() {
    rotation_.loadIdentity();
    setTranslation(0, 0, 0);
}

void RigidTransform::setTranslation(const Vector3& t) {
    translation_ = t;
    translationSet_ = true;
}

void RigidTransform::setTranslation(double x, double y, double z) { setTranslation({x, y, z}); }

void RigidTransform::setRotation(double alpha, double beta, double gamma, Rotation::AngleType type) {
    rotation_ = Rotation(alpha, beta, gamma, type);
}

Matrix4x4 RigidTransform::matrix4x4() const {
    const Matrix3x3& r = rotation_.matrix();
    // m{} starts at zero, so the bottom row reads 0, 0, 0 until m(3, 3) is set to 1.
    Matrix4x4 m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
        m(i, 3) = translation_[i];
    }
    m(3, 3) = 1.0;
    return m;
}

Vector3 RigidTransform::mul(const Vector3& p) const {
    const Vector3 rotated = rotation_.mul(p);
    return {rotated[0] + translation_[0], rotated[1] + translation_[1], rotated[2] + translation_[2]};
}

RigidTransform RigidTransform::mul(const RigidTransform& b) const {
    // Applying b and then this to p gives R·(b.R·p + b.t) + t, so the rotation is R·b.R and the
    // translation is this transform applied to b.t.
    return RigidTransform(rotation_ * b.rotation_, mul(b.translation_));
}

bool RigidTransform::evaluate(Vector3& out, Matrix3x3& jacobian, const Vector3& p) const {
    out = mul(p);
    // Row 3i + c of the 9 x 3 derivative is dR(i, c)/dv_j, so summing it against p gives
    // d(R·p)_i/dv_j; the translation does not depend on the rotation parameters and adds nothing.
    const Matrix& partial = rotation_.partial_Matrix_Vector();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int c = 0; c < 3; ++c) sum += partial(3 * i + c, j) * p[c];
            jacobian(i, j) = sum;
        }
    return true;
}

void RigidTransform::invert() {
    rotation_.invert();
    // From q = R·p + t follows p = Rᵀ·q - Rᵀ·t. The rotation is inverted first so that rotated
    // holds Rᵀ·t.
    const Vector3 rotated = rotation_.mul(translation_);
    translation_ = {-rotated[0], -rotated[1], -rotated[2]};
}

nlohmann::json RigidTransform::toJson() const {
    if (isNull()) return nullptr;
    const Vector3 angles = rotation_.cardanBryant(Rotation::Deg);
    const double values[6] = {angles[0], angles[1], angles[2],
                              translation_[0], translation_[1], translation_[2]};
    nlohmann::json array = nlohmann::json::array();
    for (double value : values) {
        // JSON has no NaN or infinity: such a transform would come back as
        // unreadable, so it is written as unknown.
        if (!std::isfinite(value)) {
            LOG_WARNING << "A rigid transform with non-finite values is written as null";
            return nullptr;
        }
        array.push_back(value);
    }
    return array;
}

std::optional<RigidTransform> RigidTransform::fromJson(const nlohmann::json& j) {
    if (j.is_null()) return std::nullopt;
    if (!j.is_array() || j.size() != 6) {
        LOG_WARNING << "A rigid transform is an array of six numbers, not a " << j.type_name()
                    << " of " << j.size() << " elements";
        return std::nullopt;
    }
    double values[6];
    for (int i = 0; i < 6; ++i) {
        // Integers such as 90 are as good as 90.0.
        if (!j[i].is_number() || !std::isfinite(values[i] = j[i].get<double>())) {
            LOG_WARNING << "Element " << i << " of a rigid transform is not a finite number ("
                        << j[i].type_name() << ")";
            return std::nullopt;
        }
    }
    // The angles are read in degrees and become the rotation's master, so toJson writes back the
    // same numbers up to the rounding of the trip through radians.
    const Rotation rotation(values[0], values[1], values[2], Rotation::Deg);
    // Degrees beyond about 5e307 overflow on the way to radians.
    if (!isFinite(rotation.cardanBryant(Rotation::Rad))) {
        LOG_WARNING << "The angles of a rigid transform are too large to be a rotation";
        return std::nullopt;
    }
    return RigidTransform(rotation, {values[3], values[4], values[5]});
}

Model::ParameterType RigidTransform::parameterType(int index) const {
    // Indices 0 to 2 use the rotation's own types; 3 and up index the translation slots, so index
    // must stay below 6.
    return index < 3 ? rotation_.parameterType(index) : translationTypes_[index - 3];
}

void RigidTransform::setParameterType(int index, ParameterType type) {
    if (index < 3)
        rotation_.setParameterType(index, type);
    else
        translationTypes_[index - 3] = type;
}

double RigidTransform::parameterValue(int index) const {
    return index < 3 ? rotation_.parameterValue(index) : translation_[index - 3];
}

void RigidTransform::setParameterValue(int index, double value) {
    if (index < 3)
        rotation_.setParameterValue(index, value);
    else
        translation_[index - 3] = value;
}

// translationTypes_ take no part here, and the rotations compare by representation and master
// slots, so the same motion held in two rotation forms is unequal.
bool operator==(const RigidTransform& a, const RigidTransform& b) {
    return a.translationSet_ == b.translationSet_ && a.translation_[0] == b.translation_[0] &&
           a.translation_[1] == b.translation_[1] && a.translation_[2] == b.translation_[2] &&
           a.rotation_ == b.rotation_;
}

bool operator!=(const RigidTransform& a, const RigidTransform& b) { return !(a == b); }

RigidTransform operator*(const RigidTransform& a, const RigidTransform& b) { return a.mul(b); }

Vector3 operator*(const RigidTransform& a, const Vector3& p) { return a.mul(p); }

bool averageTransformation(RigidTransform& out, const Array1<RigidTransform>& from,
                           const Array1<RigidTransform>& to) {
    // Checked before anything is divided by n, so n is never zero below.
    if (from.size() != to.size() || from.empty()) {
        LOG_ERROR << "Cannot average the motions between " << from.size() << " and " << to.size()
                  << " transforms";
        return false;
    }
    Matrix3x3 meanRotation{};
    Vector3 meanTranslation{0, 0, 0};
    const double n = double(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        // m = R_to·R_fromᵀ is the rotation of to[i]·from[i]⁻¹, and to.t - m·from.t is its
        // translation.
        const Matrix3x3 m = to[i].rotation().matrix() * from[i].rotation().matrix().transpose();
        const Vector3 moved = m * from[i].translation();
        for (int e = 0; e < 9; ++e) meanRotation[e] += m[e];
        for (int c = 0; c < 3; ++c) meanTranslation[c] += to[i].translation()[c] - moved[c];
    }
    // A mean of rotation matrices is generally not a rotation: turns of +10 and -10 degrees about
    // z average to diag(cos 10°, cos 10°, 1), which setGeneralMatrix then projects onto the
    // identity.
    for (double& e : meanRotation.m) e /= n;
    for (double& c : meanTranslation.v) c /= n;
    Rotation rotation;
    if (!rotation.setGeneralMatrix(meanRotation)) return false;
    out = RigidTransform(rotation, meanTranslation);
    return true;
}

}  // namespace kelpa
