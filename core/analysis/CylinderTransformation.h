#pragma once

// Expressing a data set's 3-D results in the frame of a cylinder.

#include "data/TeskDataSet.h"
#include "math/RigidTransform.h"

namespace kelpa {

// The cylinder: `transform` maps world coordinates into its frame, whose y
// axis is the cylinder axis; angles are measured about y from z towards x.
struct CylinderTransformation {
    RigidTransform transform;
};

// For every AOI with "X", "Y", "Z" and a blanking variable: moves the valid
// points' coordinates, displacements ("U", "V", "W") and uncertainties
// ("SIGMA_X", "SIGMA_Y", "SIGMA_Z") into the cylinder frame and adds "R",
// "Theta", "Zc" and, with displacements, "dR", "dTheta" (in (-pi, pi]) and
// "dZ". With cs 1 the angles have the type Angle, otherwise the cylinder
// types. Nothing is recorded in the set's list of transformations.
void applyCylinderTransformation(TeskDataSet& dataSet, const CylinderTransformation& cylinder,
                                 CsDataSystemType cs);

}  // namespace kelpa
