#pragma once

#include <cstddef>

#include "calibration/CameraData.h"
#include "math/FixedMatrix.h"
#include "math/Vector.h"

namespace kelpa {

// One camera of a stereo calibration: a plain parameter record with the
// projection of 3-D points (camera frame) to pixels and the rays back.
class Camera {
public:
    // A null camera of the given type: NaN centre and focal lengths,
    // everything else zero.
    explicit Camera(CameraType type = CameraType::Pinhole);
    Camera(double cx, double cy, double fx, double fy, double skew, const ImagingSystemSettings& settings);
    // Copies the record; distortion counts the coefficient arrays cannot hold
    // are replaced by 0, with a warning.
    explicit Camera(const CameraData& data);

    // True when the centre or a focal length is NaN.
    bool isNull() const;
    const CameraData& getRawData() const { return data_; }

    // K = ((fx, skew, cx), (0, fy, cy), (0, 0, 1)).
    Matrix3x3 intrinsicMatrix() const;

    // Orders outside their range give 0. Tangential and prismatic orders
    // count coefficient pairs.
    void setRadialDistortionOrder(int order);
    void setTangentialDistortionOrder(int order);
    void setPrismaticDistortionOrder(int order);
    // Stores k1..k3; the radial count becomes the index of the last non-zero
    // (or NaN) coefficient.
    void setRadialDistortion(double k1, double k2, double k3);
    // Intrinsics from a sensor description; false, changing nothing, for a
    // non-positive size or pixel pitch or a 90 degree skew angle.
    bool setPhysicalParameters(int imageWidth, int imageHeight, double pixelSizeX, double pixelSizeY,
                               double skewAngle, double focalLength, double centreOffsetX,
                               double centreOffsetY);
    // The per-parameter confidences (in parameter-vector order) laid out as a
    // record shaped like this camera; fixed parameters read 0.
    CameraData getAssociatedConfidence(const Vector& confidences) const;

    // Pixel of a point in the camera frame; (0, 0) when Z is 0 or a ZOV
    // projection finds no solution.
    Vector2 project(const Vector3& point) const;
    // The ray through a pixel: origin with z = 0, direction with z = 1.
    void ray(const Vector2& imagePoint, Vector3& origin, Vector3& direction) const;

    // The radial-tangential-prismatic model over 3 + 4 + 4 coefficients.
    // Inline: projections and the undistortion's fixed-point steps run it in
    // their innermost loops.
    static Vector2 distortR3D2P2(const Vector2& p, const double* radial, const double* tangential,
                                 const double* prismatic) {
        const double x = p[0], y = p[1];
        const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
        const double radialScale = 1.0 + radial[0] * r2 + radial[1] * r4 + radial[2] * r6;
        const double tx = tangential[0] + tangential[2] * r2;
        const double ty = tangential[1] + tangential[3] * r2;
        return {x * radialScale + 2.0 * x * y * tx + ty * (r2 + 2.0 * x * x) + prismatic[0] * r2 + prismatic[2] * r4,
                y * radialScale + tx * (r2 + 2.0 * y * y) + 2.0 * x * y * ty + prismatic[1] * r2 + prismatic[3] * r4};
    }
    // Inverts that model in place; true when the squared error of the result
    // is within tolerance^2.
    static bool undistortR3D2P2(Vector2& p, const double* radial, const double* tangential,
                                const double* prismatic, double tolerance);
    // One linearisation of the inversion at `estimate`: normal matrix and
    // gradient of the residual D(estimate) - target; returns its squared norm.
    static double hessianAir(Matrix2x2& normal, Vector2& gradient, const Vector2& estimate,
                             const Vector2& target, const double* radial, const double* tangential,
                             const double* prismatic);
    // (x, y) plus polynomials of orders 2-4 (24 coefficients: x terms, then y)
    // or 2-5 (36 coefficients).
    static Vector2 distort4thPoly(const Vector2& p, const double* c);
    static Vector2 distort5thPoly(const Vector2& p, const double* c);

private:
    CameraData data_;
};

// Fills a record from the flat parameter vector `values` from index `start`
// on, skipping what is fixed. False, changing nothing, when the vector is too
// short for what the record's flags and counts ask for.
bool unpackParameters(CameraData& record, const Vector& values, std::size_t start);

// Refines an image-point guess in place until its ray passes through `point`
// (ZOV cameras); true when the distance is within 1e-4.
bool projectUW(Vector2& imagePoint, const Vector3& point, const Camera& camera);

}  // namespace kelpa
