// The strain computation: how its time grows with the window and the workers.
//
// Without --raw: on a generated 2000x2000 3-D AOI (300x300 with --tiny),
// rows for window 31 against window 15 on one worker (the smoothing is O(w) per
// point, so the ratio stays far below (31/15)^2 = 4.3) and for all workers
// against the ideal, one worker's time over the worker count (the ratio is
// one over the parallel efficiency). Then a set of 400 AOIs of 5x5 points
// (40 with --tiny) with all workers against the same with the process pinned
// to one core: work too small to share must not get slower on a machine with
// more cores.
//
// bench_strain --raw FILE WINDOW [--tiny]: loads the data set FILE, computes
// Lagrange strain (exx, eyy, exy, reused on repeats) with one worker and with
// all, prints `one SECONDS` and `all SECONDS`, and writes the "exx" values of
// every AOI (float32) to FILE.exx. bench_strain.py runs this against a numpy
// and scipy implementation and against the same call from Python.

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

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

// Seconds of `run` with the process pinned to the core it is on; the
// workers it starts inherit the pinning, while CPUInfo still counts every
// core, as under `taskset`.
template <class F>
double pinnedToOneCore(F&& run) {
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    const double seconds = run();
    sched_setaffinity(0, sizeof all, &all);
    return seconds;
}

kelpa::StrainComputationSettings settingsFor(int window) {
    kelpa::StrainComputationSettings settings;
    settings.windowSize = window;
    settings.reuseVariables = true;
    settings.addSizeToDescription = true;
    return settings;
}

// Median seconds of one computation with `workers` (0: all the machine has);
// the first run makes the variables, the timed ones reuse them.
double timeStrain(kelpa::TeskDataSet& set, int window, int workers, int repeats) {
    kelpa::CPUInfo::forceThreads(workers);
    const kelpa::StrainComputationSettings settings = settingsFor(window);
    bool ok = kelpa::computeStrain(&set, settings);
    const double seconds = bench::medianSeconds([&] { ok = ok && kelpa::computeStrain(&set, settings); }, repeats);
    kelpa::CPUInfo::forceThreads(-1);
    if (!ok) {
        std::fprintf(stderr, "strain computation failed\n");
        std::exit(1);
    }
    return seconds;
}

int runRaw(const char* file, int window, bool tiny) {
    kelpa::TeskDataSet set;
    if (!set.load(file)) {
        std::fprintf(stderr, "cannot load %s\n", file);
        return 1;
    }
    const int repeats = tiny ? 1 : 5;
    std::printf("one %.9f\n", timeStrain(set, window, 1, repeats));
    std::printf("all %.9f\n", timeStrain(set, window, 0, repeats));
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
    kelpa::TeskDataSet set = makeSet(size);
    const double one15 = timeStrain(set, 15, 1, repeats);
    const double one31 = timeStrain(set, 31, 1, repeats);
    const int workers = std::max(kelpa::CPUInfo::numCPU(), 1);
    const double all15 = timeStrain(set, 15, 0, repeats);
    const double all31 = timeStrain(set, 31, 0, repeats);
    const std::string side = std::to_string(size);
    bench::printRow(("strain_" + side + "_w31_vs_w15").c_str(), one31, one15, "ours with window 15, one worker");
    const std::string ideal = "one worker's time over the " + std::to_string(workers) + " workers";
    bench::printRow(("strain_" + side + "_w15_all_vs_ideal").c_str(), all15, one15 / workers, ideal.c_str());
    bench::printRow(("strain_" + side + "_w31_all_vs_ideal").c_str(), all31, one31 / workers, ideal.c_str());

    const int aois = tiny ? 40 : 400;
    kelpa::TeskDataSet small = makeSet(5, aois);
    const double smallAll = timeStrain(small, 15, 0, repeats);
    const double smallPinned = pinnedToOneCore([&] { return timeStrain(small, 15, 0, repeats); });
    bench::printRow(("strain_" + std::to_string(aois) + "aois_5x5_all_vs_1core").c_str(), smallAll, smallPinned,
                    "the same computation with the process pinned to one core");
    return 0;
}
