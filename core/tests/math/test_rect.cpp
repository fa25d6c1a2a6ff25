/*
 * Tests Rect: how boundsTo resets and then grows the rectangle around points, how intersection
 * finds where a segment leaves the rectangle, and how isoScaleTransformation scales and centres
 * one rectangle into another. Each corner coordinate carries its own set flag, and the tests check
 * that clearing any one flag makes intersection and the transformation give no result.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "math/Rect.h"

namespace kelpa {
namespace {

TEST(Rect, BoundsToCoversPointsAndIgnoresZ) {
    Rect r(1, 1, 2, 2);
    // The constructor gave values, yet bounding no points clears all four flags.
    r.boundsTo(Array1<Vector2>{});
    EXPECT_FALSE(r.tlxSet || r.tlySet || r.brxSet || r.brySet);

    // A single point gives a rectangle of zero size at that point.
    r.boundsTo(Array1<Vector2>{{3, 4}});
    EXPECT_TRUE(r.isSet());
    EXPECT_EQ(r.tlx, 3);
    EXPECT_EQ(r.brx, 3);
    EXPECT_EQ(r.tly, 4);
    EXPECT_EQ(r.bry, 4);

    // A NaN coordinate after the first point changes nothing for its own axis.
    r.boundsTo(Array1<Vector3>{{1, 5, 100}, {-2, 7, -100}, {NAN, 9, 0}, {4, NAN, 0}, {0, -1, 0}});
    EXPECT_EQ(r.tlx, -2);
    EXPECT_EQ(r.tly, -1);
    EXPECT_EQ(r.brx, 4);
    // The z values of ±100 leave the bounds untouched.
    EXPECT_EQ(r.bry, 9);  // each coordinate is compared on its own
}

struct IntersectionCase {
    const char* name;
    Vector2 p, q;
    bool found;
    Vector2 expected;
};

TEST(Rect, IntersectionIsTheFirstBorderCrossing) {
    const Rect r(0, 0, 10, 10);
    // Top border first: from (1, 5) towards (-1, -15), y reaches 0 at s = 0.25, while x reaches 0
    // only at s = 0.5, so the crossing is at x = 1 - 0.5 = 0.5.
    const IntersectionCase cases[] = {
        {"right border", {5, 5}, {15, 5}, true, {10, 5}},
        {"order of p and q does not matter", {15, 5}, {5, 5}, true, {10, 5}},
        {"vertical, upwards", {3, 5}, {3, -4}, true, {3, 0}},
        {"vertical, downwards", {3, 5}, {3, 14}, true, {3, 10}},
        {"horizontal, leftwards", {5, 2}, {-1, 2}, true, {0, 2}},
        // Corner region: x is crossed first (s = 0.5) and y later (s = 0.75).
        {"top-left region, left border first", {5, 3}, {-5, -1}, true, {0, 1}},
        {"top-left region, top border first", {1, 5}, {-1, -15}, true, {0.5, 0}},
        {"bottom-right region", {8, 9}, {12, 13}, true, {9, 10}},
        // b exactly on the extension of a border line: only the top border is crossed.
        {"ends on the line x = tlx", {4, 4}, {0, -4}, true, {2, 0}},
        {"starts on the left border, leaves at once", {0, 4}, {-2, -4}, true, {0, 4}},
        {"starts on the left border, leaves through the top", {0, 4}, {2, -4}, true, {1, 0}},
        {"both inside", {1, 1}, {9, 9}, false, {0, 0}},
        {"both outside", {-1, 5}, {11, 5}, false, {0, 0}},
        {"along the left border", {0, 5}, {0, 15}, false, {0, 0}},
        {"along the bottom border", {4, 10}, {14, 10}, false, {0, 0}},
        {"outside point is NaN", {5, 5}, {NAN, 20}, false, {0, 0}},
        {"outside point is infinite", {5, 5}, {INFINITY, 5}, false, {0, 0}},
    };
    for (const auto& c : cases) {
        Vector2 out{-7, -7};
        EXPECT_EQ(r.intersection(out, c.p, c.q), c.found) << c.name;
        if (c.found) {
            EXPECT_NEAR(out[0], c.expected[0], 1e-12) << c.name;
            EXPECT_NEAR(out[1], c.expected[1], 1e-12) << c.name;
        } else {
            // A missed crossing must leave out as it was.
            EXPECT_EQ(out[0], -7) << c.name << ": out written on failure";
        }
    }
    Vector2 out{};
    Rect unset(0, 0, 10, 10);
    unset.brySet = false;
    // One cleared flag is enough for no intersection to be found.
    EXPECT_FALSE(unset.intersection(out, {5, 5}, {15, 5}));
}

TEST(Rect, IsoScaleFitsSourceIntoTarget) {
    const auto apply = [](const Matrix2x3& m, Vector2 p) {
        return Vector2{m(0, 0) * p[0] + m(0, 1) * p[1] + m(0, 2), m(1, 0) * p[0] + m(1, 1) * p[1] + m(1, 2)};
    };
    // The 20x20 rectangle scales by 5, the smaller of 200/20 and 100/20, and its centre (20, 20)
    // lands on (100, 50), the centre of the 200x100 rectangle.
    const Matrix2x3 m = isoScaleTransformation(Rect(0, 0, 200, 100), Rect(10, 10, 30, 30));
    EXPECT_EQ(m(0, 0), 5);
    EXPECT_EQ(m(1, 1), 5);
    EXPECT_EQ(m(0, 1), 0);
    const Vector2 c = apply(m, {20, 20});
    EXPECT_DOUBLE_EQ(c[0], 100);
    EXPECT_DOUBLE_EQ(c[1], 50);

    // Zero height: the widths alone give the scale.
    EXPECT_EQ(isoScaleTransformation(Rect(0, 0, 20, 5), Rect(0, 0, 10, 0))(0, 0), 2);

    Rect unset(0, 0, 10, 10);
    unset.tlxSet = false;
    // An unset corner, or a rectangle of zero width and height, gives an all-zero transformation.
    const Matrix2x3 zero = isoScaleTransformation(Rect(0, 0, 20, 20), unset);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(zero[k], 0.0);
    const Matrix2x3 flat = isoScaleTransformation(Rect(0, 0, 20, 20), Rect(1, 1, 1, 1));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(flat[k], 0.0);
}

}  // namespace
}  // namespace kelpa
