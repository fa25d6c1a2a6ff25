// Times Spline2::fit (degree 3) on 10x10, 20x20 and 50x50 patches and the
// inversion of a spline transform. bench_spline_fit.py runs this with --raw,
// times scipy on the same samples and prints the comparison rows.

#include <cmath>
#include <cstdio>
#include <vector>

#include "math/SplineTransform.h"
#include "timing.h"

namespace {

constexpr double kExtent = 1000.0;

// The sample layout shared with the Python side: a (4n) x (4n) grid over the
// whole domain, 16 samples per patch.
kelpa::Array1<kelpa::Vector3> samples(int patches) {
    const int m = 4 * patches;
    kelpa::Array1<kelpa::Vector3> points;
    points.reserve(size_t(m) * size_t(m));
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            const double x = kExtent * i / (m - 1), y = kExtent * j / (m - 1);
            points.push_back({x, y, std::sin(x / 150) * std::cos(y / 170) + 1e-3 * x});
        }
    return points;
}

kelpa::SplineTransform distortion() {
    const kelpa::Rect domain(0, 0, kExtent, kExtent);
    kelpa::Array1<kelpa::Vector3> us, vs;
    for (int i = 0; i <= 80; ++i)
        for (int j = 0; j <= 80; ++j) {
            const double x = kExtent * i / 80, y = kExtent * j / 80;
            us.push_back({x, y, x + 2e-5 * x * x - 1e-5 * x * y});
            vs.push_back({x, y, y + 8 * std::sin(x / 300)});
        }
    kelpa::Spline2 u(3, domain, 10, 10), v(3, domain, 10, 10);
    u.fit(us);
    v.fit(vs);
    return kelpa::SplineTransform(u, v);
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::hasFlag(argc, argv, "--raw")) {
        std::printf("spline fit and inversion: compared with scipy by bench/bench_spline_fit.py\n");
        return 0;
    }
    const bool tiny = bench::isTiny(argc, argv);
    const int repeats = tiny ? 1 : 5;
    const std::vector<int> sizes = tiny ? std::vector<int>{4} : std::vector<int>{10, 20, 50};
    for (int patches : sizes) {
        const kelpa::Array1<kelpa::Vector3> points = samples(patches);
        kelpa::Spline2 spline(3, kelpa::Rect(), patches, patches);
        bool ok = true;
        const double seconds = bench::medianSeconds([&] { ok = spline.fit(points) && ok; }, repeats);
        if (!ok) return 1;
        std::printf("fit %d %.9f\n", patches, seconds);
    }
    const kelpa::SplineTransform transform = distortion();
    const int targets = tiny ? 100 : 20000;
    int converged = 0;
    const double seconds = bench::medianSeconds(
        [&] {
            converged = 0;
            for (int k = 0; k < targets; ++k) {
                const kelpa::Vector2 p{50 + 900.0 * ((k * 37) % targets) / targets, 50 + 900.0 * k / targets};
                bool ok = false;
                transform.invert(transform.eval(p), &ok);
                converged += ok;
            }
        },
        repeats);
    if (converged != targets) return 1;
    std::printf("invert %d %.9f\n", targets, seconds);
    return 0;
}
