#include "Spline2.h"

#include <algorithm>
#include <cmath>

#include "BandedCholesky.h"
#include "Log.h"

namespace kelpa {
namespace {

// A pivot this small relative to the largest diagonal entry means the samples
// do not determine the coefficients (a patch without enough coverage): the
// solve would only amplify noise into huge coefficients.
constexpr double kSingularityTolerance = 1e-12;

// Largest value that each basis function of one direction takes on the
// domain (n patches, indexes 0 .. n + degree - 1). The functions next to the
// border reach only a fraction of the interior ones' height.
std::vector<double> basis_heights(int degree, int n) {
    std::vector<double> heights(size_t(n + degree));
    double b[kMaxSplineDegree + 1];
    for (int r = 0; r < n + degree; ++r) {
        // A B-spline peaks at the middle of its support; on the domain, at
        // the point of the domain nearest to that middle.
        const double u = std::clamp(r - (degree - 1) / 2.0, 0.0, double(n));
        const int patch = std::min(int(u), n - 1);
        bsplineBasis(degree, u - patch, b);
        heights[size_t(r)] = b[r - patch];
    }
    return heights;
}

// Normal equations of a spline fit. Each coefficient couples only with those
// within `degree` rows and columns of it, so the matrix is banded; unknowns
// run along the shorter side of the coefficient array to keep the band narrow.
// The unknowns are the coefficients times their basis function's height, so
// that every basis function weighs alike: a pivot that is then tiny against
// the largest diagonal entry means the samples leave an unknown undetermined
// (a patch hardly covered), not merely a low border function.
class NormalEquations {
public:
    NormalEquations(int rows, int columns, int degree)
        : rows_(rows), columns_(columns), columnMajor_(rows < columns) {
        const int shortSide = std::min(rows, columns);
        valid_ = system_.reset(rows * columns, degree * (shortSide + 1));
        if (!valid_) return;
        rhs_.assign(size_t(rows) * size_t(columns), 0.0);
        scale_.resize(rhs_.size());
        const std::vector<double> hx = basis_heights(degree, rows - degree);
        const std::vector<double> hy = basis_heights(degree, columns - degree);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) scale_[size_t(unknown(r * columns + c))] = 1.0 / (hx[r] * hy[c]);
    }

    bool valid() const { return valid_; }
    int size() const { return system_.size(); }

    // The unknowns and scaled weights of a kernel (flat row-major indexes).
    void toUnknowns(const double* weights, const int* indexes, int count, double* scaled, int* unknowns) const {
        for (int k = 0; k < count; ++k) {
            unknowns[k] = unknown(indexes[k]);
            scaled[k] = weights[k] * scale_[size_t(unknowns[k])];
        }
    }

    void addSample(const double* weights, const int* indexes, int count, double value) {
        double w[kMaxKernelSize];
        int u[kMaxKernelSize];
        toUnknowns(weights, indexes, count, w, u);
        for (int k = 0; k < count; ++k) {
            rhs_[size_t(u[k])] += value * w[k];
            for (int l = 0; l < count; ++l)
                if (u[l] <= u[k]) system_.at(u[k], u[l]) += w[k] * w[l];
        }
    }

    bool factorize() { return system_.factorize(kSingularityTolerance); }
    // A^-1 v in place, for v over the unknowns.
    void solve(double* v) const { system_.solve(v); }
    std::vector<double>& rhs() { return rhs_; }

    // Writes a solution over the unknowns into a coefficient array.
    void store(const std::vector<double>& x, Array2<double>& coefficients) const {
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c) {
                const size_t u = size_t(unknown(r * columns_ + c));
                coefficients[r][c] = x[u] * scale_[u];
            }
    }

private:
    int unknown(int flatIndex) const {
        return columnMajor_ ? (flatIndex % columns_) * rows_ + flatIndex / columns_ : flatIndex;
    }

    int rows_;
    int columns_;
    bool columnMajor_;
    bool valid_ = false;
    BandedCholesky system_;
    std::vector<double> rhs_;
    std::vector<double> scale_;
};

Array1<Vector3> finite_samples(const Array1<Vector3>& points) {
    Array1<Vector3> kept;
    kept.reserve(points.size());
    for (const Vector3& p : points)
        if (isFinite(p)) kept.push_back(p);
    return kept;
}

