#pragma once

#include <cstdint>

#include "FixedMatrix.h"
#include "Rect.h"

namespace kelpa {

// Highest degree with a closed-form basis, and the largest patch count in
// either direction: it keeps every coefficient count well inside 32 bits.
constexpr int kMaxSplineDegree = 5;
constexpr int kMaxPatchCount = 4096;
// Entries of a kernel at the highest degree: (5 + 1)^2.
constexpr int kMaxKernelSize = (kMaxSplineDegree + 1) * (kMaxSplineDegree + 1);

// The d + 1 uniform B-spline segments of degree d (0..5) on a unit patch at
// local coordinate t, and their derivatives by t. Entry k is the cardinal
// B-spline of degree d at t + d - k.
void bsplineBasis(int degree, double t, double* values);
void bsplineBasisDerivative(int degree, double t, double* values);

// Geometry of a tensor-product uniform B-spline surface: a degree, a domain and
// nx x ny equal patches. Coefficient arrays of such a surface have nx + degree
// rows (along x) and ny + degree columns (along y).
class BSpline2 {
public:
    enum Operation : int32_t { Value = 0, DerivativeX = 1, DerivativeY = 2 };

    BSpline2() = default;
    explicit BSpline2(int degree);
    // A single count below 1 takes the other's value; two give 0 and 0 (null).
    BSpline2(int degree, const Rect& domain, int nx, int ny);
    virtual ~BSpline2() = default;

    virtual void setPatchCount(int nx, int ny);
    // Keeps the coefficients of a derived spline; re-derives the patch size.
    void setDefinitionDomain(const Rect& domain);

    int degree() const { return degree_; }
    int nx() const { return nx_; }
    int ny() const { return ny_; }
    const Rect& definitionDomain() const { return domain_; }
    double patchWidth() const { return patchWidth_; }
    double patchHeight() const { return patchHeight_; }

    // Null unless the degree is 0..5, both counts are 1..kMaxPatchCount and
    // the domain is set: a null spline has no basis to evaluate.
    bool isNull() const;

    // Patch of p and its local coordinates; outputs written only on success.
    bool patchInfo(int& ix, int& iy, double& tx, double& ty, const Vector2& p) const;
    bool patchCenter(Vector2& c, int ix, int iy) const;

    // The (degree + 1)^2 non-zero basis weights at p (x index outer) and the
    // flat row-major coefficient indexes they multiply. Both arrays hold at
    // least kMaxKernelSize entries. Fails for a null spline or p outside the
    // closed domain; nothing is written then.
    bool kernel(double* weights, int& ix, int& iy, int* indexes, const Vector2& p, Operation op) const;

    // Coefficient array shape, 0 x 0 for a null basis.
    int coefficientRows() const;
    int coefficientColumns() const;

protected:
    void setDegreeOnly(int degree) { degree_ = degree; }
    void updatePatchSize();

private:
    bool hasUsableShape() const;

    int32_t degree_ = -1;
    int32_t nx_ = -1;
    int32_t ny_ = -1;
    Rect domain_;
    double patchWidth_ = 0.0;
    double patchHeight_ = 0.0;
};

}  // namespace kelpa
