#pragma once

#include <cstdint>

#include "Array2.h"

namespace kelpa {

// B-spline interpolation of a 2-D sample array (degree 0..5) with a mirror
// extension past the borders: sample (i, j) sits at position (i, j), x along
// the rows. Interpolation passes exactly through the samples.
class InterpArray2Base {
public:
    virtual ~InterpArray2Base() = default;

    int degree() const { return degree_; }
    const Array2<double>& coefficients() const { return coefficients_; }

    // Prefilters one line of n values in place (one causal and one
    // anti-causal recursion per pole).
    void convertToInterpolationCoeffs(double* c, int n, double* poles, int npoles, double tolerance) const;
    double initialCausalCoefficient(double* c, int n, double z, double tolerance) const;
    double initialAntiCausalCoefficient(double* c, int n, double z) const;

    // 0.0 (and zero derivatives) for a degree outside 0..5 or an empty array;
    // NaN for a non-finite position.
    double interpolate(double x, double y) const;
    // Also writes the derivatives along x and y, per sample unit.
    double interpolate(double& dfdx, double& dfdy, double x, double y) const;

protected:
    int32_t degree_ = -1;
    Array2<double> coefficients_;

private:
    double evaluate(double* dfdx, double* dfdy, double x, double y) const;
};

template <class T>
class InterpArray2;

template <>
class InterpArray2<double> : public InterpArray2Base {
public:
    void setArray(const Array2<double>& samples, int degree);
};

}  // namespace kelpa
