/*
 * Maps 2D points through a pair of Spline2 surfaces, splineX_ giving the output x and splineY_ the
 * output y, and inverts that mapping. The pair counts as usable only while both splines share
 * degree, domain and patch counts, which isNull checks. The bulk setters change both splines
 * together to keep them matched, while setSplines, setSplineX and setSplineY accept anything and
 * leave the check to isNull. invert runs a Newton iteration on eval with a finite-difference
 * Jacobian, holding each iterate inside the domain. toJson and fromJson carry degree, counts,
 * domain bounds and two flat coefficient arrays, and fromJson validates every field before it
 * builds a transform.
 */
#include "SplineTransform.h"

#include <algorithm>
#include <cmath>

#include "Log.h"

namespace kelpa {
namespace {

// Offset, in domain units, of the finite differences that estimate the Jacobian in invert; it is
// taken backwards near the right or bottom border.
constexpr double kDifferenceStep = 0.001;
// invert reports success once an unclamped Newton step is shorter than this.
constexpr double kStopStepLength = 0.001;
constexpr int kMaxNewtonSteps = 10;
// Degree assumed when the JSON has no "degree" key; it matches the default constructor's 3.
constexpr int kDefaultJsonDegree = 3;

// A finite JSON number.
std::optional<double> read_number(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// A JSON number holding a whole value within [low, high]; floating-point
// counts are truncated toward zero first.
std::optional<int> read_integer(const nlohmann::json& j, const char* key, int low, int high, bool truncate) {
    std::optional<double> value = read_number(j, key);
    if (!value) return std::nullopt;
    // With truncation 4.7 becomes 4 and passes; without it 4.7 fails the whole-value test. The
    // range test runs in double, so a value beyond int range is refused before the int conversion.
    if (truncate) *value = std::trunc(*value);
    if (*value != std::trunc(*value) || *value < low || *value > high) return std::nullopt;
    return int(*value);
}

// Fills the spline's coefficients from a JSON array already checked to hold
// exactly as many elements.
bool read_coefficients(Spline2& spline, const nlohmann::json& array) {
    // Writes in the flat order of data(), the same order coefficient_array reads, so a write and
    // read keeps every coefficient in its place.
    double* out = spline.coefficients().data();
    for (const auto& element : array) {
        // Returning false here leaves the spline partly filled; fromJson then drops the whole
        // transform.
        if (!element.is_number()) return false;
        const double value = element.get<double>();
        if (!std::isfinite(value)) return false;
        *out++ = value;
    }
    return true;
}

// What the reader needs besides a non-null basis: a finite domain of positive
// extent and a full array of finite coefficients. JSON has no NaN or
// infinity, so a spline without this would be written in a form that
// fromJson refuses.
bool has_readable_form(const Spline2& spline) {
    const Rect& d = spline.definitionDomain();
    // The negated comparisons also refuse an empty extent, e.g. tlx == brx == 5.
    if (!std::isfinite(d.tlx) || !std::isfinite(d.tly) || !std::isfinite(d.brx) || !std::isfinite(d.bry) ||
        !(d.brx > d.tlx) || !(d.bry > d.tly))
        return false;
    const Array2<double>& c = spline.coefficients();
    // The array can be replaced through the mutable coefficients() accessor, so its shape is
    // checked against the basis and not assumed.
    if (c.rows() != spline.coefficientRows() || c.columns() != spline.coefficientColumns()) return false;
    const double* values = c.data();
    const int64_t count = int64_t(c.rows()) * c.columns();
    return std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

nlohmann::json coefficient_array(const Spline2& spline) {
    const Array2<double>& c = spline.coefficients();
    const int64_t count = int64_t(c.rows()) * c.columns();
    // Built as an explicit array, so a zero count still writes [] rather than null.
    nlohmann::json array = nlohmann::json::array();
    for (int64_t k = 0; k < count; ++k) array.push_back(c.data()[k]);
    return array;
}

}  // namespace

SplineTransform::SplineTransform() : SplineTransform(3) {}

SplineTransform::SplineTransform(int degree) : splineX_(degree), splineY_(degree) {}

SplineTransform::SplineTransform(const Spline2& x, const Spline2& y) : splineX_(x), splineY_(y) {}

SplineTransform::SplineTransform(int degree, const Rect& domain, int nx, int ny)
    : splineX_(degree, domain, nx, ny), splineY_(degree, domain, nx, ny) {}

void SplineTransform::setNPatch(int nx, int ny) {
    splineX_.setPatchCount(nx, ny);
    splineY_.setPatchCount(nx, ny);
}

void SplineTransform::setDegree(int degree) {
    splineX_.setDegree(degree);
    splineY_.setDegree(degree);
}

void SplineTransform::setDefinitionDomain(const Rect& domain) {
    splineX_.setDefinitionDomain(domain);
    splineY_.setDefinitionDomain(domain);
}

// Accepts any pair; a mismatch in degree, domain or counts shows up only through isNull.
bool SplineTransform::setSplines(const Spline2& x, const Spline2& y) {
    splineX_ = x;
    splineY_ = y;
    return true;
}

bool SplineTransform::setSplineX(const Spline2& x) {
    splineX_ = x;
    return true;
}

bool SplineTransform::setSplineY(const Spline2& y) {
    splineY_ = y;
    return true;
}

// Null when either spline is null or the two disagree on degree, domain or counts, since eval and
// invert treat them as one grid.
bool SplineTransform::isNull() const {
    if (splineX_.isNull() || splineY_.isNull()) return true;
    const Rect& a = splineX_.definitionDomain();
    const Rect& b = splineY_.definitionDomain();
    // A NaN coordinate never compares equal, so it makes the pair disagree.
    return splineX_.degree() != splineY_.degree() || !(a.tlx == b.tlx) || !(a.tly == b.tly) || !(a.brx == b.brx) ||
           !(a.bry == b.bry) || splineX_.nx() != splineY_.nx() || splineX_.ny() != splineY_.ny();
}

Vector2 SplineTransform::eval(const Vector2& p, bool* ok) const {
    Vector2 result{0.0, 0.0};
    bool found = false;
    result[0] = splineX_.eval(p, &found);
    // splineY_ is evaluated only if splineX_ succeeded; on a failure of splineY_ the result keeps
    // the x value and 0 for y.
    if (found) result[1] = splineY_.eval(p, &found);
    if (ok) *ok = found;
    return result;
}

Vector2 SplineTransform::invert(const Vector2& target, bool* ok) const {
    const Rect& domain = splineX_.definitionDomain();
    // Starts at the domain's centre; with no domain set, at the origin.
    const Vector2 start = domain.isSet() ? domain.center() : Vector2{0.0, 0.0};
    return invert(target, start, ok);
}

Vector2 SplineTransform::invert(const Vector2& target, const Vector2& start, bool* ok) const {
    const Rect& domain = splineX_.definitionDomain();
    const auto fail = [ok] {
        if (ok) *ok = false;
        return Vector2{0.0, 0.0};
    };
    Vector2 x = start;
    bool found = false;
    Vector2 f = eval(x, &found);
    if (!found) return fail();
    for (int step = 0; step < kMaxNewtonSteps; ++step) {
        const Vector2 F{f[0] - target[0], f[1] - target[1]};
        // A forward difference unless it would cross the far border: at x = brx - 0.0005 the step
        // becomes -0.001.
        const double hx = x[0] + kDifferenceStep < domain.brx ? kDifferenceStep : -kDifferenceStep;
        const double hy = x[1] + kDifferenceStep < domain.bry ? kDifferenceStep : -kDifferenceStep;
        bool found1 = false, found2 = false;
        const Vector2 f1 = eval(Vector2{x[0] + hx, x[1]}, &found1);
        const Vector2 f2 = eval(Vector2{x[0], x[1] + hy}, &found2);
        if (!found1 || !found2) return fail();
        // Columns of the Jacobian: the change of both outputs per unit of x, then per unit of y.
        const double j00 = (f1[0] - f[0]) / hx, j01 = (f2[0] - f[0]) / hy;
        const double j10 = (f1[1] - f[1]) / hx, j11 = (f2[1] - f[1]) / hy;
        const double det = j00 * j11 - j01 * j10;
        // A flat mapping has no Newton step.
        if (det == 0.0 || !std::isfinite(det)) return fail();
        // Solves J delta = F through the closed-form 2x2 inverse (adjugate over determinant).
        const Vector2 delta{(j11 * F[0] - j01 * F[1]) / det, (-j10 * F[0] + j00 * F[1]) / det};
        const Vector2 next{x[0] - delta[0], x[1] - delta[1]};
        // A step leaving the domain is cut back to where the segment from the domain's centre to
        // the step crosses the border; if no crossing is reported, x stays put.
        if (domain.contains(next)) {
            x = next;
        } else {
            Vector2 border{0.0, 0.0};
            if (domain.intersection(border, domain.center(), next)) x = border;
        }
        f = eval(x, &found);
        if (!found) return fail();
        // The test uses the full Newton step, not the clamped move: delta (0.0006, 0.0007) has
        // length about 0.00092 and stops the loop.
        if (std::sqrt(delta[0] * delta[0] + delta[1] * delta[1]) < kStopStepLength) {
            if (ok) *ok = true;
            return x;
        }
    }
    // Ten steps without one short enough count as failure, even near the target.
    return fail();
}

nlohmann::json SplineTransform::toJson() const {
    if (isNull()) return nullptr;
    if (!has_readable_form(splineX_) || !has_readable_form(splineY_)) {
        LOG_WARNING << "A spline transform with an empty or non-finite domain or coefficients is written as null";
        return nullptr;
    }
    const Rect& domain = splineX_.definitionDomain();
    nlohmann::json j = nlohmann::json::object();
    // The domain and counts are read from splineX_ alone, which isNull has shown equal to
    // splineY_'s.
    j["degree"] = splineX_.degree();
    j["nx"] = splineX_.nx();
    j["ny"] = splineX_.ny();
    j["tlx"] = domain.tlx;
    j["tly"] = domain.tly;
    j["brx"] = domain.brx;
    j["bry"] = domain.bry;
    j["u_coeff"] = coefficient_array(splineX_);
    j["v_coeff"] = coefficient_array(splineY_);
    return j;
}

std::optional<SplineTransform> SplineTransform::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    // Counts and degree are bounded before anything is allocated, and the
    // arrays must hold exactly the coefficients of those counts.
    std::optional<int> nx = read_integer(j, "nx", INT32_MIN, INT32_MAX, true);
    // Counts are truncated over the whole int range; whether they are usable is left to the
    // BSpline2 built below.
    std::optional<int> ny = read_integer(j, "ny", INT32_MIN, INT32_MAX, true);
    const std::optional<double> tlx = read_number(j, "tlx"), tly = read_number(j, "tly");
    const std::optional<double> brx = read_number(j, "brx"), bry = read_number(j, "bry");
    if (!nx || !ny || !tlx || !tly || !brx || !bry) {
        LOG_ERROR << "Spline transform JSON lacks a valid count or bound.";
        return std::nullopt;
    }
    int degree = kDefaultJsonDegree;
    if (j.contains("degree")) {
        // Unlike the counts, a degree must be whole as given: 2.5 is refused.
        const std::optional<int> given = read_integer(j, "degree", 0, kMaxSplineDegree, false);
        if (!given) {
            LOG_ERROR << "Spline transform JSON has an invalid degree.";
            return std::nullopt;
        }
        degree = *given;
    }
    // Adjusts a single count below 1 to the other one, as the constructor does.
    const BSpline2 basis(degree, Rect(*tlx, *tly, *brx, *bry), *nx, *ny);
    if (basis.isNull() || !(*brx > *tlx) || !(*bry > *tly)) {
        LOG_ERROR << "Spline transform JSON has invalid patch counts or domain.";
        return std::nullopt;
    }
    // The product is formed in 64 bits and compared with the array sizes before any coefficient
    // storage exists.
    const int64_t count = int64_t(basis.coefficientRows()) * basis.coefficientColumns();
    const auto u = j.find("u_coeff"), v = j.find("v_coeff");
    if (u == j.end() || v == j.end() || !u->is_array() || !v->is_array() || int64_t(u->size()) != count ||
        int64_t(v->size()) != count) {
        LOG_ERROR << "Spline transform JSON coefficient arrays do not match the patch counts.";
        return std::nullopt;
    }
    // Uses the basis's counts after its adjustment, the same counts the arrays were matched
    // against.
    SplineTransform transform(degree, basis.definitionDomain(), basis.nx(), basis.ny());
    if (!read_coefficients(transform.splineX_, *u) || !read_coefficients(transform.splineY_, *v)) {
        LOG_ERROR << "Spline transform JSON coefficients are not all finite numbers.";
        return std::nullopt;
    }
    return transform;
}

bool operator==(const SplineTransform& a, const SplineTransform& b) {
    // Relies on Spline2's equality, which treats negative degree or counts as 0 and compares
    // domains only when both are valid.
    return a.splineX() == b.splineX() && a.splineY() == b.splineY();
}

bool operator!=(const SplineTransform& a, const SplineTransform& b) { return !(a == b); }

}  // namespace kelpa
