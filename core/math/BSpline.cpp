/*
 * Evaluates uniform B-spline bases of degree 0 to 5 in closed form and maps points of a
 * rectangular domain onto the patches of a BSpline2 surface. kernel calls patchInfo to find the
 * patch and the local coordinates of a point. It then multiplies the x and y one-dimensional bases
 * into tensor-product weights and pairs each weight with the flat index of the coefficient it
 * multiplies. Every setter calls updatePatchSize, so the patch size always follows the domain and
 * the counts.
 */
#include "BSpline.h"

#include <cmath>

namespace kelpa {

// Writes degree + 1 values into b, and at any t they sum to 1. For example, degree 3 at t = 0
// gives 1/6, 2/3, 1/6, 0. Other degrees write nothing.
void bsplineBasis(int degree, double t, double* b) {
    const double s = 1.0 - t;
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t;
    switch (degree) {
    case 0:
        b[0] = 1.0;
        break;
    case 1:
        b[0] = s;
        b[1] = t;
        break;
    case 2:
        b[0] = s * s / 2;
        b[1] = 0.5 + t - t2;
        b[2] = t2 / 2;
        break;
    case 3:
        b[0] = s * s * s / 6;
        b[1] = t3 / 2 - t2 + 2.0 / 3;
        b[2] = -t3 / 2 + t2 / 2 + t / 2 + 1.0 / 6;
        b[3] = t3 / 6;
        break;
    case 4:
        b[0] = s * s * s * s / 24;
        b[1] = (-4 * t4 + 12 * t3 - 6 * t2 - 12 * t + 11) / 24;
        b[2] = (6 * t4 - 12 * t3 - 6 * t2 + 12 * t + 11) / 24;
        b[3] = (-4 * t4 + 4 * t3 + 6 * t2 + 4 * t + 1) / 24;
        b[4] = t4 / 24;
        break;
    case 5:
        b[0] = s * s * s * s * s / 120;
        b[1] = (5 * t5 - 20 * t4 + 20 * t3 + 20 * t2 - 50 * t + 26) / 120;
        b[2] = (-10 * t5 + 30 * t4 - 60 * t2 + 66) / 120;
        b[3] = (10 * t5 - 20 * t4 - 20 * t3 + 20 * t2 + 50 * t + 26) / 120;
        b[4] = (-5 * t5 + 5 * t4 + 10 * t3 + 10 * t2 + 5 * t + 1) / 120;
        b[5] = t5 / 120;
        break;
    default:
        break;
    }
}

// These are the t-derivatives of the values above, and each set sums to 0. For example, degree 2
// at t = 0 gives -1, 1, 0.
void bsplineBasisDerivative(int degree, double t, double* b) {
    const double s = 1.0 - t;
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    switch (degree) {
    case 0:
        b[0] = 0.0;
        break;
    case 1:
        b[0] = -1.0;
        b[1] = 1.0;
        break;
    case 2:
        b[0] = t - 1;
        b[1] = 1 - 2 * t;
        b[2] = t;
        break;
    case 3:
        b[0] = -s * s / 2;
        b[1] = 1.5 * t2 - 2 * t;
        b[2] = -1.5 * t2 + t + 0.5;
        b[3] = t2 / 2;
        break;
    case 4:
        b[0] = -s * s * s / 6;
        b[1] = (-16 * t3 + 36 * t2 - 12 * t - 12) / 24;
        b[2] = (24 * t3 - 36 * t2 - 12 * t + 12) / 24;
        b[3] = (-16 * t3 + 12 * t2 + 12 * t + 4) / 24;
        b[4] = t3 / 6;
        break;
    case 5:
        b[0] = -s * s * s * s / 24;
        b[1] = (25 * t4 - 80 * t3 + 60 * t2 + 40 * t - 50) / 120;
        b[2] = (-50 * t4 + 120 * t3 - 120 * t) / 120;
        b[3] = (50 * t4 - 80 * t3 - 60 * t2 + 40 * t + 50) / 120;
        b[4] = (-25 * t4 + 20 * t3 + 30 * t2 + 20 * t + 5) / 120;
        b[5] = t4 / 24;
        break;
    default:
        break;
    }
}

// The patch size of 1 keeps later divisions finite. nx_ and ny_ stay -1, so this spline stays null
// until counts and a domain are given.
BSpline2::BSpline2(int degree) : degree_(degree), patchWidth_(1.0), patchHeight_(1.0) {}

BSpline2::BSpline2(int degree, const Rect& domain, int nx, int ny) : degree_(degree), domain_(domain) {
    // Example: counts (3, 0) become (3, 3), and counts (0, 0) become (0, 0), which leaves the
    // spline null.
    if (ny < 1) ny = nx;
    if (nx < 1) nx = ny;
    if (nx < 1) nx = ny = 0;
    nx_ = nx;
    ny_ = ny;
    updatePatchSize();
}

void BSpline2::setPatchCount(int nx, int ny) {
    nx_ = nx;
    ny_ = ny;
    updatePatchSize();
}

void BSpline2::setDefinitionDomain(const Rect& domain) {
    domain_ = domain;
    updatePatchSize();
}

// Without a set domain or a positive count, the patch size falls back to 1 so that divisions by it
// stay finite.
void BSpline2::updatePatchSize() {
    if (domain_.isSet() && nx_ > 0 && ny_ > 0) {
        patchWidth_ = domain_.width() / nx_;
        patchHeight_ = domain_.height() / ny_;
    } else {
        patchWidth_ = patchHeight_ = 1.0;
    }
}

bool BSpline2::hasUsableShape() const {
    return degree_ >= 0 && degree_ <= kMaxSplineDegree && nx_ >= 1 && nx_ <= kMaxPatchCount && ny_ >= 1 &&
           ny_ <= kMaxPatchCount;
}

bool BSpline2::isNull() const { return !hasUsableShape() || !domain_.isSet(); }

int BSpline2::coefficientRows() const { return hasUsableShape() ? nx_ + degree_ : 0; }
int BSpline2::coefficientColumns() const { return hasUsableShape() ? ny_ + degree_ : 0; }

// The right and bottom edges belong to the last patch at local coordinate 1.
bool BSpline2::patchInfo(int& ix, int& iy, double& tx, double& ty, const Vector2& p) const {
    if (isNull() || !domain_.contains(p)) return false;
    // A domain of zero width or height gives a zero patch size, which would otherwise be divided
    // by below.
    if (patchWidth_ == 0.0 || patchHeight_ == 0.0) return false;
    const double u = (p[0] - domain_.tlx) / patchWidth_;
    const double v = (p[1] - domain_.tly) / patchHeight_;
    // Guards the int conversion against infinite or degenerate domains.
    if (!(u >= 0.0 && u <= nx_ + 1.0 && v >= 0.0 && v <= ny_ + 1.0)) return false;
    ix = int(std::floor(u));
    iy = int(std::floor(v));
    tx = u - ix;
    ty = v - iy;
    // A point on the right edge gives u = nx_, a patch with no coefficients, so it is folded onto
    // the last patch. Example: nx = 4 with width 8 and x at the right edge gives u = 4, so ix = 3
    // and tx = 1.
    if (ix >= nx_) {
        ix = nx_ - 1;
        tx = 1.0;
    }
    if (iy >= ny_) {
        iy = ny_ - 1;
        ty = 1.0;
    }
    return true;
}

bool BSpline2::patchCenter(Vector2& c, int ix, int iy) const {
    if (ix < 0 || iy < 0 || ix >= nx_ || iy >= ny_) return false;
    c = Vector2{(ix + 0.5) * patchWidth_ + domain_.tlx, (iy + 0.5) * patchHeight_ + domain_.tly};
    return true;
}

bool BSpline2::kernel(double* weights, int& ix, int& iy, int* indexes, const Vector2& p, Operation op) const {
    int px = 0, py = 0;
    double tx = 0.0, ty = 0.0;
    if (!patchInfo(px, py, tx, ty, p)) return false;
    const int d = degree_;
    double bx[kMaxSplineDegree + 1];
    double by[kMaxSplineDegree + 1];
    // The basis derivative is taken by the local t, and t changes by 1 / patchWidth per unit of x.
    // So each value is divided by the patch width (chain rule), and likewise for y below.
    if (op == DerivativeX) {
        bsplineBasisDerivative(d, tx, bx);
        for (int i = 0; i <= d; ++i) bx[i] /= patchWidth_;
    } else {
        bsplineBasis(d, tx, bx);
    }
    if (op == DerivativeY) {
        bsplineBasisDerivative(d, ty, by);
        for (int j = 0; j <= d; ++j) by[j] /= patchHeight_;
    } else {
        bsplineBasis(d, ty, by);
    }
    // Patch (px, py) touches coefficient rows px..px+d and columns py..py+d of a row-major array
    // with ny + d columns. Example: ny = 4 and d = 3 give 7 columns, so weight (1, 2) of patch (0,
    // 1) multiplies index 1 * 7 + 3 = 10.
    const int columns = ny_ + d;
    for (int i = 0; i <= d; ++i)
        for (int j = 0; j <= d; ++j) {
            const int k = i * (d + 1) + j;
            weights[k] = bx[i] * by[j];
            indexes[k] = (px + i) * columns + (py + j);
        }
    ix = px;
    iy = py;
    return true;
}

}  // namespace kelpa
