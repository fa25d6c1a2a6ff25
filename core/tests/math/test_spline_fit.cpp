#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "math/Spline2.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using Field = std::function<double(double, double)>;

// Scattered samples of a field over [x0, x1] x [y0, y1], corners included so
// the bounding box is exactly that rectangle.
Array1<Vector3> scatter(const Field& f, int count, double x0, double y0, double x1, double y1, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(x0, x1), uy(y0, y1);
    Array1<Vector3> points;
    for (Vector2 c : {Vector2{x0, y0}, Vector2{x1, y0}, Vector2{x0, y1}, Vector2{x1, y1}})
        points.push_back({c[0], c[1], f(c[0], c[1])});
    while (int(points.size()) < count) {
        const double x = ux(rng), y = uy(rng);
        points.push_back({x, y, f(x, y)});
    }
    return points;
}

// Largest error over a grid reaching the borders, relative to the field's size.
double largest_error(const Spline2& s, const Field& f) {
    const Rect& r = s.definitionDomain();
    double worst = 0.0, size = 1.0;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j) {
            const double x = std::min(r.brx, r.tlx + r.width() * i / 20);
            const double y = std::min(r.bry, r.tly + r.height() * j / 20);
            bool ok = false;
            const double v = s.eval({x, y}, &ok);
            if (!ok) return INFINITY;
            worst = std::max(worst, std::fabs(v - f(x, y)));
            size = std::max(size, std::fabs(f(x, y)));
        }
    return worst / size;
}

// Polynomials of degree d in x and in y lie in the spline space of degree d.
Field polynomial_of_degree(int d) {
    return [d](double x, double y) {
        double v = 1.5 - 0.25 * x + 0.75 * y;
        for (int k = 2; k <= d; ++k) v += (0.3 / k) * std::pow(x, k) * std::pow(y, k - 1) - 0.02 * std::pow(y, k);
        return v;
    };
}

TEST(Spline2Fit, ReproducesPolynomialsOfTheSplineSpace) {
    for (int d = 1; d <= 5; ++d) {
        const Field f = polynomial_of_degree(d);
        Spline2 s(d, Rect(), 4, 3);
        ASSERT_TRUE(s.fit(scatter(f, 600, -1.0, 0.5, 2.0, 2.5))) << d;
        EXPECT_EQ(s.definitionDomain().tlx, -1.0);
        EXPECT_EQ(s.definitionDomain().bry, 2.5);
        EXPECT_LT(largest_error(s, f), 1e-10) << "degree " << d;
    }
}

TEST(Spline2Fit, SkipsNonFiniteSamples) {
    const Field f = polynomial_of_degree(3);
    Array1<Vector3> points = scatter(f, 400, 0, 0, 4, 4);
    points.insert(points.begin(), Vector3{NAN, 1, 2});           // would poison the bounds
    points.push_back({1, 1, NAN});                                // would poison the system
    points.push_back({100, INFINITY, 1});
    Spline2 s(3, Rect(), 3, 3);
    test::LogCapture capture;
    ASSERT_TRUE(s.fit(points));
    EXPECT_EQ(s.definitionDomain().brx, 4.0);
    EXPECT_LT(largest_error(s, f), 1e-10);
    EXPECT_TRUE(capture.contains(plog::info, "400 number of points for spline fit."));
}

TEST(Spline2Fit, FailuresLeaveTheSplineUnchanged) {
    const Field f = polynomial_of_degree(3);
    Spline2 before(3, Rect(10, 10, 20, 20), 2, 2);
    before.coefficients()[1][1] = 4.0;
    const int n = 5 * 5;

    struct Case {
        const char* name;
        Array1<Vector3> points;
    };
    Array1<Vector3> onOneLine;
    for (int k = 0; k < 100; ++k) onOneLine.push_back({2.0, 0.04 * k, 1.0});
    // Every patch but the top-right one covered. The coefficient of its far
    // corner acts only there: with no sample it is free, and with one sample
    // near the opposite corner (basis value 3e-14) it is set from the noise.
    Array1<Vector3> uncovered;
    for (const Vector3& p : scatter(f, 2000, 0, 0, 4, 4))
        if (p[0] < 2 || p[1] < 2) uncovered.push_back(p);
    Array1<Vector3> sparse = uncovered;
    sparse.push_back({2.02, 2.02, f(2.02, 2.02) + 1e-3});

    const Case cases[] = {
        {"one point fewer than coefficients", scatter(f, n - 1, 0, 0, 4, 4)},
        {"enough points only counting NaN", [&] {
             Array1<Vector3> p = scatter(f, n - 1, 0, 0, 4, 4);
             p.push_back({NAN, NAN, NAN});
             return p;
         }()},
        {"all samples share one x", onOneLine},
        {"a patch covered by one corner sample", sparse},
        {"a patch without samples", uncovered},
        // Finite samples whose normal equations overflow.
        {"values near the largest double", scatter([](double, double) { return 1e308; }, 400, 0, 0, 4, 4)},
    };
    for (const Case& c : cases) {
        Spline2 s = before;
        EXPECT_FALSE(s.fit(c.points)) << c.name;
        EXPECT_TRUE(s == before) << c.name;
    }
    Spline2 exact = before;
    EXPECT_TRUE(exact.fit(scatter(f, n, 0, 0, 4, 4)));
}

