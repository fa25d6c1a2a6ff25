// The KD tree's build and nearest-point queries, and global point searches on
// an AOI, for bench_kdtree.py, which times scipy's cKDTree on the same data.
//
// bench_kdtree --raw FILE N M [--tiny]: FILE holds N float32 points (x, y)
// followed by M float32 queries; prints `build N seconds` and `query M
// seconds` and writes the M squared nearest distances (float32) to FILE.dist.
// bench_kdtree.py runs this, times scipy on the same points and compares.
//
// bench_kdtree --raw --global FILE SIZE M [--tiny]: FILE holds M float64 world
// positions (X, Y) inside a SIZE x SIZE AOI (see worldAoi); prints `global M
// seconds` for the M reference-state tree searches, once the tree exists, and
// writes the point index each search returns (int32) to FILE.index.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/KDTree.h"
#include "data/TeskData.h"
#include "timing.h"

namespace {

using Points = std::vector<std::vector<float>>;

Points readPoints(std::ifstream& in, size_t count) {
    std::vector<float> flat(2 * count);
    in.read(reinterpret_cast<char*>(flat.data()), std::streamsize(flat.size() * sizeof(float)));
    Points points(count);
    for (size_t i = 0; i < count; ++i) points[i] = {flat[2 * i], flat[2 * i + 1]};
    return points;
}

int runRaw(const char* file, size_t n, size_t m, bool tiny) {
    std::ifstream in(file, std::ios::binary);
    const Points points = readPoints(in, n);
    const Points queries = readPoints(in, m);
    if (!in) {
        std::fprintf(stderr, "cannot read %zu + %zu points from %s\n", n, m, file);
        return 1;
    }
    const int repeats = tiny ? 1 : 5;
    std::unique_ptr<kelpa::KDTree> tree;
    const double build = bench::medianSeconds(
        [&] { tree = std::make_unique<kelpa::KDTree>(std::make_unique<kelpa::KDPointStorage<float>>(points, 2)); },
        repeats);
    // Timed: what a caller gets, the nearest point's number. The distances for
    // the comparison with scipy come afterwards.
    std::vector<size_t> nearest(m);
    const double query = bench::medianSeconds(
        [&] {
            for (size_t i = 0; i < m; ++i) tree->findNearest(queries[i], nearest[i]);
        },
        repeats);
    std::vector<float> distances(m);
    for (size_t i = 0; i < m; ++i) {
        const float dx = points[nearest[i]][0] - queries[i][0], dy = points[nearest[i]][1] - queries[i][1];
        distances[i] = dx * dx + dy * dy;
    }
    std::ofstream out(std::string(file) + ".dist", std::ios::binary);
    out.write(reinterpret_cast<const char*>(distances.data()), std::streamsize(m * sizeof(float)));
    std::printf("build %zu %.9f\nquery %zu %.9f\n", n, build, m, query);
    return out ? 0 : 1;
}

// A size x size AOI on a slightly turned world grid with a small displacement.
kelpa::TeskData worldAoi(int size) {
    using T = kelpa::TeskDataVariableType;
    kelpa::TeskData aoi(size, size, 0, "bench");
    float* X = aoi.allocateVariable(T::GlobalCoordinate, "X", "X");
    float* Y = aoi.allocateVariable(T::GlobalCoordinate, "Y", "Y");
    float* U = aoi.allocateVariable(T::GlobalDisplacement, "U", "U");
    float* V = aoi.allocateVariable(T::GlobalDisplacement, "V", "V");
    aoi.allocateVariable(T::Correlation, "sigma", "sigma");  // all 0: valid
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const int p = r * size + c;
            X[p] = float(0.5 * c - 0.05 * r), Y[p] = float(0.05 * c + 0.5 * r);
            U[p] = 0.01f * X[p], V[p] = -0.02f * Y[p];
        }
    return aoi;
}

int runGlobal(const char* file, int size, size_t m, bool tiny) {
    std::vector<kelpa::Vector2> positions(m);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(positions.data()), std::streamsize(m * sizeof(kelpa::Vector2)));
    if (!in) {
        std::fprintf(stderr, "cannot read %zu positions from %s\n", m, file);
        return 1;
    }
    const kelpa::TeskData aoi = worldAoi(size);
    aoi.extractGlobalPoint(positions[0], false, true);  // builds the tree
    std::vector<int32_t> found(m);
    const double seconds = bench::medianSeconds(
        [&] {
            for (size_t i = 0; i < m; ++i) found[i] = aoi.extractGlobalPoint(positions[i], false, true).first;
        },
        tiny ? 1 : 5);
    std::ofstream out(std::string(file) + ".index", std::ios::binary);
    out.write(reinterpret_cast<const char*>(found.data()), std::streamsize(m * sizeof(int32_t)));
    std::printf("global %zu %.9f\n", m, seconds);
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tiny = bench::isTiny(argc, argv);
    if (argc >= 6 && std::strcmp(argv[1], "--raw") == 0 && std::strcmp(argv[2], "--global") == 0)
        return runGlobal(argv[3], std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10), tiny);
    if (argc >= 5 && std::strcmp(argv[1], "--raw") == 0)
        return runRaw(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10), tiny);
    std::printf("(bench_kdtree.py runs this program and prints the rows)\n");
    return 0;
}
