// The strain computation: how its time grows with the window and the workers.
//
// Without --raw: on a generated 2000x2000 3-D AOI (300x300 with --tiny),
// Lagrange strain with the principal strains (what compute_strain does by
// default), one forced worker and the library's own thread choice timed in
// turn. Rows for window 31 against window 15 on one worker (the smoothing is
// O(w) per point, so the ratio stays far below (31/15)^2 = 4.3) and for all
// workers against the ideal, one worker's time over the worker count (the
// ratio is one over the parallel efficiency, also printed). Then a set of 400
// AOIs of 5x5 points (40 with --tiny) with the library's thread choice
// against one forced worker: work too small to share must cost no more than
// on one worker. The load average is printed before and after.
//
// bench_strain --raw FILE WINDOW [--tiny]: loads the data set FILE, computes
// Lagrange strain (exx, eyy, exy, reused on repeats) with one worker and with
// all, prints `one SECONDS` and `all SECONDS`, and writes the "exx" values of
// every AOI (float32) to FILE.exx. bench_strain.py runs this against a numpy
// and scipy implementation and against the same call from Python.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/StrainComputation.h"
#include "data/TeskDataSet.h"
#include "math/CPUInfo.h"
#include "timing.h"

namespace {

using T = kelpa::TeskDataVariableType;

// A wavy surface under a smooth deformation, with a few blanked points.
kelpa::TeskData* makeAoi(int size) {
    auto* aoi = new kelpa::TeskData(size, size, 0, "bench");
    const char* names[7] = {"X", "Y", "Z", "U", "V", "W", "sigma"};
    const T types[7] = {T::GlobalCoordinate,   T::GlobalCoordinate,   T::GlobalCoordinate, T::GlobalDisplacement,
                        T::GlobalDisplacement, T::GlobalDisplacement, T::Correlation};
    float* v[7];
    for (int k = 0; k < 7; ++k) v[k] = aoi->allocateVariable(types[k], names[k], names[k]);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const size_t i = size_t(r) * size + c;
            const double x = 0.1 * c, y = 0.1 * r;
            v[0][i] = float(x);
            v[1][i] = float(y);
            v[2][i] = float(2.0 * std::sin(0.01 * x) * std::cos(0.013 * y));
            v[3][i] = float(0.01 * x + 0.002 * y + 0.05 * std::sin(0.3 * x + 0.2 * y));
            v[4][i] = float(-0.003 * x + 0.004 * y + 0.05 * std::cos(0.25 * x - 0.1 * y));
            v[5][i] = float(0.001 * x * std::sin(0.02 * y));
            v[6][i] = (i % 997) == 0 ? -1.0f : 0.01f;
        }
    return aoi;
}

// `count` AOIs of size x size points.
kelpa::TeskDataSet makeSet(int size, int count = 1) {
    kelpa::TeskDataSet set;
    for (int k = 0; k < count; ++k) set.addData(makeAoi(size));
    return set;
}

kelpa::StrainComputationSettings settingsFor(int window, bool principal) {
    kelpa::StrainComputationSettings settings;
    settings.windowSize = window;
    settings.reuseVariables = true;
    settings.addSizeToDescription = true;
    settings.computePrincipalStrain = principal;
    return settings;
}

// A computation with `workers` forced (0: the library's own choice), ready to
// time; the first, untimed run makes the variables the timed ones reuse.
std::function<void()> strainRun(kelpa::TeskDataSet& set, int window, int workers, bool principal = true) {
    auto run = [&set, settings = settingsFor(window, principal), workers] {
        kelpa::CPUInfo::forceThreads(workers);
        const bool ok = kelpa::computeStrain(&set, settings);
        kelpa::CPUInfo::forceThreads(-1);
        if (!ok) {
            std::fprintf(stderr, "strain computation failed\n");
            std::exit(1);
        }
    };
    run();
    return run;
}

int runRaw(const char* file, int window, bool tiny) {
    kelpa::TeskDataSet set;
    if (!set.load(file)) {
        std::fprintf(stderr, "cannot load %s\n", file);
        return 1;
    }
    const int repeats = tiny ? 1 : 5;
    const std::vector<double> seconds =
        bench::interleavedMedians({strainRun(set, window, 1, false), strainRun(set, window, 0, false)}, repeats);
    std::printf("one %.9f\nall %.9f\n", seconds[0], seconds[1]);
    std::ofstream out(std::string(file) + ".exx", std::ios::binary);
    for (int k = 0; k < int(set.numData()); ++k) {
        const kelpa::TeskData& aoi = *set.data(k);
        out.write(reinterpret_cast<const char*>(aoi.data(size_t(aoi.findVariable("exx")))),
                  std::streamsize(aoi.matrixSize() * sizeof(float)));
    }
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tiny = bench::isTiny(argc, argv);
    if (argc >= 4 && std::string(argv[1]) == "--raw") return runRaw(argv[2], std::atoi(argv[3]), tiny);

    const int size = tiny ? 300 : 2000;
    const int repeats = tiny ? 1 : 5;
    const int workers = std::max(kelpa::CPUInfo::numCPU(), 1);
    kelpa::TeskDataSet set = makeSet(size);
    const int aois = tiny ? 40 : 400;
    kelpa::TeskDataSet small = makeSet(5, aois);
    bench::printLoad("before");
    const std::vector<double> t = bench::interleavedMedians(
        {strainRun(set, 15, 1), strainRun(set, 15, 0), strainRun(set, 31, 1), strainRun(set, 31, 0)}, repeats);
    const std::vector<double> smallTimes =
        bench::interleavedMedians({strainRun(small, 15, 0), strainRun(small, 15, 1)}, tiny ? 1 : 15);
    bench::printLoad("after");

    const std::string side = std::to_string(size);
    bench::printRow(("strain_" + side + "_w31_vs_w15").c_str(), t[2], t[0], "ours with window 15, one worker");
    const std::string ideal = "one worker's time over the " + std::to_string(workers) + " workers";
    for (int k : {0, 2}) {
        const std::string window = k == 0 ? "15" : "31";
        bench::printRow(("strain_" + side + "_w" + window + "_all_vs_ideal").c_str(), t[k + 1], t[k] / workers,
                        ideal.c_str());
        std::printf("    parallel efficiency %.2f\n", t[k] / (workers * t[k + 1]));
    }
    bench::printRow(("strain_" + std::to_string(aois) + "aois_5x5_all_vs_1worker").c_str(), smallTimes[0],
                    smallTimes[1], "the same computation with one worker forced");
    return 0;
}