// Accumulates every sample that lies in the basis' domain; returns the count.
size_t accumulate(NormalEquations& equations, const BSpline2& basis, const Array1<Vector3>& samples) {
    double weights[kMaxKernelSize];
    int indexes[kMaxKernelSize];
    const int count = (basis.degree() + 1) * (basis.degree() + 1);
    size_t used = 0;
    for (const Vector3& s : samples) {
        int ix = 0, iy = 0;
        if (!basis.kernel(weights, ix, iy, indexes, Vector2{s[0], s[1]}, BSpline2::Value)) continue;
        equations.addSample(weights, indexes, count, s[2]);
        ++used;
    }
    return used;
}

// Moves the least-squares solution x onto the invariants: the constrained
// minimum is x - W^T lambda with W = A^-1 B^T and (B A^-1 B^T) lambda = B x - z,
// B holding the basis rows of the invariants and z their values. The caller
// logs the failures, so that they name the operation it serves.
enum class Imposed { Done, OutsideDomain, Singular };

Imposed impose_invariants(const NormalEquations& equations, const BSpline2& basis, const Array1<Vector3>& invariants,
                         std::vector<double>& x) {
    const int n = equations.size();
    const int m = int(invariants.size());
    const int count = (basis.degree() + 1) * (basis.degree() + 1);
    struct Row {
        double weights[kMaxKernelSize];
        int unknowns[kMaxKernelSize];
    };
    std::vector<Row> rows(invariants.size());
    std::vector<double> residual(invariants.size());
    std::vector<double> w(size_t(m) * size_t(n), 0.0);
    for (int j = 0; j < m; ++j) {
        const Vector3& invariant = invariants[size_t(j)];
        int ix = 0, iy = 0, indexes[kMaxKernelSize];
        Row& row = rows[size_t(j)];
        if (!std::isfinite(invariant[2]) ||
            !basis.kernel(row.weights, ix, iy, indexes, Vector2{invariant[0], invariant[1]}, BSpline2::Value))
            return Imposed::OutsideDomain;
        equations.toUnknowns(row.weights, indexes, count, row.weights, row.unknowns);
        double* wj = &w[size_t(j) * size_t(n)];
        residual[size_t(j)] = -invariant[2];
        for (int k = 0; k < count; ++k) {
            wj[row.unknowns[k]] += row.weights[k];
            residual[size_t(j)] += row.weights[k] * x[size_t(row.unknowns[k])];
        }
        equations.solve(wj);
    }
    BandedCholesky schur;
    if (!schur.reset(m, m - 1)) return Imposed::Singular;  // unreachable: constraintFit bounds m
    for (int j = 0; j < m; ++j)
        for (int l = 0; l <= j; ++l) {
            const Row& row = rows[size_t(j)];
            const double* wl = &w[size_t(l) * size_t(n)];
            double s = 0.0;
            for (int k = 0; k < count; ++k) s += row.weights[k] * wl[row.unknowns[k]];
            schur.at(j, l) = s;
        }
    if (!schur.factorize(kSingularityTolerance)) return Imposed::Singular;
    schur.solve(residual.data());
    for (int j = 0; j < m; ++j) {
        const double* wj = &w[size_t(j) * size_t(n)];
        for (int i = 0; i < n; ++i) x[size_t(i)] -= residual[size_t(j)] * wj[i];
    }
    return Imposed::Done;
}

// Least squares along one direction of n patches, from samples spread evenly
// over the closed domain: `perPatch` per patch at local coordinates k /
// perPatch, and the far border. Every basis function holds several samples
// where it is large, so the banded normal equations stay well conditioned for
// any count, and a tensor grid of samples separates into one such solve per
// line along each direction. Degree 0 jumps at the patch borders, so its
// samples sit half a step inside them instead.
class AxisFit {
public:
    AxisFit(int degree, int patches)
        : degree_(degree), patches_(patches), perPatch_(patches >= degree ? 2 : degree + 1),
          shift_(degree == 0 ? 0.5 : 0.0) {
        valid_ = normal_.reset(patches + degree, degree);
        double b[kMaxSplineDegree + 1];
        for (int i = 0; valid_ && i < samples(); ++i) {
            const int p = patch(i);
            basis(i, b);
            for (int k = 0; k <= degree; ++k)
                for (int l = 0; l <= k; ++l) normal_.at(p + k, p + l) += b[k] * b[l];
        }
        valid_ = valid_ && normal_.factorize(kSingularityTolerance);
    }

