/*
 * Looks up an AOI's coordinate and blanking variables, plus the optional displacement and sigma
 * groups, and gathers their arrays into one WorldVariables record. findGroup takes each group of
 * three whole or not at all, so a record never holds a partly found group.
 */
#include "analysis/WorldVariables.h"

namespace kelpa {

namespace {

// All three of a group, or none of them.
bool findGroup(TeskData& aoi, TeskDataVariableType type, const char* const (&names)[3], float* (&out)[3]) {
    // Results go to a local array first, so a failed lookup of the second or third name leaves out
    // unchanged.
    float* found[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k)
        if (!aoi.findVariable(type, names[k], found[k])) return false;
    for (int k = 0; k < 3; ++k) out[k] = found[k];
    return true;
}

}  // namespace

std::optional<WorldVariables> findWorldVariables(TeskData& aoi) {
    static const char* const kCoordinates[3] = {"X", "Y", "Z"};
    static const char* const kDisplacements[3] = {"U", "V", "W"};
    static const char* const kSigmas[3] = {"SIGMA_X", "SIGMA_Y", "SIGMA_Z"};
    float* coordinates[3];
    float* blanking = nullptr;
    // Without all three coordinates and the blanking variable there is nothing to return.
    if (!findGroup(aoi, TeskDataVariableType::GlobalCoordinate, kCoordinates, coordinates) ||
        !aoi.findBlankingVariable(blanking))
        return std::nullopt;
    WorldVariables found;
    found.x = coordinates[0];
    found.y = coordinates[1];
    found.z = coordinates[2];
    found.blanking = blanking;
    found.count = aoi.matrixSize();
    float* group[3];
    // The flag keeps the lookup's result, and u, v and w stay null when the group is incomplete.
    if ((found.hasDisplacement = findGroup(aoi, TeskDataVariableType::GlobalDisplacement, kDisplacements, group))) {
        found.u = group[0];
        found.v = group[1];
        found.w = group[2];
    }
    // The sigma names are searched under the same variable type as the displacements.
    if ((found.hasSigma = findGroup(aoi, TeskDataVariableType::GlobalDisplacement, kSigmas, group))) {
        found.sigmaX = group[0];
        found.sigmaY = group[1];
        found.sigmaZ = group[2];
    }
    return found;
}

std::optional<WorldVariables> findWorldVariables(const TeskData& aoi) {
    // Delegates to the non-const lookup through const_cast.
    return findWorldVariables(const_cast<TeskData&>(aoi));
}

}  // namespace kelpa
