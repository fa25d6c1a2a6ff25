// Export throughput: comma-separated text and MATLAB level-4 files of one AOI
// with 20 variables, written into memory (/dev/shm when there is one) so that
// the disk does not decide the figures. bench_exports.py runs this with --raw
// and times numpy.savetxt and scipy.io.savemat (format 4) on the same values.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/TeskDataSet.h"
#include "data_sets.h"
#include "timing.h"

using namespace kelpa;

int main(int argc, char** argv) {
    if (!bench::hasFlag(argc, argv, "--raw")) {
        std::printf("text and MATLAB exports: compared with numpy and scipy by bench/bench_exports.py\n");
        return 0;
    }
    const bool tiny = bench::isTiny(argc, argv);
    const int side = tiny ? 20 : 1000, variables = 20;

    // Variable k holds (p mod 9973) * 0.001 * (k + 1) at point p, in single precision.
    TeskDataSet set;
    set.addData(bench::filledAoi(side, variables, TeskDataVariableType::Unknown, "bench",
                                 [](int p, int k) { return float(p % 9973) * 0.001f * float(k + 1); }));

    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/bench_exports.XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const std::string dir = pattern;
    const int repeats = tiny ? 1 : 5;
    int progress = 0;
    const double text = bench::medianSeconds(
        [&] {
            if (!set.exportAs(dir + "/set.csv", TeskDataSet::Format::CommaSeparated, progress,
                              CsDataSystemType::World3D, nullptr, false, false, false))
                std::abort();
        },
        repeats);
    const double mat = bench::medianSeconds(
        [&] {
            if (!set.exportMatV4(dir + "/set.mat", false, false, CsDataSystemType::World3D)) std::abort();
        },
        repeats);
    std::filesystem::remove_all(dir);
    std::printf("text %d %d %.9f\n", side, variables, text);
    std::printf("mat %d %d %.9f\n", side, variables, mat);
    return 0;
}
