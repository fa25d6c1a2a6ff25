/*
 * Re-expresses each AOI's valid points in a cylinder frame given as a rigid transform whose y axis
 * is the cylinder's axis. Positions, displacements and sigmas are overwritten with their
 * transformed values. New variables receive the radius, angle and axial coordinate, plus their
 * changes under displacement when the AOI has displacements. applyCylinderTransformation runs
 * transformAoi on each AOI in index order, and AOIs without world variables are left untouched.
 */
#include "analysis/CylinderTransformation.h"

#include <cmath>

#include "analysis/Transformation.h"
#include "analysis/WorldVariables.h"

namespace kelpa {

namespace {

// The difference of two angles of (-pi, pi], brought into (-pi, pi] so that
// a point moving across the -z direction turns by a small angle, not 2 pi.
double angleDifference(double to, double from) {
    double d = to - from;
    // Example: to = 3.0, from = -3.0 gives d = 6.0, which becomes 6.0 - 2 pi, about -0.28.
    if (d > M_PI) d -= 2.0 * M_PI;
    if (d <= -M_PI) d += 2.0 * M_PI;
    return d;
}

void transformAoi(TeskData& aoi, const RigidTransform& transform, CsDataSystemType cs) {
    using T = TeskDataVariableType;
    const std::optional<WorldVariables> found = findWorldVariables(aoi);
    if (!found) return;
    const WorldVariables& vars = *found;
    // Done before any position is rewritten below.
    aoi.clearSearchTrees();
    // Only in World3D are both angle variables typed Angle; otherwise they share the cylinder
    // coordinate and displacement types.
    const T angle = cs == CsDataSystemType::World3D ? T::Angle : T::CylinderCoordinate;
    const T angleChange = cs == CsDataSystemType::World3D ? T::Angle : T::CylinderDisplacement;
    // Each variable owns its block, so adding keeps the pointers found above.
    const int radiusIndex = aoi.addVariable(T::CylinderCoordinate, "R", "R [mm]");
    const int thetaIndex = aoi.addVariable(angle, "Theta", "Theta [rad]");
    const int axialIndex = aoi.addVariable(T::CylinderCoordinate, "Zc", "Z [mm] (cylinder)");
    int changeIndexes[3] = {-1, -1, -1};
    if (vars.hasDisplacement) {
        changeIndexes[0] = aoi.addVariable(T::CylinderDisplacement, "dR", "dR [mm]");
        changeIndexes[1] = aoi.addVariable(angleChange, "dTheta", "dTheta [rad]");
        changeIndexes[2] = aoi.addVariable(T::CylinderDisplacement, "dZ", "dZ [mm] (cylinder)");
    }
    // An AOI without points still gets the new variables, but no values are written to them.
    if (vars.count == 0) return;
    float* radius = aoi.data(size_t(radiusIndex));
    float* theta = aoi.data(size_t(thetaIndex));
    float* axial = aoi.data(size_t(axialIndex));
    float* dRadius = vars.hasDisplacement ? aoi.data(size_t(changeIndexes[0])) : nullptr;
    float* dTheta = vars.hasDisplacement ? aoi.data(size_t(changeIndexes[1])) : nullptr;
    float* dAxial = vars.hasDisplacement ? aoi.data(size_t(changeIndexes[2])) : nullptr;
    const Matrix3x3& m = transform.rotation().matrix();
    for (int i = 0; i < vars.count; ++i) {
        if (!vars.isValid(i)) continue;
        const Vector3 p = vars.position(i);
        const Vector3 c = transform * p;
        // Radius comes from x and z, the angle is measured from +z towards +x, and y is the axial
        // coordinate.
        const double r = std::hypot(c[0], c[2]);
        const double angleOfPoint = std::atan2(c[0], c[2]);
        radius[i] = float(r);
        theta[i] = float(angleOfPoint);
        axial[i] = float(c[1]);
        vars.setPosition(i, c);
        if (vars.hasDisplacement) {
            const Vector3 d = vars.displacement(i);
            // The deformed point uses the untransformed p, so the changes compare transformed
            // deformed and reference positions.
            const Vector3 moved = transform * Vector3{p[0] + d[0], p[1] + d[1], p[2] + d[2]};
            dRadius[i] = float(std::hypot(moved[0], moved[2]) - r);
            dTheta[i] = float(angleDifference(std::atan2(moved[0], moved[2]), angleOfPoint));
            dAxial[i] = float(moved[1] - c[1]);
            vars.setDisplacement(i, {moved[0] - c[0], moved[1] - c[1], moved[2] - c[2]});
        }
        // Only the rotation part is passed on, since sigma is unaffected by the translation.
        if (vars.hasSigma) vars.setSigma(i, propagateSigma(m, vars.sigma(i)));
    }
}

}  // namespace

void applyCylinderTransformation(TeskDataSet& dataSet, const CylinderTransformation& cylinder,
                                 CsDataSystemType cs) {
    for (int k = 0; k < int(dataSet.numData()); ++k) transformAoi(*dataSet.data(k), cylinder.transform, cs);
}

}  // namespace kelpa
