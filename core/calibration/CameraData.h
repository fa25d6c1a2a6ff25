#pragma once

#include <cstdint>
#include <limits>

namespace kelpa {

// Which model a camera follows.
enum class CameraType : int32_t {
    Pinhole = 0,  // intrinsic matrix with radial, tangential and prismatic distortion
    ZOV = 1,      // rays whose direction and origin are polynomials of the image point
};

// The ZOV polynomials: how many block-1 direction coefficients (11, or 9
// without the r^4 prism terms) and which ray-origin model block 2 holds.
enum class ZOVSystemType : uint32_t {
    Direction11Origin5thPoly = 0,
    Direction11OriginDistortion = 1,
    Direction11Origin4thPoly = 2,
    Direction9Origin5thPoly = 3,
    Direction9OriginDistortion = 4,
    Direction9Origin4thPoly = 5,
};

constexpr int kRadialCoefficients = 3;
constexpr int kTangentialCoefficients = 4;
constexpr int kPrismaticCoefficients = 4;
constexpr int kZovBlock1Size = 11;
constexpr int kZovBlock2Size = 36;

// Coefficients of each ZOV block that take part in parameter vectors and
// stored forms; 0 for an unknown type.
int zovBlock1Count(ZOVSystemType type);
int zovBlock2Count(ZOVSystemType type);

// The plain parameter record of one camera, copied as a whole. A default
// record is a null pinhole camera with every coefficient, both ZOV blocks
// included, zero.
struct CameraData {
    CameraType type = CameraType::Pinhole;
    double cx = std::numeric_limits<double>::quiet_NaN();
    double cy = std::numeric_limits<double>::quiet_NaN();
    double fx = std::numeric_limits<double>::quiet_NaN();
    double fy = std::numeric_limits<double>::quiet_NaN();
    double skew = 0.0;
    bool fixedAll = false;
    bool fixedSkew = false;
    bool fixedAspect = false;  // fy follows fx at the ratio the record holds
    bool fixedCentre = false;
    int32_t radialN = 0;       // 0 to 3
    int32_t tangentialN = 0;   // 0, 2 or 4
    int32_t prismaticN = 0;    // 0, 2 or 4
    double radial[kRadialCoefficients] = {};          // k1, k2, k3: r^2, r^4, r^6
    double tangential[kTangentialCoefficients] = {};  // t0, t1, t2, t3
    double prismatic[kPrismaticCoefficients] = {};    // s0, s1: r^2 of x, y; s2, s3: r^4 of x, y
    bool fixedBlock1 = false;
    bool fixedBlock2 = false;
    ZOVSystemType zovSystemType = ZOVSystemType::Direction11Origin5thPoly;
    double zovBlock1[kZovBlock1Size] = {};  // direction: k1 k2 k3 t0 t1 t2 t3 s0 s1 s2 s3
    double zovBlock2[kZovBlock2Size] = {};  // ray origin, by zovSystemType

    // Back to a default record. The ZOV blocks are cleared too: projection
    // and rays read entries beyond the counts of the system type.
    void init() { *this = CameraData{}; }
};

// Whether the three distortion counts are ones the coefficient arrays hold:
// radial 0 to 3, tangential and prismatic 0, 2 or 4.
bool isValidRadialCount(int32_t count);
bool isValidPairCount(int32_t count);

// Settings a calibration starts a camera from.
struct ImagingSystemSettings {
    int32_t cameraType = 0;      // non-zero means ZOV
    uint32_t zovSystemType = 0;
    double aspectRatio = 0.0;    // fy/fx to hold fixed; 0 or less means free
    bool estimateSkew = false;   // pinhole only
    bool fixCentre = false;
    uint32_t radialOrder = 0;      // 0 to 3
    uint32_t tangentialOrder = 0;  // 0 to 2
    uint32_t prismaticOrder = 0;   // 0 to 2
};

}  // namespace kelpa
