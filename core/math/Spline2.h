#pragma once

#include "Array2.h"
#include "BSpline.h"
#include "Vector.h"

namespace kelpa {

// Scalar tensor-product B-spline surface: a BSpline2 basis with one
// coefficient per basis function, indexed [x][y].
class Spline2 : public BSpline2 {
public:
    explicit Spline2(int degree);
    Spline2(int degree, const Rect& domain, int nx, int ny);

    // Clears the coefficients; a count outside 1..kMaxPatchCount leaves the
    // spline null with no coefficients.
    void setPatchCount(int nx, int ny) override;
    void setDegree(int degree);
    // Gives the array the shape of the basis, all 0 (empty for a null basis).
    void resizeCoefficients();
    void reset();

    Array2<double>& coefficients() { return coefficients_; }
    const Array2<double>& coefficients() const { return coefficients_; }

    // Value (or a first derivative) at p; 0.0 and *ok false outside the domain
    // or for a null spline.
    double eval(const Vector2& p, int& ix, int& iy, bool* ok, BSpline2::Operation op) const;
    double eval(const Vector2& p, bool* ok = nullptr, BSpline2::Operation op = Value) const;

    // Least-squares fit to samples (x, y, value) over their bounding box.
    // Non-finite samples are skipped. Fails, leaving the spline unchanged, for
    // a null basis, fewer usable samples than coefficients, or a system that
    // the samples do not determine.
    bool fit(const Array1<Vector3>& points);
    // As fit, with the spline passing exactly through every invariant.
    bool constraintFit(const Array1<Vector3>& points, const Array1<Vector3>& invariants);
    // Makes this spline, with its own patch counts and other's degree and
    // domain, the least-squares fit to `other` on an even grid of samples
    // reaching the borders; exact for every surface that the new basis can
    // represent. Fails (unchanged) when `other` is null or this spline's
    // counts are unusable.
    bool approximate(const Spline2& other);

private:
    Array2<double> coefficients_;
};

bool operator==(const Spline2& a, const Spline2& b);
bool operator!=(const Spline2& a, const Spline2& b);

}  // namespace kelpa
