/*
 * Supports exports of a data set: counts the AOIs to write, builds the deformed view of an AOI,
 * and turns a failed allocation during an export into a false result. ExportedAoi points either at
 * the caller's AOI, which must outlive it, or at its own copy. addDeformedPositions appends one
 * position variable per axis to that copy and fills it as coordinate plus displacement.
 */
#include "data/ExportSupport.h"

#include <algorithm>
#include <new>
#include <vector>

#include "math/Log.h"

namespace kelpa {

namespace {

// One axis: the new variable's name and description, and the names of the coordinate and
// displacement variables it sums.
struct DeformedPosition {
    const char* name;
    const char* description;
    const char* coordinate;
    const char* displacement;
};

const std::vector<DeformedPosition> kWorld = {
    {"Xp", "Xp[mm]", "X", "U"}, {"Yp", "Yp[mm]", "Y", "V"}, {"Zp", "Zp[mm]", "Z", "W"}};
const std::vector<DeformedPosition> kImage = {{"Xp", "Xp", "x_c", "u_c"}, {"Yp", "Yp", "y_c", "v_c"}};

void addDeformedPositions(TeskData& aoi, CsDataSystemType cs) {
    // World3D takes three axes, and every other system takes two.
    const auto& positions = cs == CsDataSystemType::World3D ? kWorld : kImage;
    // Filled through the indexes addVariable returns: a name that was taken
    // already gets a suffix, and a lookup by name would find the old variable.
    std::vector<int> targets;
    for (const auto& position : positions)
        targets.push_back(aoi.addVariable(TeskDataVariableType::GlobalCoordinate, position.name, position.description));
    std::vector<const float*> coordinates(positions.size()), displacements(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        // Looking up through a const reference selects the findVariable overload that yields const
        // float pointers.
        const TeskData& sources = aoi;
        // If any source variable is missing, the function returns with all new variables added but
        // none of them filled.
        if (!sources.findVariable(positions[i].coordinate, coordinates[i]) ||
            !sources.findVariable(positions[i].displacement, displacements[i]))
            return;
    }
    const int points = aoi.matrixSize();
    for (size_t i = 0; i < positions.size(); ++i) {
        float* target = aoi.data(size_t(targets[i]));
        // For example, X = 10.0 and U = 0.5 give Xp = 10.5 at each of the matrixSize points.
        for (int p = 0; p < points; ++p) target[p] = coordinates[i][p] + displacements[i][p];
    }
}

}  // namespace

size_t exportedAoiCount(const TeskDataSet& set, bool firstAoiOnly) {
    // With firstAoiOnly, 5 AOIs give 1 and an empty set gives 0.
    return firstAoiOnly ? std::min<size_t>(set.numData(), 1) : set.numData();
}

ExportedAoi::ExportedAoi(const TeskData& aoi, bool deformed, CsDataSystemType cs) : aoi_(&aoi) {
    // Without the deformed state nothing is copied, and aoi_ stays on the caller's AOI.
    if (!deformed) return;
    copy_ = std::make_unique<TeskData>(aoi);
    addDeformedPositions(*copy_, cs);
    aoi_ = copy_.get();
}

bool exportWithoutThrowing(const std::string& path, const std::function<bool()>& run) {
    // Only std::bad_alloc is caught; any other exception reaches the caller.
    try {
        return run();
    } catch (const std::bad_alloc&) {
        LOG_ERROR << "Not enough memory to export " << path;
        return false;
    }
}

}  // namespace kelpa
