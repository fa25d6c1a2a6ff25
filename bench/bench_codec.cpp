// Data file codec throughput: encoding and decoding a large data set against
// a plain memory copy of the same bytes into a new buffer (the least work of
// any codec that hands out a fresh copy), and encoding into a reused, already
// touched buffer against the copy into one (the bare copy speed). Decoding
// always makes new variables, so it has no row of the second kind.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "data/TeskDataSet.h"
#include "data_sets.h"
#include "timing.h"

using namespace kelpa;

namespace {

// Keeps a result alive so the measured work is not optimised away.
template <class T>
void keep(const T& value) {
    static volatile T sink;
    sink = value;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tiny = bench::isTiny(argc, argv);
    const int side = tiny ? 20 : 1000;
    const int aois = 4, variables = 20;

    TeskDataSet set;
    for (int a = 0; a < aois; ++a)
        set.addData(bench::filledAoi(side, variables, TeskDataVariableType::Strain, "AOI " + std::to_string(a),
                                     [](int p, int v) { return float(p % 977) * 0.5f + float(v); }));

    size_t size = 0;
    const std::unique_ptr<char[]> image(set.encode(size, false));
    const auto copyOfImage = [&] {
        std::unique_ptr<char[]> copy(new char[size]);
        std::memcpy(copy.get(), image.get(), size);
        keep(copy[size / 2]);
    };
    const int repeats = tiny ? 3 : 7;
    const double memcpySeconds = bench::medianSeconds(copyOfImage, repeats);
    const std::unique_ptr<char[]> reused(new char[size]);
    std::memset(reused.get(), 0, size);
    const double warmMemcpySeconds = bench::medianSeconds(
        [&] {
            std::memcpy(reused.get(), image.get(), size);
            keep(reused[size / 2]);
        },
        repeats);
    const double warmEncodeSeconds = bench::medianSeconds(
        [&] {
            if (!set.encode(reused.get(), size, false)) std::abort();
            keep(reused[size / 2]);
        },
        repeats);

    const double encodeSeconds = bench::medianSeconds(
        [&] {
            size_t n = 0;
            std::unique_ptr<char[]> bytes(set.encode(n, false));
            keep(bytes[n / 2]);
        },
        repeats);
    const double decodeSeconds = bench::medianSeconds(
        [&] {
            TeskDataSet decoded;
            if (!decoded.decode(image.get(), size, false)) std::abort();
            keep(decoded.data(0)->data(0)[0]);
        },
        repeats);

    std::printf("# %d AOIs of %d x %d points, %d variables each: %.1f MB\n", aois, side, side, variables,
                double(size) / 1e6);
    bench::printRow("encode vs memcpy", encodeSeconds, memcpySeconds);
    bench::printRow("decode vs memcpy", decodeSeconds, memcpySeconds);
    bench::printRow("encode vs memcpy, reused buffer", warmEncodeSeconds, warmMemcpySeconds);
    return 0;
}
