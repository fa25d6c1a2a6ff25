#include "analysis/StrainTensors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "math/Log.h"
#include "math/ParallelRows.h"

namespace kelpa {

namespace {

// The symmetric S = C - I of a Cauchy-Green tensor C, kept apart from I so
// that small strains lose no digits.
struct Stretch {
    double s00, s01, s11;
};

// F^T F - I = H + H^T + H^T H.
Stretch rightCauchyGreenMinusI(const Matrix2x2& h) {
    return {2.0 * h[0] + h[0] * h[0] + h[2] * h[2], h[1] + h[2] + h[0] * h[1] + h[2] * h[3],
            2.0 * h[3] + h[1] * h[1] + h[3] * h[3]};
}

// F F^T - I = H + H^T + H H^T.
Stretch leftCauchyGreenMinusI(const Matrix2x2& h) {
    return {2.0 * h[0] + h[0] * h[0] + h[1] * h[1], h[1] + h[2] + h[0] * h[2] + h[1] * h[3],
            2.0 * h[3] + h[2] * h[2] + h[3] * h[3]};
}

// ln(I + S) / 2 in closed form: with eigenvalues m +- r of I + S,
// ln(I + S) = ln(det) / 2 I + atanh(r / m) / r (I + S - m I).
bool halfLogarithm(double& xx, double& yy, double& xy, const Stretch& s) {
    const double halfDifference = 0.5 * (s.s00 - s.s11);
    const double m = 1.0 + 0.5 * (s.s00 + s.s11);
    const double r = std::sqrt(halfDifference * halfDifference + s.s01 * s.s01);
    const double t = r / m;
    // atanh(t) / r = (1 + t^2 / 3 + t^4 / 5 ...) / m; the series is exact in
    // double below 1e-4 and has no 0 / 0.
    const double slope = t < 1e-4 ? (1.0 + t * t / 3.0) / m : std::atanh(t) / r;
    const double halfLogDet = 0.5 * std::log1p(s.s00 + s.s11 + s.s00 * s.s11 - s.s01 * s.s01);
    xx = 0.5 * (halfLogDet + slope * halfDifference);
    yy = 0.5 * (halfLogDet - slope * halfDifference);
    xy = 0.5 * slope * s.s01;
    return true;
}

void lagrange(double& xx, double& yy, double& xy, const Matrix2x2& h) {
    xx = 0.5 * (h[0] * h[0] + h[2] * h[2]) + h[0];
    yy = 0.5 * (h[1] * h[1] + h[3] * h[3]) + h[3];
    xy = 0.5 * ((h[1] + h[2] + h[0] * h[1]) + h[2] * h[3]);
}

struct Principal {
    float e1, e2, gamma;
};

// The engineering shear is an angle, twice the tensor shear. The direction,
// an arctangent, only when wanted: Tresca and von Mises do without it.
template <bool kEngineering, bool kWithDirection>
Principal principal(float xx, float yy, float xy) {
    const float m = (xx + yy) * 0.5f;
    const float d = (xx - yy) * 0.5f;
    float r, gamma = 0.0f;
    if constexpr (kEngineering) {
        r = float(std::sqrt(0.25 * double(xy) * double(xy) + double(d) * double(d)));
        if constexpr (kWithDirection) gamma = std::atan2(0.5f * xy, d) * 0.5f;
    } else {
        r = std::sqrt(d * d + xy * xy);
        if constexpr (kWithDirection) gamma = std::atan2(xy, d) * 0.5f;
    }
    return {m + r, m - r, gamma};
}

float tresca(const Principal& p) { return p.e1 > 0 ? (p.e1 - std::min(p.e2, 0.0f)) * 0.5f : p.e2 * -0.5f; }

float vonMises(const Principal& p) {
    return float(double(std::sqrt(p.e2 * p.e2 + (p.e1 * p.e1 - p.e2 * p.e1))) * 0.6666666666666666);
}

// The points are shared out among the workers in blocks of this many, each
// point taking about this long on one core (more with the direction's
// arctangent).
constexpr int kBlockPoints = 4096;
constexpr double kPointNanoseconds = 5.0, kDirectionNanoseconds = 15.0;

template <bool kEngineering, bool kWithDirection, class Store>
void perPoint(const float* xx, const float* yy, const float* xy, const float* mask, int n, Store store) {
    const int64_t points = std::max(n, 0);
    const double pointNanoseconds = kPointNanoseconds + (kWithDirection ? kDirectionNanoseconds : 0.0);
    // Each point's values depend on that point alone: any sharing gives the
    // same results.
    forEachRowBand(int((points + kBlockPoints - 1) / kBlockPoints), pointNanoseconds * kBlockPoints, [&](int first, int last) {
        const int end = int(std::min(points, int64_t(last) * kBlockPoints));
        for (int i = first * kBlockPoints; i < end; ++i) {
            const bool valid = mask[i] >= 0;
            const Principal p = valid ? principal<kEngineering, kWithDirection>(xx[i], yy[i], xy[i]) : Principal{};
            store(i, p, valid);
        }
    });
}

}  // namespace

bool tensor_lagrange(double& xx, double& yy, double& xy, const Matrix2x2& h) {
    lagrange(xx, yy, xy, h);
    return true;
}

bool tensor_hencky(double& xx, double& yy, double& xy, const Matrix2x2& h) {
    return halfLogarithm(xx, yy, xy, rightCauchyGreenMinusI(h));
}

bool tensor_euler(double& xx, double& yy, double& xy, const Matrix2x2& h) {
    const Stretch s = leftCauchyGreenMinusI(h);
    const double b00 = 1.0 + s.s00, b11 = 1.0 + s.s11;
    const double det = b00 * b11 - s.s01 * s.s01;
    if (!(std::fabs(det) >= 1e-12)) {
        LOG_WARNING << "Can't get right Cauchy tensor.";
        return false;
    }
    // (I - B^-1) / 2 with B^-1 = [[b11, -b01], [-b01, b00]] / det; 1 - b11 / det
    // is (det - b11) / det, formed from S so that small strains keep their digits.
    xx = 0.5 * (s.s00 + s.s00 * s.s11 - s.s01 * s.s01) / det;
    yy = 0.5 * (s.s11 + s.s00 * s.s11 - s.s01 * s.s01) / det;
    xy = 0.5 * s.s01 / det;
    return true;
}

bool tensor_log_euler(double& xx, double& yy, double& xy, const Matrix2x2& h) {
    return halfLogarithm(xx, yy, xy, leftCauchyGreenMinusI(h));
}

bool tensor_engineering(double& xx, double& yy, double& xy, const Matrix2x2& h) {
    double lxx, lyy, lxy;
    lagrange(lxx, lyy, lxy, h);
    const float exx = float(lxx), eyy = float(lyy), exy = float(lxy);
    const float sx = 2.0f * exx + 1.0f;
    const float sy = 2.0f * eyy + 1.0f;
    xx = double(std::sqrt(sx) - 1.0f);
    yy = double(std::sqrt(sy) - 1.0f);
    xy = double(std::asin(2.0f * exy / std::sqrt(sx * sy)));
    return true;
}

bool tensor_biot(double& xx, double& yy, double& xy, const Matrix2x2& h) {
    // U = sqrt(C) = (C + sqrt(det C) I) / sqrt(tr C + 2 sqrt(det C)), with
    // sqrt(det C) = |det F|.
    const Stretch s = rightCauchyGreenMinusI(h);
    const double signedDetMinus1 = h[0] + h[3] + h[0] * h[3] - h[1] * h[2];
    const double detMinus1 = signedDetMinus1 >= -1.0 ? signedDetMinus1 : -2.0 - signedDetMinus1;  // |det F| - 1
    const double k = std::sqrt(4.0 + s.s00 + s.s11 + 2.0 * detMinus1);
    // U00 - 1 = (s00 + (|det F| - 1) - (k - 2)) / k, with k - 2 = (k^2 - 4) / (k + 2)
    // so that small strains keep their digits.
    const double kMinus2 = (s.s00 + s.s11 + 2.0 * detMinus1) / (k + 2.0);
    xx = (s.s00 + detMinus1 - kMinus2) / k;
    yy = (s.s11 + detMinus1 - kMinus2) / k;
    xy = s.s01 / k;
    return true;
}

tensor_func tensorFunction(TensorType type) {
    switch (type) {
        case TensorType::LagrangeStrainTensor: return tensor_lagrange;
        case TensorType::HenckyStrainTensor: return tensor_hencky;
        case TensorType::EulerStrainTensor: return tensor_euler;
        case TensorType::LogarithmicEulerTensor: return tensor_log_euler;
        case TensorType::EngineeringStrain: return tensor_engineering;
        case TensorType::BiotStrainTensor: return tensor_biot;
    }
    return nullptr;
}

void principal_strains(float* e1, float* e2, float* gamma, const float* xx, const float* yy, const float* xy,
                       const float* mask, int n) {
    perPoint<false, true>(xx, yy, xy, mask, n, [&](int i, const Principal& p, bool) {
        e1[i] = p.e1;
        e2[i] = p.e2;
        gamma[i] = p.gamma;
    });
}

void principal_strains_engineering(float* e1, float* e2, float* gamma, const float* xx, const float* yy,
                                   const float* xy, const float* mask, int n) {
    perPoint<true, true>(xx, yy, xy, mask, n, [&](int i, const Principal& p, bool) {
        e1[i] = p.e1;
        e2[i] = p.e2;
        gamma[i] = p.gamma;
    });
}

void tresca_strain(float* out, const float* xx, const float* yy, const float* xy, const float* mask, int n) {
    perPoint<false, false>(xx, yy, xy, mask, n,
                           [&](int i, const Principal& p, bool valid) { out[i] = valid ? tresca(p) : 0.0f; });
}

void tresca_strain_engineering(float* out, const float* xx, const float* yy, const float* xy, const float* mask,
                               int n) {
    perPoint<true, false>(xx, yy, xy, mask, n,
                          [&](int i, const Principal& p, bool valid) { out[i] = valid ? tresca(p) : 0.0f; });
}

void von_mises_strain(float* out, const float* xx, const float* yy, const float* xy, const float* mask, int n) {
    perPoint<false, false>(xx, yy, xy, mask, n,
                           [&](int i, const Principal& p, bool valid) { out[i] = valid ? vonMises(p) : 0.0f; });
}

void von_mises_strain_engineering(float* out, const float* xx, const float* yy, const float* xy,
                                  const float* mask, int n) {
    perPoint<true, false>(xx, yy, xy, mask, n,
                          [&](int i, const Principal& p, bool valid) { out[i] = valid ? vonMises(p) : 0.0f; });
}

}  // namespace kelpa
