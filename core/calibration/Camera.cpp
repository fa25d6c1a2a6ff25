/*
 * Holds the parameter record of a camera model, pinhole or ZOV, and converts it to and from flat
 * parameter vectors. The constructors fill the record from imaging settings, from a stored record
 * or from physical sensor values. count_parameters and unpackParameters must agree on the vector
 * layout, and getAssociatedConfidence reuses that layout to shape a confidence vector like the
 * camera. Distortion counts index fixed arrays, so the code validates or clamps them where they
 * are set or read.
 */
#include "calibration/Camera.h"

#include <algorithm>
#include <cmath>

#include "math/Log.h"

namespace kelpa {

// Block 1 has 11 or 9 coefficients, by direction family; a value outside the enum gives 0, so no
// coefficients are read.
int zovBlock1Count(ZOVSystemType type) {
    switch (type) {
        case ZOVSystemType::Direction11Origin5thPoly:
        case ZOVSystemType::Direction11OriginDistortion:
        case ZOVSystemType::Direction11Origin4thPoly: return 11;
        case ZOVSystemType::Direction9Origin5thPoly:
        case ZOVSystemType::Direction9OriginDistortion:
        case ZOVSystemType::Direction9Origin4thPoly: return 9;
    }
    return 0;
}

// Block 2 has 36 coefficients for the 5th-order polynomial types and 22 for the 4th-order ones;
// the Distortion types match their block 1 count.
int zovBlock2Count(ZOVSystemType type) {
    switch (type) {
        case ZOVSystemType::Direction11Origin5thPoly:
        case ZOVSystemType::Direction9Origin5thPoly: return 36;
        case ZOVSystemType::Direction11OriginDistortion: return 11;
        case ZOVSystemType::Direction9OriginDistortion: return 9;
        case ZOVSystemType::Direction11Origin4thPoly:
        case ZOVSystemType::Direction9Origin4thPoly: return 22;
    }
    return 0;
}

bool isValidRadialCount(int32_t count) { return count >= 0 && count <= kRadialCoefficients; }

bool isValidPairCount(int32_t count) { return count == 0 || count == 2 || count == 4; }

namespace {

// How many values of a parameter vector a record takes.
std::size_t count_parameters(const CameraData& r) {
    // A fully fixed record consumes nothing from the vector.
    if (r.fixedAll) return 0;
    if (r.type == CameraType::Pinhole) {
        // Pinhole layout: centre (two values) unless fixed, fx always, fy unless the aspect is
        // fixed, skew unless fixed, then the distortion coefficients. With nothing fixed and no
        // distortion, that is 2 + 1 + 1 + 1 = 5 values.
        std::size_t n = (r.fixedCentre ? 0 : 2) + 1 + (r.fixedAspect ? 0 : 1) + (r.fixedSkew ? 0 : 1);
        n += std::clamp(r.radialN, 0, kRadialCoefficients);
        n += std::clamp(r.tangentialN, 0, kTangentialCoefficients);
        n += std::clamp(r.prismaticN, 0, kPrismaticCoefficients);
        return n;
    }
    // ZOV always takes all five intrinsics and ignores the centre, aspect and skew flags, as
    // unpackParameters does.
    return 5 + (r.fixedBlock1 ? 0 : zovBlock1Count(r.zovSystemType)) +
           (r.fixedBlock2 ? 0 : zovBlock2Count(r.zovSystemType));
}

// Reads `count` values (bounded by the array's size) into `target`.
void read_into(double* target, int32_t count, int capacity, const Vector& values, std::size_t& at) {
    // The clamp keeps writes inside the target array. The caller must ensure `values` holds enough
    // entries; unpackParameters checks this first.
    const int n = std::clamp(count, 0, capacity);
    for (int i = 0; i < n; ++i) target[i] = values[at++];
}

// Orders 0, 1 and 2 give 0, 2 and 4 coefficients; any other order gives none.
int32_t pair_count_of_order(long long order) { return order >= 0 && order <= 2 ? static_cast<int32_t>(2 * order) : 0; }

}  // namespace

Camera::Camera(CameraType type) { data_.type = type; }

Camera::Camera(double cx, double cy, double fx, double fy, double skew, const ImagingSystemSettings& s) {
    data_.cx = cx;
    data_.cy = cy;
    data_.fx = fx;
    data_.fy = fy;
    data_.skew = skew;
    // Camera type 0 is pinhole, as below. Only a pinhole camera fixes its skew, and a fixed skew
    // is zeroed.
    if (s.cameraType == 0) {
        data_.fixedSkew = !s.estimateSkew;
        if (!s.estimateSkew) data_.skew = 0.0;
    }
    // Radial orders of 4 and above fall back to no radial distortion.
    data_.radialN = s.radialOrder < 4 ? static_cast<int32_t>(s.radialOrder) : 0;
    data_.tangentialN = pair_count_of_order(s.tangentialOrder);
    data_.prismaticN = pair_count_of_order(s.prismaticOrder);
    data_.type = s.cameraType != 0 ? CameraType::ZOV : CameraType::Pinhole;
    // Both focal lengths are rebuilt from their mean so that fy/fx equals the ratio exactly. For
    // example, fx 1000, fy 1100 and ratio 1.0 give a mean of 1050 for both.
    if (s.aspectRatio > 0.0) {
        const double meanFx = (fy / s.aspectRatio + fx) * 0.5;
        data_.fx = meanFx;
        data_.fy = s.aspectRatio * meanFx;
        data_.fixedAspect = true;
    }
    data_.fixedCentre = s.fixCentre;
    data_.zovSystemType = static_cast<ZOVSystemType>(s.zovSystemType);
}

Camera::Camera(const CameraData& data) : data_(data) {
    // Counts from stored files index fixed arrays: never trust them.
    if (!isValidRadialCount(data_.radialN)) {
        LOG_WARNING << "Invalid radial distortion count " << data_.radialN << ", using 0";
        data_.radialN = 0;
    }
    if (!isValidPairCount(data_.tangentialN)) {
        LOG_WARNING << "Invalid tangential distortion count " << data_.tangentialN << ", using 0";
        data_.tangentialN = 0;
    }
    if (!isValidPairCount(data_.prismaticN)) {
        LOG_WARNING << "Invalid prismatic distortion count " << data_.prismaticN << ", using 0";
        data_.prismaticN = 0;
    }
}

// Only the centre and focal lengths decide nullness; a NaN skew or coefficient does not.
bool Camera::isNull() const {
    return std::isnan(data_.cx) || std::isnan(data_.cy) || std::isnan(data_.fx) || std::isnan(data_.fy);
}

Matrix3x3 Camera::intrinsicMatrix() const {
    // Row-major K = [fx skew cx; 0 fy cy; 0 0 1].
    return {data_.fx, data_.skew, data_.cx, 0.0, data_.fy, data_.cy, 0.0, 0.0, 1.0};
}

void Camera::setRadialDistortionOrder(int order) { data_.radialN = isValidRadialCount(order) ? order : 0; }

void Camera::setTangentialDistortionOrder(int order) { data_.tangentialN = pair_count_of_order(order); }

void Camera::setPrismaticDistortionOrder(int order) { data_.prismaticN = pair_count_of_order(order); }

void Camera::setRadialDistortion(double k1, double k2, double k3) {
    data_.radial[0] = k1;
    data_.radial[1] = k2;
    data_.radial[2] = k3;
    // `!= 0.0` holds for NaN, so a NaN coefficient counts as set.
    data_.radialN = k3 != 0.0 ? 3 : k2 != 0.0 ? 2 : k1 != 0.0 ? 1 : 0;
}

bool Camera::setPhysicalParameters(int imageWidth, int imageHeight, double pixelSizeX, double pixelSizeY,
                                   double skewAngle, double focalLength, double centreOffsetX,
                                   double centreOffsetY) {
    // The negated comparisons also reject NaN pixel sizes.
    if (imageWidth < 1 || imageHeight < 1 || !(pixelSizeX > 0.0) || !(pixelSizeY > 0.0)) return false;
    // The skew angle is the deviation, in degrees, from perpendicular pixel axes; theta is the
    // angle between the axes.
    const double theta = skewAngle * M_PI / 180.0 + M_PI / 2.0;
    const double sinTheta = std::sin(theta);
    if (sinTheta == 0.0) return false;
    const double c = std::cos(theta) / sinTheta;
    // An offset of 0 puts the centre mid-image: a width of 640 gives x = 319.5.
    const double x = (centreOffsetX + 0.5) * (imageWidth - 1);
    const double y = (centreOffsetY + 0.5) * (imageHeight - 1);
    // c is cot(theta), nearly 0 for zero skew, so cx is close to x and cy to y.
    data_.cx = x + y * c;
    data_.cy = y / sinTheta;
    data_.fx = focalLength / pixelSizeX;
    data_.fy = focalLength / pixelSizeY / sinTheta;
    data_.skew = data_.fx * c;
    // fx and fy now come from separate pixel sizes, so the ratio is no longer held fixed.
    data_.fixedAspect = false;
    return true;
}

// The copied flags and counts give the confidences the camera's own vector layout, so each
// confidence lands in the field of its parameter.
CameraData Camera::getAssociatedConfidence(const Vector& confidences) const {
    CameraData shaped;
    shaped.type = data_.type;
    shaped.fixedAll = data_.fixedAll;
    shaped.fixedSkew = data_.fixedSkew;
    shaped.fixedAspect = data_.fixedAspect;
    shaped.fixedCentre = data_.fixedCentre;
    shaped.radialN = data_.radialN;
    shaped.tangentialN = data_.tangentialN;
    shaped.prismaticN = data_.prismaticN;
    shaped.zovSystemType = data_.zovSystemType;
    // A short vector unpacks nothing and leaves the defaults.
    if (!unpackParameters(shaped, confidences, 0)) {
        LOG_WARNING << "Confidence vector too short: " << confidences.size() << " values for "
                    << count_parameters(shaped) << " parameters";
    }
    // A NaN centre or focal value, left when nothing is unpacked into it, becomes 0.
    for (double* v : {&shaped.cx, &shaped.cy, &shaped.fx, &shaped.fy})
        if (std::isnan(*v)) *v = 0.0;
    return shaped;
}

bool unpackParameters(CameraData& r, const Vector& values, std::size_t start) {
    // The size is checked before any write, so a failure leaves `r` unchanged. Testing `start`
    // first keeps the unsigned subtraction from wrapping.
    if (start > values.size() || values.size() - start < count_parameters(r)) return false;
    if (r.fixedAll) return true;
    std::size_t at = start;
    if (r.type == CameraType::Pinhole) {
        if (!r.fixedCentre) {
            r.cx = values[at++];
            r.cy = values[at++];
        }
        // The ratio is taken before fx is overwritten so a fixed aspect survives. For example, fx
        // 1000 and fy 1100 with a new fx of 2000 give fy 2200.
        const double aspect = r.fy / r.fx;
        r.fx = values[at++];
        r.fy = r.fixedAspect ? r.fx * aspect : values[at++];
        if (!r.fixedSkew) r.skew = values[at++];
        read_into(r.radial, r.radialN, kRadialCoefficients, values, at);
        read_into(r.tangential, r.tangentialN, kTangentialCoefficients, values, at);
        read_into(r.prismatic, r.prismaticN, kPrismaticCoefficients, values, at);
        return true;
    }
    for (double* v : {&r.cx, &r.cy, &r.fx, &r.fy, &r.skew}) *v = values[at++];
    if (!r.fixedBlock1) read_into(r.zovBlock1, zovBlock1Count(r.zovSystemType), kZovBlock1Size, values, at);
    if (!r.fixedBlock2) read_into(r.zovBlock2, zovBlock2Count(r.zovSystemType), kZovBlock2Size, values, at);
    return true;
}

}  // namespace kelpa
