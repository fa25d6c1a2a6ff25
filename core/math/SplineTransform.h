#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "Spline2.h"

namespace kelpa {

// Smooth mapping of the plane over a rectangular domain: splineX gives the
// first output coordinate u, splineY the second, v. Both share one basis.
class SplineTransform {
public:
    SplineTransform();
    explicit SplineTransform(int degree);
    SplineTransform(const Spline2& x, const Spline2& y);
    SplineTransform(int degree, const Rect& domain, int nx, int ny);

    // Re-make both coefficient arrays, all 0.
    void setNPatch(int nx, int ny);
    void setDegree(int degree);
    // Keeps the coefficients.
    void setDefinitionDomain(const Rect& domain);

    bool setSplines(const Spline2& x, const Spline2& y);
    bool setSplineX(const Spline2& x);
    bool setSplineY(const Spline2& y);
    const Spline2& splineX() const { return splineX_; }
    const Spline2& splineY() const { return splineY_; }
    Spline2& splineX() { return splineX_; }
    Spline2& splineY() { return splineY_; }

    // Null when either spline is null or the two differ in degree, domain or
    // patch counts.
    bool isNull() const;

    // (u, v) at p; (0, 0) and *ok false outside the domain.
    Vector2 eval(const Vector2& p, bool* ok = nullptr) const;
    // The point that maps onto target, by Newton steps from the domain centre
    // (or from start); (0, 0) and *ok false when it does not converge.
    Vector2 invert(const Vector2& target, bool* ok = nullptr) const;
    Vector2 invert(const Vector2& target, const Vector2& start, bool* ok) const;

    // JSON null for a null transform, otherwise an object with "degree",
    // "nx", "ny", the domain and both coefficient arrays, row by row.
    nlohmann::json toJson() const;
    // Empty for anything but a well-formed, non-null transform; a missing
    // "degree" means 3. Never throws.
    static std::optional<SplineTransform> fromJson(const nlohmann::json& j);

private:
    Spline2 splineX_;
    Spline2 splineY_;
};

bool operator==(const SplineTransform& a, const SplineTransform& b);
bool operator!=(const SplineTransform& a, const SplineTransform& b);

}  // namespace kelpa
