// The KD tree's build and nearest-point queries, and the cost of one global
// point search on AOIs of different sizes.
//
// bench_kdtree --raw FILE N M [--tiny]: FILE holds N float32 points (x, y)
// followed by M float32 queries; prints `build N seconds` and `query M
// seconds` and writes the M squared nearest distances (float32) to FILE.dist.
// bench_kdtree.py runs this, times scipy on the same points and compares.
//
// Without --raw: seconds for many global point searches on a 1000x1000 (ours)
// and a 100x100 (peer) AOI, once the tree exists; the ratio must stay near 1.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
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

// Seconds for `queries` reference-state tree searches at random positions
// inside the grid, once the tree exists.
double searchSeconds(int size, int queries) {
    const kelpa::TeskData aoi = worldAoi(size);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> along(1.0, size - 2.0);
    std::vector<kelpa::Vector2> positions(static_cast<size_t>(queries));
    for (auto& p : positions) {
        const double c = along(rng), r = along(rng);
        p = {0.5 * c - 0.05 * r, 0.05 * c + 0.5 * r};
    }
    aoi.extractGlobalPoint(positions[0], false, true);  // builds the tree
    int hits = 0;
    const double seconds = bench::medianSeconds([&] {
        hits = 0;
        for (const auto& p : positions) hits += aoi.extractGlobalPoint(p, false, true).first >= 0;
    });
    if (hits != queries) std::fprintf(stderr, "only %d of %d searches hit\n", hits, queries);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tiny = bench::isTiny(argc, argv);
    if (argc >= 5 && std::strcmp(argv[1], "--raw") == 0)
        return runRaw(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10), tiny);
    // Once the tree exists a search costs one query and at most four cell
    // tests: the per-search time must stay flat from 100 x 100 to 1000 x 1000.
    const int small = tiny ? 20 : 100, large = tiny ? 60 : 1000, queries = tiny ? 200 : 100000;
    const std::string name = "global_point_" + std::to_string(queries) + "x_" + std::to_string(large) + "_vs_" +
                             std::to_string(small);
    bench::printRow(name.c_str(), searchSeconds(large, queries), searchSeconds(small, queries));
    return 0;
}
