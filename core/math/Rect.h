#pragma once

#include "FixedMatrix.h"
#include "Vector.h"

namespace kelpa {

// Axis-aligned rectangle whose four bounds may each be unset; usable only when
// all four are set. The closed rectangle holds tlx <= x <= brx, tly <= y <= bry.
struct Rect {
    double tlx = 0.0;
    double tly = 0.0;
    double brx = 0.0;
    double bry = 0.0;
    bool tlxSet = false;
    bool tlySet = false;
    bool brxSet = false;
    bool brySet = false;

    Rect() = default;
    // All four bounds given: every flag set.
    Rect(double left, double top, double right, double bottom)
        : tlx(left), tly(top), brx(right), bry(bottom), tlxSet(true), tlySet(true), brxSet(true), brySet(true) {}

    bool isSet() const { return tlxSet && tlySet && brxSet && brySet; }
    double width() const { return brx - tlx; }
    double height() const { return bry - tly; }
    Vector2 center() const { return {(tlx + brx) / 2, (tly + bry) / 2}; }
    // A NaN coordinate is never inside.
    bool contains(const Vector2& p) const { return tlx <= p[0] && p[0] <= brx && tly <= p[1] && p[1] <= bry; }

    // Bounding box of the points (x and y only); no points clears every flag.
    void boundsTo(const Array1<Vector2>& points);
    void boundsTo(const Array1<Vector3>& points);

    // Where the segment between p and q leaves the rectangle, when exactly one
    // of them lies inside. `out` is written only on success.
    bool intersection(Vector2& out, Vector2 p, Vector2 q) const;
};

// Uniform scaling with translation mapping `source` into `target`, centre onto
// centre; the zero matrix when no scale can be derived.
Matrix2x3 isoScaleTransformation(const Rect& target, const Rect& source);

}  // namespace kelpa