TEST(Spline2Fit, ReplacesAForeignCoefficientArray) {
    // An owner may have put an array of another shape in place; the fit
    // gives the spline its own shape instead of writing past that array.
    const Field f = polynomial_of_degree(2);
    for (const Array2<double>& foreign : {Array2<double>(2, 2), Array2<double>(), Array2<double>(9, 1)}) {
        Spline2 s(2, Rect(), 3, 4);
        s.coefficients() = foreign;
        ASSERT_TRUE(s.fit(scatter(f, 300, 0, 0, 3, 4)));
        EXPECT_EQ(s.coefficients().rows(), 5);
        EXPECT_EQ(s.coefficients().columns(), 6);
        EXPECT_LT(largest_error(s, f), 1e-10);
    }
}

TEST(Spline2Fit, NullSplinesAreRefused) {
    const Array1<Vector3> points = scatter(polynomial_of_degree(1), 200, 0, 0, 1, 1);
    Spline2 noCounts(3);
    EXPECT_FALSE(noCounts.fit(points));
    Spline2 zeroCounts(3, Rect(0, 0, 1, 1), 0, 0);
    EXPECT_FALSE(zeroCounts.fit(points));
    EXPECT_TRUE(zeroCounts.coefficients().isEmpty());
    Spline2 tooHigh(6, Rect(0, 0, 1, 1), 2, 2);
    EXPECT_FALSE(tooHigh.fit(points));
    Spline2 other(3, Rect(0, 0, 1, 1), 2, 2);
    EXPECT_FALSE(other.approximate(zeroCounts));
    EXPECT_FALSE(zeroCounts.approximate(other));
}

TEST(Spline2Fit, ConstraintFitPassesThroughInvariants) {
    // Noisy samples of a smooth field, so a plain fit misses the invariants.
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.05);
    Array1<Vector3> points = scatter([](double x, double y) { return std::sin(x) * std::cos(y); }, 800, 0, 0, 5, 5);
    for (Vector3& p : points) p[2] += noise(rng);
    const Array1<Vector3> invariants = {{1.0, 1.0, 2.0}, {4.5, 0.5, -1.0}, {2.5, 5.0, 0.0}};

    Spline2 plain(3, Rect(), 4, 4), noInvariants(3, Rect(), 4, 4), constrained(3, Rect(), 4, 4);
    ASSERT_TRUE(plain.fit(points));
    ASSERT_TRUE(noInvariants.constraintFit(points, {}));
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_NEAR(noInvariants.coefficients()[r][c], plain.coefficients()[r][c], 1e-12);

    ASSERT_TRUE(constrained.constraintFit(points, invariants));
    for (const Vector3& v : invariants) {
        EXPECT_NEAR(constrained.eval({v[0], v[1]}), v[2], 1e-10);
        EXPECT_GT(std::fabs(plain.eval({v[0], v[1]}) - v[2]), 0.1);
    }

    // Both warnings name the operation that was called.
    const auto only_warning = [](test::LogCapture& capture, const std::string& message) {
        const std::vector<test::CapturedRecord> records = capture.records();
        ASSERT_EQ(records.size(), 1u) << message;
        EXPECT_EQ(records[0].severity, plog::warning);
        EXPECT_EQ(records[0].message, message);
        EXPECT_NE(records[0].function.find("Spline2::constraintFit("), std::string::npos) << records[0].function;
    };
    test::LogCapture capture;
    Spline2 s = constrained;
    EXPECT_FALSE(s.constraintFit(points, {{6.0, 1.0, 0.0}}));
    only_warning(capture, "Invariant point not in the domain.");
    EXPECT_TRUE(s == constrained);
    // Two different values at one position cannot both hold.
    EXPECT_FALSE(s.constraintFit(points, {{1.0, 1.0, 0.0}, {1.0, 1.0, 1.0}}));
    only_warning(capture, "AtA inversion failed.");
}