    bool valid() const { return valid_; }
    int samples() const { return patches_ * perPatch_ + (shift_ == 0.0 ? 1 : 0); }
    int coefficients() const { return patches_ + degree_; }

    // Position of sample i on [low, high], both ends exact.
    double position(int i, double low, double high) const {
        if (i == patches_ * perPatch_) return high;
        return std::min(high, low + (high - low) * ((i + shift_) / (patches_ * perPatch_)));
    }

    // Coefficients (stride apart) of the least-squares fit to one line of
    // sample values (samples() of them, stride apart).
    void solve(const double* values, size_t valueStride, double* out, size_t outStride) const {
        std::vector<double> rhs(size_t(coefficients()), 0.0);
        double b[kMaxSplineDegree + 1];
        for (int i = 0; i < samples(); ++i) {
            basis(i, b);
            for (int k = 0; k <= degree_; ++k) rhs[size_t(patch(i) + k)] += b[k] * values[size_t(i) * valueStride];
        }
        normal_.solve(rhs.data());
        for (int r = 0; r < coefficients(); ++r) out[size_t(r) * outStride] = rhs[size_t(r)];
    }

private:
    int patch(int i) const { return std::min(i / perPatch_, patches_ - 1); }
    void basis(int i, double* b) const { bsplineBasis(degree_, (i - patch(i) * perPatch_ + shift_) / perPatch_, b); }

    int degree_;
    int patches_;
    int perPatch_;
    double shift_;
    bool valid_ = false;
    BandedCholesky normal_;
};

}  // namespace

Spline2::Spline2(int degree) : BSpline2(degree) {}

Spline2::Spline2(int degree, const Rect& domain, int nx, int ny) : BSpline2(degree, domain, nx, ny) {
    resizeCoefficients();
}

void Spline2::setPatchCount(int nx, int ny) {
    BSpline2::setPatchCount(nx, ny);
    resizeCoefficients();
}

void Spline2::setDegree(int degree) {
    setDegreeOnly(degree);
    updatePatchSize();
    resizeCoefficients();
}

void Spline2::resizeCoefficients() {
    const int rows = coefficientRows(), columns = coefficientColumns();
    if (rows < 1 || columns < 1)
        coefficients_ = Array2<double>();
    else
        coefficients_.resize(rows, columns);
}

void Spline2::reset() { coefficients_.setZero(); }

double Spline2::eval(const Vector2& p, int& ix, int& iy, bool* ok, BSpline2::Operation op) const {
    double weights[kMaxKernelSize];
    int indexes[kMaxKernelSize];
    // The array may have been replaced by its owner; never index past it.
    const bool found = coefficients_.rows() == coefficientRows() && coefficients_.columns() == coefficientColumns() &&
                       kernel(weights, ix, iy, indexes, p, op);
    if (ok) *ok = found;
    if (!found) return 0.0;
    const int count = (degree() + 1) * (degree() + 1);
    const double* c = coefficients_.data();
    double value = 0.0;
    for (int k = 0; k < count; ++k) value += weights[k] * c[indexes[k]];
    return value;
}

double Spline2::eval(const Vector2& p, bool* ok, BSpline2::Operation op) const {
    int ix = 0, iy = 0;
    return eval(p, ix, iy, ok, op);
}

bool Spline2::fit(const Array1<Vector3>& points) {
    return constraintFit(points, {});
}

