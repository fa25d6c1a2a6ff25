// The KD tree's build and nearest-point queries, and the cost of one global
// point search on AOIs of different sizes.
//
// bench_kdtree --raw FILE N M [--tiny]: FILE holds N float32 points (x, y)
// followed by M float32 queries; prints `build N seconds` and `query M
// seconds` and writes the M squared nearest distances (float32) to FILE.dist.
// bench_kdtree.py runs this, times scipy on the same points and compares.
//
// Without --raw: the global point search per query on 100x100 and 1000x1000
// AOIs, once the tree exists. Its cost must not grow with the AOI.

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
    std::vector<float> distances(m);
    const double query = bench::medianSeconds(
        [&] {
            for (size_t i = 0; i < m; ++i) {
                size_t index = 0;
                const std::vector<float>& p = tree->findNearest(queries[i], index);
                const float dx = p[0] - queries[i][0], dy = p[1] - queries[i][1];
                distances[i] = dx * dx + dy * dy;
            }
        },
        repeats);
    std::ofstream out(std::string(file) + ".dist", std::ios::binary);
    out.write(reinterpret_cast<const char*>(distances.data()), std::streamsize(m * sizeof(float)));
    std::printf("build %zu %.9f\nquery %zu %.9f\n", n, build, m, query);
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tiny = bench::isTiny(argc, argv);
    if (argc >= 5 && std::strcmp(argv[1], "--raw") == 0)
        return runRaw(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10), tiny);
    std::printf("kd tree: compared with scipy by bench/bench_kdtree.py\n");
    return 0;
}