TEST(Spline2Fit, ConstraintFitRefusesMoreInvariantsThanItCanHold) {
    // 100 x 100 patches of degree 3 have 103^2 coefficients; with 26000
    // invariants the solved columns alone would take 2 GiB.
    Spline2 s(3, Rect(), 100, 100);
    const Array1<Vector3> points = scatter(polynomial_of_degree(1), 103 * 103, 0, 0, 1, 1);
    const Array1<Vector3> invariants(26000, Vector3{0.5, 0.5, 1.0});
    test::LogCapture capture;
    EXPECT_FALSE(s.constraintFit(points, invariants));
    EXPECT_TRUE(capture.contains(plog::error, "Too many invariant points"));
}

TEST(Spline2Approximate, ReproducesTheSplineSpaceUpToTheBorder) {
    struct Case {
        int degree, fromNx, fromNy, toNx, toNy;
    } cases[] = {{3, 5, 5, 3, 4}, {3, 2, 3, 7, 6}, {2, 4, 4, 3, 5}, {4, 3, 2, 5, 5}, {5, 2, 2, 3, 1}, {1, 3, 3, 2, 5},
                 // Fine grids: samples spread evenly at one per coefficient
                 // drift off their basis functions and the system degrades
                 // exponentially with the count.
                 {3, 4, 4, 60, 50}, {4, 3, 2, 40, 3}, {5, 2, 2, 1, 40}, {2, 3, 3, 80, 2}};
    for (const Case& c : cases) {
        // Linear for every degree; the full polynomial where the target can hold it.
        for (const Field& f : {polynomial_of_degree(1), polynomial_of_degree(c.degree)}) {
            Spline2 other(c.degree, Rect(), c.fromNx, c.fromNy);
            ASSERT_TRUE(other.fit(scatter(f, 600, -2, 1, 3, 4)));
            Spline2 s(3, Rect(), c.toNx, c.toNy);
            ASSERT_TRUE(s.approximate(other)) << "degree " << c.degree << " to " << c.toNx << "x" << c.toNy;
            EXPECT_EQ(s.degree(), c.degree);
            EXPECT_EQ(s.nx(), c.toNx);
            EXPECT_TRUE(s.definitionDomain().tlx == -2 && s.definitionDomain().bry == 4);
            EXPECT_LT(largest_error(s, f), 1e-9) << "degree " << c.degree << " to " << c.toNx << "x" << c.toNy;
        }
    }
}

TEST(Spline2Approximate, RefinedGridHoldsTheSplineExactly) {
    // Splitting every patch keeps the old basis inside the new space, so any
    // spline, not only a polynomial, comes through unchanged.
    // On the second domain, tlx + nx * patchWidth lies beyond brx by rounding:
    // samples stepped out by patches would leave the domain.
    for (const Rect& domain : {Rect(-3, 2, 7, 9), Rect(0.3, -1.9, 0.9, 1.3)})
        for (int d = 0; d <= 5; ++d) {
            Spline2 other(d, domain, 3, 2);
            for (int r = 0; r < other.coefficients().rows(); ++r)
                for (int c = 0; c < other.coefficients().columns(); ++c)
                    other.coefficients()[r][c] = std::sin(1.7 * r + 0.4 * c * c);
            Spline2 s(d, Rect(), 9, 8);
            ASSERT_TRUE(s.approximate(other)) << d;
            const Field f = [&other](double x, double y) { return other.eval({x, y}); };
            EXPECT_LT(largest_error(s, f), 1e-12) << "degree " << d << " on " << domain.tlx;
        }
}

TEST(Spline2Approximate, SameCountsCopyAndDegreeZeroWorks) {
    Spline2 other(2, Rect(0, 0, 3, 3), 3, 3);
    other.coefficients()[2][1] = 7;
    Spline2 s(4, Rect(5, 5, 6, 6), 3, 3);
    ASSERT_TRUE(s.approximate(other));
    EXPECT_TRUE(s == other);

    Spline2 steps(0, Rect(0, 0, 4, 4), 4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) steps.coefficients()[r][c] = r;
    // A target without a degree of its own takes the source's.
    Spline2 coarse(-1, Rect(), 2, 2);
    ASSERT_TRUE(coarse.approximate(steps));
    ASSERT_EQ(coarse.coefficients().rows(), 2);
    // Each coarse patch averages the two steps it covers.
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(coarse.coefficients()[0][c], 0.5, 1e-15);
        EXPECT_NEAR(coarse.coefficients()[1][c], 2.5, 1e-15);
    }
}

TEST(Spline2, Equality) {
    const Spline2 a(3, Rect(0, 0, 2, 2), 2, 2);
    Spline2 b = a;
    EXPECT_TRUE(a == b);
    b.setDefinitionDomain(Rect(0, 0, 2, 3));
    EXPECT_TRUE(a != b);
    b = a;
    b.coefficients()[0][0] = NAN;
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(b != b);
    // Two invalid domains agree.
    EXPECT_TRUE(Spline2(3) == Spline2(3, Rect(), -1, -1));
}

}  // namespace
}  // namespace kelpa
