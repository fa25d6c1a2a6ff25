/*
 * Computes axis-aligned bounds of point lists, the point where a segment leaves a rectangle, and
 * the uniform scale plus translation that fits one rectangle inside another. Bounds use only the
 * first two coordinates of each point, so 3-D points are bounded by their projection.
 */
#include "Rect.h"

#include <algorithm>
#include <cmath>

namespace kelpa {
namespace {

template <class Point>
void bounds_to(Rect& r, const Array1<Point>& points) {
    if (points.empty()) {
        r = Rect();
        return;
    }
    // Starting from the first point rather than from infinities keeps a one-point list a
    // degenerate rectangle at that point.
    r = Rect(points[0][0], points[0][1], points[0][0], points[0][1]);
    for (const Point& p : points) {
        // A NaN coordinate in a later point fails every comparison and never moves a border.
        if (p[0] < r.tlx) r.tlx = p[0];
        if (p[1] < r.tly) r.tly = p[1];
        if (p[0] > r.brx) r.brx = p[0];
        if (p[1] > r.bry) r.bry = p[1];
    }
}

}  // namespace

void Rect::boundsTo(const Array1<Vector2>& points) { bounds_to(*this, points); }
void Rect::boundsTo(const Array1<Vector3>& points) { bounds_to(*this, points); }

bool Rect::intersection(Vector2& out, Vector2 p, Vector2 q) const {
    if (!isSet()) return false;
    const bool pInside = contains(p);
    // Only a segment with exactly one endpoint inside is considered; a is the inside endpoint and
    // b the outside one.
    if (pInside == contains(q)) return false;
    const Vector2 a = pInside ? p : q;
    const Vector2 b = pInside ? q : p;
    if (!isFinite(b)) return false;
    const Vector2 d{b[0] - a[0], b[1] - a[1]};
    // A segment running along a border never properly leaves the rectangle.
    if (d[0] == 0.0 && (a[0] == tlx || a[0] == brx)) return false;
    if (d[1] == 0.0 && (a[1] == tly || a[1] == bry)) return false;

    // The segment leaves at the first border it crosses: the smallest
    // parameter among the borders that b lies beyond.
    double s = 1.0;
    // Each division is by a nonzero d, since b lies beyond a border that a does not. For [0, 10] x
    // [0, 10], a = (5, 5), b = (15, 20): x gives 0.5, y gives 1/3, so s = 1/3 and out = (8.33,
    // 10).
    if (b[0] < tlx) s = std::min(s, (tlx - a[0]) / d[0]);
    if (b[0] > brx) s = std::min(s, (brx - a[0]) / d[0]);
    if (b[1] < tly) s = std::min(s, (tly - a[1]) / d[1]);
    if (b[1] > bry) s = std::min(s, (bry - a[1]) / d[1]);

    // Clamping removes rounding that would put the exit point just outside the rectangle.
    out[0] = std::clamp(a[0] + s * d[0], tlx, brx);
    out[1] = std::clamp(a[1] + s * d[1], tly, bry);
    return true;
}

Matrix2x3 isoScaleTransformation(const Rect& target, const Rect& source) {
    Matrix2x3 result{};
    if (!source.isSet()) return result;
    const double targetWidth = target.isSet() ? target.width() : 0.0;
    const double targetHeight = target.isSet() ? target.height() : 0.0;
    const double sx = source.width() != 0.0 ? targetWidth / source.width() : 0.0;
    const double sy = source.height() != 0.0 ? targetHeight / source.height() : 0.0;
    double s = 0.0;
    // The smaller ratio keeps the whole source inside the target; when one source side is zero,
    // the other side's ratio alone sets the scale, and when both ratios are zero the result stays
    // the zero matrix.
    if (sx != 0.0 && sy != 0.0)
        s = std::min(sx, sy);
    else if (sx != 0.0)
        s = sx;
    else if (sy != 0.0)
        s = sy;
    else
        return result;
    const Vector2 ct = target.isSet() ? target.center() : Vector2{0.0, 0.0};
    const Vector2 cs = source.center();
    // Maps the source center onto the target center. For source [0, 4] x [0, 2] and target [0, 8]
    // x [0, 8]: s = 2, translation (4 - 4, 4 - 2) = (0, 2).
    result = Matrix2x3{s, 0.0, ct[0] - s * cs[0], 0.0, s, ct[1] - s * cs[1]};
    return result;
}

}  // namespace kelpa