bool Spline2::constraintFit(const Array1<Vector3>& points, const Array1<Vector3>& invariants) {
    const int rows = coefficientRows(), columns = coefficientColumns();
    if (rows < 1 || columns < 1) {
        LOG_ERROR << "Spline has no valid degree and patch counts.";
        return false;
    }
    const Array1<Vector3> samples = finite_samples(points);
    if (int64_t(rows) * columns > int64_t(samples.size())) {
        LOG_ERROR << "Too few points for spline fit: " << samples.size() << " for " << rows * columns
                  << " coefficients.";
        return false;
    }
    // Each invariant costs a solved column over all coefficients and a row of
    // an m x m system: refuse before any work what cannot be held.
    const int64_t m = int64_t(invariants.size());
    if (m * rows * columns > BandedCholesky::kMaxEntries || m * m > BandedCholesky::kMaxEntries) {
        LOG_ERROR << "Too many invariant points: " << m << " for " << rows * columns << " coefficients.";
        return false;
    }
    Spline2 result(*this);
    result.resizeCoefficients();  // the owner may have put another shape in place
    Rect bounds;
    bounds.boundsTo(samples);
    result.setDefinitionDomain(bounds);

    NormalEquations equations(rows, columns, degree());
    if (!equations.valid()) {
        LOG_ERROR << "Spline fit system too large.";
        return false;
    }
    const size_t used = accumulate(equations, result, samples);
    if (invariants.empty()) {
        LOG_INFO << used << " number of points for spline fit.";
    }
    if (!equations.factorize()) {
        LOG_WARNING << "AtA inversion failed.";
        return false;
    }
    std::vector<double> x = equations.rhs();
    equations.solve(x.data());

    if (!invariants.empty()) {
        const Imposed imposed = impose_invariants(equations, result, invariants, x);
        if (imposed != Imposed::Done) {
            LOG_WARNING << (imposed == Imposed::OutsideDomain ? "Invariant point not in the domain."
                                                                : "AtA inversion failed.");
            return false;
        }
    }
    equations.store(x, result.coefficients_);
    // Finite samples can still overflow the sums of a regular system.
    const double* c = result.coefficients_.data();
    if (!std::all_of(c, c + int64_t(rows) * columns, [](double v) { return std::isfinite(v); })) {
        LOG_ERROR << "Spline fit gives non-finite coefficients.";
        return false;
    }
    *this = std::move(result);
    return true;
}

bool Spline2::approximate(const Spline2& other) {
    // Only this spline's counts matter: degree and domain come from `other`.
    const auto usable = [](int count) { return count >= 1 && count <= kMaxPatchCount; };
    if (other.isNull() || !usable(nx()) || !usable(ny())) {
        LOG_ERROR << "Cannot approximate with or from a null spline.";
        return false;
    }
    if (nx() == other.nx() && ny() == other.ny()) {
        *this = other;
        return true;
    }
    const Rect& domain = other.definitionDomain();
    Spline2 result(other.degree(), domain, nx(), ny());
    const AxisFit alongX(result.degree(), result.nx()), alongY(result.degree(), result.ny());
    if (!alongX.valid() || !alongY.valid()) {
        LOG_ERROR << "Spline approximation system is singular.";
        return false;
    }
    // Fit each sample row along y, then each column of those coefficients
    // along x: together the least-squares fit to the whole grid.
    const size_t columns = size_t(result.coefficientColumns());
    std::vector<double> line(size_t(alongY.samples()));
    std::vector<double> rowFits(size_t(alongX.samples()) * columns);
    for (int i = 0; i < alongX.samples(); ++i) {
        const double x = alongX.position(i, domain.tlx, domain.brx);
        for (int j = 0; j < alongY.samples(); ++j) {
            bool ok = false;
            line[size_t(j)] = other.eval(Vector2{x, alongY.position(j, domain.tly, domain.bry)}, &ok);
            if (!ok) {
                LOG_ERROR << "Spline cannot be evaluated on its own domain.";
                return false;
            }
        }
        alongY.solve(line.data(), 1, &rowFits[size_t(i) * columns], 1);
    }
    for (size_t c = 0; c < columns; ++c) alongX.solve(&rowFits[c], columns, &result.coefficients_[0][c], columns);
    *this = std::move(result);
    return true;
}

bool operator==(const Spline2& a, const Spline2& b) {
    if (std::max(a.degree(), 0) != std::max(b.degree(), 0) || std::max(a.nx(), 0) != std::max(b.nx(), 0) ||
        std::max(a.ny(), 0) != std::max(b.ny(), 0))
        return false;
    const auto valid = [](const Rect& r) { return r.isSet() && r.width() > 0 && r.height() > 0; };
    const Rect& ra = a.definitionDomain();
    const Rect& rb = b.definitionDomain();
    if (valid(ra) != valid(rb)) return false;
    if (valid(ra) && (ra.tlx != rb.tlx || ra.tly != rb.tly || ra.brx != rb.brx || ra.bry != rb.bry)) return false;
    const Array2<double>& ca = a.coefficients();
    const Array2<double>& cb = b.coefficients();
    if (ca.rows() != cb.rows() || ca.columns() != cb.columns()) return false;
    const int64_t n = int64_t(ca.rows()) * ca.columns();
    for (int64_t k = 0; k < n; ++k)
        if (!(ca.data()[k] == cb.data()[k])) return false;
    return true;
}

bool operator!=(const Spline2& a, const Spline2& b) { return !(a == b); }

}  // namespace kelpa
