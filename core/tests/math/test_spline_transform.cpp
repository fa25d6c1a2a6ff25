/*
 * Tests a transform made of two 2-D splines, splineX for the x result and splineY for the y
 * result, over one shared definition domain. The tests cover when a transform counts as null, how
 * setters reshape both splines together, and forward evaluation with per-spline success. They also
 * cover Newton inversion, which must round-trip or fail cleanly, and JSON output and input. The
 * distortion helper builds one fitted transform that the inversion and round-trip tests reuse. The
 * JSON tests check that the reader accepts exactly what the writer can produce and that the writer
 * never emits something its reader refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/SplineTransform.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using nlohmann::json;

// A mild image distortion over a 100 x 80 domain, fitted on 6 x 5 patches.
SplineTransform distortion(int degree = 3) {
    // Rect takes left, top, right and bottom, the same order as the tlx, tly, brx and bry members
    // of the JSON form, so this domain is 100 wide and 80 high.
    const Rect domain(0, 0, 100, 80);
    Array1<Vector3> us, vs;
    // The 61 x 49 grid steps 100/60 ≈ 1.667 in x and 80/48 ≈ 1.667 in y. That gives 2989 samples
    // per spline, far more than the coefficients being fitted.
    for (int i = 0; i <= 60; ++i)
        for (int j = 0; j <= 48; ++j) {
            const double x = 100.0 * i / 60, y = 80.0 * j / 48;
            // Each sample is (x, y, value) for the x result. At (60, 40) the value is 60 + 7.2 -
            // 2.4 + 3 = 67.8.
            us.push_back({x, y, x + 2e-3 * x * x - 1e-3 * x * y + 3});
            // The value for the y result. At (0, 40) it is 40 + 0 - 1.6 = 38.4.
            vs.push_back({x, y, y + 4 * std::sin(x / 30) - 1e-3 * y * y});
        }
    // Both splines take the same degree, domain and patch counts, which the SplineTransform
    // constructor requires. With degree 3 each spline has (6 + 3) x (5 + 3) = 72 coefficients.
    Spline2 u(degree, domain, 6, 5), v(degree, domain, 6, 5);
    // These use EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions
    // returning void.
    EXPECT_TRUE(u.fit(us));
    EXPECT_TRUE(v.fit(vs));
    return SplineTransform(u, v);
}

// A transform is null when built empty, when given zero patches, or when its two splines differ in
// any part of their basis.
TEST(SplineTransform, NullTransforms) {
    EXPECT_TRUE(SplineTransform().isNull());
    EXPECT_TRUE(SplineTransform().toJson().is_null());
    EXPECT_TRUE(SplineTransform(3, Rect(0, 0, 1, 1), 0, 0).isNull());
    EXPECT_FALSE(SplineTransform(3, Rect(0, 0, 1, 1), 2, 2).isNull());
    // The two splines must share one basis.
    const Spline2 a(3, Rect(0, 0, 1, 1), 2, 2);
    // Each of these four lines changes one property of the second spline: domain height, degree, a
    // NaN bound, then the patch count.
    EXPECT_TRUE(SplineTransform(a, Spline2(3, Rect(0, 0, 1, 2), 2, 2)).isNull());
    EXPECT_TRUE(SplineTransform(a, Spline2(2, Rect(0, 0, 1, 1), 2, 2)).isNull());
    EXPECT_TRUE(SplineTransform(a, Spline2(3, Rect(0, 0, 1, NAN), 2, 2)).isNull());
    EXPECT_TRUE(SplineTransform(a, Spline2(3, Rect(0, 0, 1, 1), 2, 3)).isNull());
}

// The coefficient grid of each spline has nx + degree rows and ny + degree columns, so 2 x 2
// patches at degree 3 give 5 x 5.
TEST(SplineTransform, SettersReshapeBothSplines) {
    SplineTransform t(3, Rect(0, 0, 10, 10), 2, 2);
    t.splineX().coefficients()[1][1] = 5;
    t.setDefinitionDomain(Rect(0, 0, 20, 10));
    EXPECT_EQ(t.splineX().coefficients()[1][1], 5);  // a domain change keeps them
    // With 4 x 3 patches at degree 3 the grid becomes 7 x 6. Patch width is the domain width of 20
    // from the line above divided by 4, which is 5.
    t.setNPatch(4, 3);
    EXPECT_EQ(t.splineY().coefficients().rows(), 7);
    EXPECT_EQ(t.splineY().coefficients().columns(), 6);
    EXPECT_EQ(t.splineX().patchWidth(), 5);
    // Degree 2 with 4 patches in x leaves 4 + 2 = 6 rows.
    t.setDegree(2);
    EXPECT_EQ(t.splineX().coefficients().rows(), 6);
    EXPECT_FALSE(t.isNull());
    // One patch over the limit turns the whole transform null and empties the coefficients, rather
    // than keeping the previous shape.
    t.setNPatch(kMaxPatchCount + 1, 2);
    EXPECT_TRUE(t.isNull());
    EXPECT_TRUE(t.splineX().coefficients().isEmpty());
}

// The target grid has 10 x values (5 to 90.5) and 11 y values (4 to 79), so each degree gives 110
// targets. Every target must invert back to the very point it came from.
TEST(SplineTransform, InversionRoundTrips) {
    for (int degree : {2, 3, 5}) {
        const SplineTransform t = distortion(degree);
        int converged = 0, targets = 0;
        for (double x = 5; x < 100; x += 9.5)
            for (double y = 4; y < 80; y += 7.5) {
                bool ok = false;
                const Vector2 target = t.eval({x, y}, &ok);
                ASSERT_TRUE(ok);
                ++targets;
                const Vector2 found = t.invert(target, &ok);
                // The skip only avoids comparing an unconverged result. The count check after the
                // loops still requires every target to converge.
                if (!ok) continue;
                ++converged;
                const Vector2 back = t.eval(found);
                EXPECT_NEAR(back[0], target[0], 1e-6);
                EXPECT_NEAR(back[1], target[1], 1e-6);
                // Comparing with the starting point, and not just the image, checks that inversion
                // finds the same preimage that produced the target.
                EXPECT_NEAR(found[0], x, 1e-6);
                EXPECT_NEAR(found[1], y, 1e-6);
            }
        EXPECT_EQ(converged, targets) << "degree " << degree;
    }
}

TEST(SplineTransform, InversionFailures) {
    const SplineTransform t = distortion();
    bool ok = true;
    // The preimage lies far left of the domain: every step is clamped.
    Vector2 r = t.invert({-50, 40}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(r[0], 0.0);
    ok = true;
    // This overload takes an explicit start point. A start outside the domain fails before any
    // iteration.
    t.invert({50, 40}, {-1, 40}, &ok);  // start outside
    EXPECT_FALSE(ok);
    // A constant mapping has no Newton step; it fails instead of returning NaN.
    SplineTransform flat(3, Rect(0, 0, 10, 10), 2, 2);
    ok = true;
    r = flat.invert({1, 1}, &ok);
    EXPECT_FALSE(ok);
    // On failure the result is zero here, not a NaN from dividing by a zero Jacobian.
    EXPECT_EQ(r[0], 0.0);
    ok = true;
    SplineTransform().invert({1, 1}, &ok);
    EXPECT_FALSE(ok);
}

// Every coefficient is 2, so each spline evaluates to 2 inside its own domain. The two domains
// differ (10 x 10 and 5 x 5), so a point can lie inside one and outside the other.
TEST(SplineTransform, EvalReportsEachSpline) {
    Spline2 u(3, Rect(0, 0, 10, 10), 2, 2), v(3, Rect(0, 0, 5, 5), 2, 2);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) u.coefficients()[r][c] = v.coefficients()[r][c] = 2;
    const SplineTransform t(u, v);
    bool ok = false;
    Vector2 p = t.eval({1, 1}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(p[1], 2, 1e-15);
    // (7, 7) lies inside u's domain but outside v's. ok turns false, the x result is still
    // computed and the y result is 0.
    p = t.eval({7, 7}, &ok);  // only splineY fails
    EXPECT_FALSE(ok);
    EXPECT_NEAR(p[0], 2, 1e-15);
    EXPECT_EQ(p[1], 0.0);
}

// The coefficient count follows (6 + degree) x (5 + degree): 42 for degree 1 and 90 for degree 4.
TEST(SplineTransformJson, RoundTripsEveryDegree) {
    for (int degree : {1, 2, 3, 4}) {
        const SplineTransform t = distortion(degree);
        const json j = t.toJson();
        EXPECT_EQ(j["degree"], degree);
        EXPECT_EQ(j["u_coeff"].size(), size_t((6 + degree) * (5 + degree)));
        // Through text as a data file stores it.
        const std::optional<SplineTransform> back = SplineTransform::fromJson(json::parse(j.dump()));
        ASSERT_TRUE(back) << degree;
        EXPECT_TRUE(*back == t) << degree;
        // Identical dumps show that writing is stable after one read.
        EXPECT_EQ(back->toJson().dump(), j.dump());
    }
}

// A transform object with the given counts, arrays of `length` elements and,
// when degree >= 0, a degree member.
json transform_json(json nx, json ny, size_t length, int degree = -1) {
    // The domain is 10 x 8. Every u coefficient is 0.5 and every v coefficient -0.5, so the table
    // can check which array went to which spline.
    json j = {{"nx", nx}, {"ny", ny}, {"tlx", 0.0}, {"tly", 0.0}, {"brx", 10.0}, {"bry", 8.0}};
    j["u_coeff"] = json(std::vector<double>(length, 0.5));
    j["v_coeff"] = json(std::vector<double>(length, -0.5));
    if (degree >= 0) j["degree"] = degree;
    return j;
}

// Expected array lengths are (nx + degree) x (ny + degree). At degree 3, 4 x 2 patches give 35 and
// 1 x 1 gives 16; a zero or negative count borrows the other count, so (0, 5) needs 8 x 8 = 64.
// The degree-6 case has the right 49 entries, so only the degree rejects it. The hostile-count
// cases must be refused without throwing and without allocating grids of the claimed size.
TEST(SplineTransformJson, AcceptAndRejectTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        json j;
        bool accepted;
        int nx = 0, ny = 0, degree = 3;
    };
    Case cases[] = {
        {"plain, degree absent means 3", transform_json(4, 2, 7 * 5), true, 4, 2, 3},
        {"floating count truncated", transform_json(4.9, 2, 7 * 5), true, 4, 2, 3},
        {"missing count taken from the other", transform_json(0, 5, 8 * 8), true, 5, 5, 3},
        {"negative count taken from the other", transform_json(3, -2, 6 * 6), true, 3, 3, 3},
        {"degree 2", transform_json(4, 2, 6 * 4, 2), true, 4, 2, 2},
        {"degree 0", transform_json(4, 2, 4 * 2, 0), true, 4, 2, 0},
        {"degree written as 5.0", [] { json j = transform_json(1, 1, 36); j["degree"] = 5.0; return j; }(), true, 1, 1, 5},
        {"integer coefficients", [] { json j = transform_json(1, 1, 16); j["u_coeff"][3] = 0; return j; }(), true, 1, 1, 3},
        {"extra members ignored", [] { json j = transform_json(1, 1, 16); j["note"] = "x"; return j; }(), true, 1, 1, 3},

        {"not an object", json::array({1, 2}), false},
        {"JSON null", json(), false},
        {"missing nx", [] { json j = transform_json(1, 1, 16); j.erase("nx"); return j; }(), false},
        {"count as text", transform_json("4", 2, 7 * 5), false},
        {"bound as text", [] { json j = transform_json(1, 1, 16); j["tlx"] = "0"; return j; }(), false},
        {"non-finite bound", [&] { json j = transform_json(1, 1, 16); j["bry"] = nan; return j; }(), false},
        {"empty domain", [] { json j = transform_json(1, 1, 16); j["brx"] = 0.0; return j; }(), false},
        {"both counts zero", transform_json(0, 0, 9), false},
        {"both counts negative", transform_json(-1, -1, 4), false},
        {"degree-2 arrays without a degree", transform_json(4, 2, 6 * 4), false},
        {"array one short", transform_json(4, 2, 7 * 5 - 1), false},
        {"degree 6", transform_json(1, 1, 49, 6), false},
        {"negative degree", [] { json j = transform_json(1, 1, 16); j["degree"] = -1; return j; }(), false},
        {"fractional degree", [] { json j = transform_json(1, 1, 16); j["degree"] = 2.5; return j; }(), false},
        {"degree as text", [] { json j = transform_json(1, 1, 16); j["degree"] = "3"; return j; }(), false},
        {"coefficients not an array", [] { json j = transform_json(1, 1, 16); j["v_coeff"] = 1.0; return j; }(), false},
        {"missing v_coeff", [] { json j = transform_json(1, 1, 16); j.erase("v_coeff"); return j; }(), false},
        {"text element", [] { json j = transform_json(1, 1, 16); j["u_coeff"][0] = "1"; return j; }(), false},
        {"null element", [] { json j = transform_json(1, 1, 16); j["v_coeff"][15] = nullptr; return j; }(), false},
        {"NaN element", [&] { json j = transform_json(1, 1, 16); j["v_coeff"][2] = nan; return j; }(), false},
        // Hostile counts: refused before anything the size of the counts is made.
        {"largest counts, short arrays", transform_json(kMaxPatchCount, kMaxPatchCount, 16, 5), false},
        {"counts beyond the bound", transform_json(kMaxPatchCount + 1, 1, 16), false},
        {"counts overflowing 32 bits", transform_json(65536, 65536, 16), false},
        {"largest int counts", transform_json(2147483647, 2147483647, 4), false},
        {"counts beyond int", transform_json(1e12, 3, 16), false},
        {"unsigned huge count", transform_json(18446744073709551615ull, 3, 16), false},
        {"infinite count", transform_json(std::numeric_limits<double>::infinity(), 3, 16), false},
    };
    for (const Case& c : cases) {
        std::optional<SplineTransform> t;
        // Any exception fails the case; bad input must come back as an empty optional.
        EXPECT_NO_THROW(t = SplineTransform::fromJson(c.j)) << c.name;
        EXPECT_EQ(t.has_value(), c.accepted) << c.name;
        // The shape checks run only for cases that were accepted as expected.
        if (!t || !c.accepted) continue;
        EXPECT_FALSE(t->isNull()) << c.name;
        EXPECT_EQ(t->splineX().nx(), c.nx) << c.name;
        EXPECT_EQ(t->splineY().ny(), c.ny) << c.name;
        EXPECT_EQ(t->splineY().degree(), c.degree) << c.name;
        // 0.5 in splineX and -0.5 in splineY show that u_coeff feeds splineX and v_coeff feeds
        // splineY.
        EXPECT_EQ(t->splineX().coefficients()[0][0], 0.5) << c.name;
        EXPECT_EQ(t->splineY().coefficients()[0][0], -0.5) << c.name;
    }
}

// The writer never leaves a transform that its own reader refuses: such a
// transform is written as unknown (null), with a warning.
TEST(SplineTransformJson, UnreadableTransformsAreWrittenAsNull) {
    // Each spoil function is a capture-free lambda converted to a plain function pointer. Each one
    // breaks a fitted transform in a way the reader would refuse: a non-finite coefficient, a grid
    // of the wrong shape, or a degenerate, reversed or infinite domain.
    struct Case {
        const char* name;
        void (*spoil)(SplineTransform&);
    } cases[] = {
        {"NaN coefficient", [](SplineTransform& t) { t.splineX().coefficients()[2][1] = NAN; }},
        {"infinite coefficient", [](SplineTransform& t) { t.splineY().coefficients()[0][0] = -INFINITY; }},
        {"coefficient array replaced", [](SplineTransform& t) { t.splineY().coefficients() = Array2<double>(2, 2); }},
        {"domain of zero width", [](SplineTransform& t) { t.setDefinitionDomain(Rect(5, 0, 5, 80)); }},
        {"reversed domain", [](SplineTransform& t) { t.setDefinitionDomain(Rect(0, 80, 100, 0)); }},
        {"infinite domain", [](SplineTransform& t) { t.setDefinitionDomain(Rect(0, 0, INFINITY, 80)); }},
    };
    for (const Case& c : cases) {
        // A fresh transform for each case keeps one spoiling from affecting the next.
        SplineTransform t = distortion();
        c.spoil(t);
        // Capture starts after spoiling, so only warnings raised by toJson are checked.
        test::LogCapture capture;
        EXPECT_TRUE(t.toJson().is_null()) << c.name;
        EXPECT_TRUE(capture.contains(plog::warning, "written as null")) << c.name;
    }
}

TEST(SplineTransformJson, CoefficientsAreRowByRow) {
    // Degree 1 with 1 x 2 patches gives (1 + 1) x (2 + 1) = 2 x 3 coefficients.
    SplineTransform t(1, Rect(0, 0, 2, 3), 1, 2);  // 2 x 3 coefficients
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) t.splineX().coefficients()[r][c] = 10 * r + c;
    const json j = t.toJson();
    // Row 0 comes first, then row 1.
    EXPECT_EQ(j["u_coeff"], json({0.0, 1.0, 2.0, 10.0, 11.0, 12.0}));
    // Members come out in alphabetical key order, as nlohmann::json's default sorted object map
    // writes them. Bounds print as 2.0 and 3.0 and the degree as the integer 1.
    EXPECT_EQ(j.dump().substr(0, 40), R"({"brx":2.0,"bry":3.0,"degree":1,"nx":1,")");
}

}  // namespace
}  // namespace kelpa
