// The canonical order of an AOI's variables: coordinates and displacements
// first, derived quantities next, correlation and image-space variables last.

#include <string>
#include <vector>

#include "data/TeskData.h"
#include "data/TeskDataPrivate.h"

namespace kelpa {

namespace {

using T = TeskDataVariableType;

// The 3-D order puts pixel velocity and acceleration at the end, with the other image-space types.
const std::vector<T> kWorldOrder = {
    T::GlobalCoordinate, T::GlobalDisplacement, T::Strain,        T::Stress,
    T::CylinderCoordinate, T::CylinderDisplacement, T::GlobalVelocity, T::GlobalAcceleration,
    T::StrainRate,       T::Curvature,          T::Angle,         T::AngularVelocity,
    T::AngularAcceleration, T::Unknown,         T::Correlation,   T::PixelCoordinate,
    T::PixelDisplacement, T::Disparity,         T::PixelVelocity, T::PixelAcceleration,
};

// The 2-D order moves pixel velocity and acceleration up, right after global acceleration.
const std::vector<T> kPlanarOrder = {
    T::GlobalCoordinate, T::GlobalDisplacement, T::Strain,          T::Stress,
    T::CylinderCoordinate, T::CylinderDisplacement, T::GlobalVelocity, T::GlobalAcceleration,
    T::PixelVelocity,    T::PixelAcceleration,  T::StrainRate,      T::Curvature,
    T::Angle,            T::AngularVelocity,    T::AngularAcceleration, T::Unknown,
    T::Correlation,      T::PixelCoordinate,    T::PixelDisplacement, T::Disparity,
};

// For 2-D data, these names are placed first, ahead of the type order.
const std::vector<std::string> kPlanarNames = {"x_c", "y_c", "u_c", "v_c", "exx", "eyy", "exy", "e1", "e2", "gamma"};

}  // namespace

CsDataSystemType TeskData::currentDataType() const {
    int x, y, z, u, v, w;
    // World3D needs coordinateVariableIdxs to succeed and both the z and w indexes to be present.
    const bool world = coordinateVariableIdxs(x, y, z, u, v, w) && z >= 0 && w >= 0;
    return world ? CsDataSystemType::World3D : CsDataSystemType::Image2D;
}

void TeskData::shuffle() {
    if (currentDataType() == CsDataSystemType::World3D)
        shuffle({}, kWorldOrder);
    else
        shuffle(kPlanarNames, kPlanarOrder);
}

// The permutation is built in three passes. First come the listed names, in list order, with
// missing or repeated ones skipped. Next come variables by type, in list order, keeping their
// original order within a type. Last come the leftovers, in original order, such as types that are
// not listed. The used flags place each index exactly once.
void TeskData::shuffle(const std::vector<std::string>& names, const std::vector<TeskDataVariableType>& types) {
    auto& variables = d->variables;
    std::vector<int> order;
    std::vector<bool> used(variables.size(), false);
    auto place = [&](size_t i) {
        order.push_back(int(i));
        used[i] = true;
    };

    for (const auto& name : names) {
        const int i = varIndex(name);
        if (i >= 0 && !used[size_t(i)]) place(size_t(i));
    }
    for (T type : types)
        for (size_t i = 0; i < variables.size(); ++i) {
            const auto& v = variables[i];
            // Uncertainty estimates of displacements go last, after everything else.
            const bool sigma = type == T::GlobalDisplacement && v.description.find("Sigma") != std::string::npos;
            if (!used[i] && v.type == type && !sigma) place(i);
        }
    for (size_t i = 0; i < variables.size(); ++i)
        if (!used[i]) place(i);

    std::vector<Variable> reordered;
    reordered.reserve(variables.size());
    // The move is safe because order holds each old index exactly once, so no variable is moved
    // twice.
    for (int i : order) reordered.push_back(std::move(variables[size_t(i)]));
    variables = std::move(reordered);
    d->search.clear();
}

}  // namespace kelpa
