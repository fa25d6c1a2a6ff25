// Single-variable smoothing and curvature on one grid AOI of 2000 x 2000
// points (60 x 60 with --tiny, `--side N` for N x N), with one forced worker
// and with all cores, timed in turn. Without --raw it prints, per window,
// `name  all  one  ratio` (ratio = all / one), the parallel efficiency
// one / (all x cores) and the load average before and after. With --raw it
// prints `analysis window workers seconds` lines for
// bench_window_analyses.py, which compares the one-worker times with numpy.
// The data are those of window_data() in bench_window_analyses.py.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/Curvature.h"
#include "analysis/VariableSmoothing.h"
#include "data/TeskData.h"
#include "math/CPUInfo.h"
#include "timing.h"

namespace {

// A bumpy surface on a 0.1 mm grid, "T" a noisy field on it, every 101st
// point along a diagonal pattern blanked.
std::unique_ptr<kelpa::TeskData> windowData(int side) {
    using T = kelpa::TeskDataVariableType;
    auto aoi = std::make_unique<kelpa::TeskData>(side, side, 0, "bench");
    float* x = aoi->allocateVariable(T::GlobalCoordinate, "X", "X");
    float* y = aoi->allocateVariable(T::GlobalCoordinate, "Y", "Y");
    float* z = aoi->allocateVariable(T::GlobalCoordinate, "Z", "Z");
    float* u = aoi->allocateVariable(T::GlobalDisplacement, "U", "U");
    float* v = aoi->allocateVariable(T::GlobalDisplacement, "V", "V");
    float* w = aoi->allocateVariable(T::GlobalDisplacement, "W", "W");
    float* t = aoi->allocateVariable(T::Strain, "T", "T");
    float* sigma = aoi->allocateVariable(T::Correlation, "sigma", "sigma");
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const size_t p = size_t(r) * side + c;
            x[p] = 0.1f * float(c);
            y[p] = 0.1f * float(r);
            z[p] = float(2.0 * std::sin(0.01 * c) * std::cos(0.013 * r));
            u[p] = 0.01f;
            v[p] = -0.02f;
            w[p] = float(1e-3 * std::sin(0.05 * (r + c)));
            t[p] = float(std::sin(0.02 * c) + 0.1 * std::sin(12.9898 * r + 78.233 * c));
            sigma[p] = (7 * r + 13 * c) % 101 == 0 ? -1.0f : 0.0f;
        }
    return aoi;
}

void smooth(kelpa::TeskData& aoi, int window) { kelpa::smoothVariable(aoi, "T", window, true, nullptr); }

void curvature(kelpa::TeskData& aoi, int window) { kelpa::computeCurvature(aoi, window, true, true, true, nullptr); }

}  // namespace

int main(int argc, char** argv) {
    const bool tiny = bench::isTiny(argc, argv), raw = bench::hasFlag(argc, argv, "--raw");
    int side = tiny ? 60 : 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--side") == 0) side = std::atoi(argv[i + 1]);
    const int repeats = tiny ? 1 : 3;
    const int cores = std::max(1u, std::thread::hardware_concurrency());
    auto aoi = windowData(side);
    if (!raw) bench::printLoad("before");
    for (int window : {15, 31}) {
        const int used = tiny ? window / 3 | 1 : window;
        struct Analysis {
            const char* name;
            void (*run)(kelpa::TeskData&, int);
        };
        for (const Analysis& a : {Analysis{"smooth", smooth}, Analysis{"curvature", curvature}}) {
            // One forced worker and every core, in turn, after a run that
            // makes the variables the timed ones reuse.
            a.run(*aoi, used);
            auto with = [&](int workers) -> std::function<void()> {
                return [&, workers] {
                    kelpa::CPUInfo::forceThreads(workers);
                    a.run(*aoi, used);
                    kelpa::CPUInfo::forceThreads(-1);
                };
            };
            const std::vector<double> seconds = bench::interleavedMedians({with(1), with(cores)}, repeats);
            const double one = seconds[0], all = seconds[1];
            if (raw) {
                std::printf("%s %d 1 %.6f\n%s %d %d %.6f\n", a.name, window, one, a.name, window, cores, all);
                continue;
            }
            char name[64];
            std::snprintf(name, sizeof name, "%s_%dx%d_w%d_%dcores", a.name, side, side, used, cores);
            bench::printRow(name, all, one);
            std::printf("%-32s %12.2f\n", "  parallel efficiency", one / (all * cores));
        }
    }
    if (!raw) bench::printLoad("after");
    return 0;
}
