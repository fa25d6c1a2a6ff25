#include "InterpolationArray.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "BSpline.h"

namespace kelpa {
namespace {

constexpr double kPrefilterTolerance = 2.220446049250313e-16;

// Standard B-spline interpolation poles; none below degree 2.
int poles_of(int degree, double* poles) {
    switch (degree) {
    case 2:
        poles[0] = std::sqrt(8.0) - 3.0;
        return 1;
    case 3:
        poles[0] = std::sqrt(3.0) - 2.0;
        return 1;
    case 4:
        poles[0] = -0.3613412259002118;
        poles[1] = -0.013725429297341663;
        return 2;
    case 5:
        poles[0] = -0.43057534709997825;
        poles[1] = -0.04309628820326328;
        return 2;
    default:
        return 0;
    }
}

// The taps first .. first + d of a position along one dimension of length n,
// mirrored into 0 .. n - 1 without repeating the edge sample.
struct Taps {
    int index[kMaxSplineDegree + 1];
    double t;  // local coordinate for the basis segments
};

Taps taps_of(double x, int degree, int n) {
    // The mirror extension repeats with period 2n - 2; reducing x first keeps
    // the tap arithmetic in int range for any finite position. fmod is exact,
    // where x - period * floor(x / period) can miss by far more than a period
    // once x / period is rounded.
    const double period = n > 1 ? 2.0 * n - 2.0 : 1.0;
    x = std::fmod(x, period);
    if (x < 0.0) x += period;
    const double anchor = degree % 2 ? std::floor(x) : std::floor(x + 0.5);
    const int first = int(anchor) - degree / 2;
    Taps taps;
    // Tap first + k carries the basis segment k at this local coordinate.
    taps.t = x - anchor + (degree % 2 ? 0.0 : 0.5);
    for (int k = 0; k <= degree; ++k) {
        int m = 0;
        if (n > 1) {
            m = std::abs(first + k) % (2 * n - 2);
            if (m >= n) m = 2 * n - 2 - m;
        }
        taps.index[k] = m;
    }
    return taps;
}

}  // namespace

void InterpArray2<double>::setArray(const Array2<double>& samples, int degree) {
    degree_ = degree;
    coefficients_ = samples;
    const int rows = coefficients_.rows(), columns = coefficients_.columns();
    if (coefficients_.isEmpty()) return;
    double poles[2];
    const int npoles = poles_of(degree, poles);
    if (npoles == 0) return;
    std::vector<double> line(size_t(std::max(rows, columns)));
    for (int r = 0; r < rows; ++r)
        convertToInterpolationCoeffs(coefficients_[r], columns, poles, npoles, kPrefilterTolerance);
    for (int s = 0; s < columns; ++s) {
        for (int r = 0; r < rows; ++r) line[r] = coefficients_[r][s];
        convertToInterpolationCoeffs(line.data(), rows, poles, npoles, kPrefilterTolerance);
        for (int r = 0; r < rows; ++r) coefficients_[r][s] = line[r];
    }
}

void InterpArray2Base::convertToInterpolationCoeffs(double* c, int n, double* poles, int npoles,
                                                    double tolerance) const {
    if (n < 2) return;  // nothing to filter (and no n - 2 to start from)
    double gain = 1.0;
    for (int k = 0; k < npoles; ++k) gain *= (1.0 - poles[k]) * (1.0 - 1.0 / poles[k]);
    for (int k = 0; k < n; ++k) c[k] *= gain;
    for (int p = 0; p < npoles; ++p) {
        const double z = poles[p];
        c[0] = initialCausalCoefficient(c, n, z, tolerance);
        for (int k = 1; k < n; ++k) c[k] += z * c[k - 1];
        c[n - 1] = initialAntiCausalCoefficient(c, n, z);
        for (int k = n - 2; k >= 0; --k) c[k] = z * (c[k + 1] - c[k]);
    }
}

double InterpArray2Base::initialCausalCoefficient(double* c, int n, double z, double tolerance) const {
    if (tolerance > 0.0) {
        const double horizon = std::ceil(std::log(tolerance) / std::log(std::fabs(z)));
        if (horizon < n) {
            double zn = z, sum = c[0];
            for (int k = 1; k < int(horizon); ++k) {
                sum += zn * c[k];
                zn *= z;
            }
            return sum;
        }
    }
    // Exact sum over the mirror-symmetric extension.
    double zn = z;
    double z2n = std::pow(z, double(n - 1));
    double sum = c[0] + z2n * c[n - 1];
    z2n *= z2n / z;
    for (int k = 1; k <= n - 2; ++k) {
        sum += (zn + z2n) * c[k];
        zn *= z;
        z2n /= z;
    }
    return sum / (1.0 - zn * zn);
}

double InterpArray2Base::initialAntiCausalCoefficient(double* c, int n, double z) const {
    return (z / (z * z - 1.0)) * (z * c[n - 2] + c[n - 1]);
}

double InterpArray2Base::interpolate(double x, double y) const { return evaluate(nullptr, nullptr, x, y); }

double InterpArray2Base::interpolate(double& dfdx, double& dfdy, double x, double y) const {
    return evaluate(&dfdx, &dfdy, x, y);
}

double InterpArray2Base::evaluate(double* dfdx, double* dfdy, double x, double y) const {
    const int d = degree_;
    if (d < 0 || d > kMaxSplineDegree || coefficients_.isEmpty()) {
        if (dfdx) *dfdx = *dfdy = 0.0;
        return 0.0;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) {
        if (dfdx) *dfdx = *dfdy = NAN;
        return NAN;
    }
    const Taps tx = taps_of(x, d, coefficients_.rows());
    const Taps ty = taps_of(y, d, coefficients_.columns());
    double wx[kMaxSplineDegree + 1], wy[kMaxSplineDegree + 1];
    double dx[kMaxSplineDegree + 1], dy[kMaxSplineDegree + 1];
    bsplineBasis(d, tx.t, wx);
    bsplineBasis(d, ty.t, wy);
    if (dfdx) {
        bsplineBasisDerivative(d, tx.t, dx);
        bsplineBasisDerivative(d, ty.t, dy);
    }
    double value = 0.0, gradX = 0.0, gradY = 0.0;
    for (int j = 0; j <= d; ++j) {
        double along = 0.0, alongDerivative = 0.0;
        for (int i = 0; i <= d; ++i) {
            const double c = coefficients_[tx.index[i]][ty.index[j]];
            along += wx[i] * c;
            if (dfdx) alongDerivative += dx[i] * c;
        }
        value += wy[j] * along;
        if (dfdx) {
            gradX += wy[j] * alongDerivative;
            gradY += dy[j] * along;
        }
    }
    if (dfdx) {
        *dfdx = gradX;
        *dfdy = gradY;
    }
    return value;
}

}  // namespace kelpa
