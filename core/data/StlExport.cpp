// ASCII STL export: the triangles of the valid grid points of each AOI that
// has world coordinates, with zero facet normals.

#include <charconv>
#include <filesystem>
#include <memory>
#include <string>

#include "data/ExportSupport.h"
#include "data/FileIO.h"
#include "data/TeskDataSet.h"

namespace kelpa {

namespace {

// The coordinates of an AOI's vertices: X, Y, Z, or X + U, Y + V, Z + W.
struct Positions {
    const float* coordinates[3] = {};
    const float* displacements[3] = {};

    // False when the AOI lacks one of the variables.
    bool find(const TeskData& aoi, bool deformed) {
        static const char* const kCoordinates[3] = {"X", "Y", "Z"};
        static const char* const kDisplacements[3] = {"U", "V", "W"};
        for (int i = 0; i < 3; ++i) {
            if (!aoi.findVariable(kCoordinates[i], coordinates[i])) return false;
            if (deformed && !aoi.findVariable(kDisplacements[i], displacements[i])) return false;
        }
        return true;
    }

    float at(int axis, int point) const {
        return displacements[axis] ? coordinates[axis][point] + displacements[axis][point] : coordinates[axis][point];
    }
};

// "   vertex x y z", each number the float widened to double in the shortest
// form that reads back to the same double.
void writeVertex(FileWriter& out, const Positions& positions, int point) {
    constexpr size_t kMaxNumberChars = 32;  // "-1.2345678901234567e-308" and the blank before it
    out.write("   vertex");
    for (int axis = 0; axis < 3; ++axis) {
        char* at = out.reserve(kMaxNumberChars);
        *at++ = ' ';
        out.commit(std::to_chars(at, at + kMaxNumberChars - 1, double(positions.at(axis, point))).ptr);
    }
    out.put('\n');
}

}  // namespace

bool TeskDataSet::exportSTL(const std::string& path, bool deformed, bool firstAoiOnly) const {
    const std::string name = std::filesystem::path(path).filename().string();
    int64_t triangles = 0;
    const auto writeSolid = [&](FileWriter& out) {
        out.write("solid " + name + "\n");
        for (int a = 0; a < int(numData()); ++a) {
            const TeskData& aoi = *data(a);
            Positions positions;
            // An AOI without the coordinates is passed over, also when only the first is asked for.
            if (!positions.find(aoi, deformed)) continue;
            int count = 0;
            const std::unique_ptr<int[]> corners(aoi.triangulation(count, 1));
            for (int t = 0; t < count && !out.failed(); ++t) {
                out.write(" facet normal 0 0 0\n  outer loop\n");
                for (int k = 0; k < 3; ++k) writeVertex(out, positions, corners[3 * size_t(t) + size_t(k)]);
                out.write("  endloop\n endfacet\n");
            }
            triangles += count;
            if (firstAoiOnly) break;
        }
        out.write("endsolid " + name + "\n");
        return true;
    };
    return exportWithoutThrowing(path, [&] { return writeFileReplacing(path, writeSolid) && triangles > 0; });
}

}  // namespace kelpa
