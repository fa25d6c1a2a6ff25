// Cylindrical transformation: radius, angle and axial position of the points
// and of their motion in the frame of a cylinder about y.

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/CylinderTransformation.h"
#include "support/DataSetFixtures.h"
#include "support/WorldFixtures.h"

namespace kelpa {
namespace {

using test::makeWorldAoi;
using test::valuesOf;
using T = TeskDataVariableType;

// The identity frame: the cylinder's axis is the y axis itself.
const CylinderTransformation kIdentity{RigidTransform::identity()};

TEST(CylinderTransformation, ACylinderOfKnownRadiusHasConstantR) {
    // A cylinder of radius 2 about the axis (1, y, -3): the transform moves
    // the axis onto y.
    std::vector<Vector3> points;
    // Twelve points at radius 2 about the line x = 1, z = -3, at angles -pi + 0.5 k; x grows with
    // sin and z with cos, so Theta is measured from +z towards +x.
    for (int k = 0; k < 12; ++k) {
        const double angle = -M_PI + 0.5 * k;
        points.push_back({1 + 2 * std::sin(angle), 0.25 * k, -3 + 2 * std::cos(angle)});
    }
    TeskDataSet set;
    set.addData(makeWorldAoi(points).release());
    // The shift (-1, 0, 3) moves the axis onto y without turning it.
    applyCylinderTransformation(set, {RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {-1, 0, 3})},
                                CsDataSystemType::World3D);
    const TeskData& aoi = *set.data(0);
    for (int k = 0; k < 12; ++k) {
        EXPECT_NEAR(valuesOf(aoi, "R")[size_t(k)], 2.0, 1e-6);
        EXPECT_NEAR(valuesOf(aoi, "Zc")[size_t(k)], 0.25 * k, 1e-6);
        // Both angles are wrapped into [-pi, pi], so a Theta on the other branch of the circle
        // still compares as equal.
        const double angle = std::remainder(-M_PI + 0.5 * k, 2 * M_PI);
        EXPECT_NEAR(std::remainder(valuesOf(aoi, "Theta")[size_t(k)] - angle, 2 * M_PI), 0.0, 1e-6);
    }
    EXPECT_EQ(test::variableNames(aoi), (std::vector<std::string>{"X", "Y", "Z", "sigma", "R", "Theta", "Zc"}));
    EXPECT_EQ(aoi.varType(aoi.findVariable("Theta")), T::Angle);
    EXPECT_EQ(aoi.varDescription(aoi.findVariable("Zc")), "Z [mm] (cylinder)");
}

TEST(CylinderTransformation, KnownPointsAndTheAxis) {
    TeskDataSet set;
    // (1, 5, 0) lies along +x: R 1, Theta pi/2. (0, 5, 2) lies along +z: Theta 0. (0, 7, 0) lies
    // on the axis itself: R 0 and Theta 0.
    set.addData(makeWorldAoi({{1, 5, 0}, {0, 5, 2}, {0, 7, 0}}).release());
    applyCylinderTransformation(set, kIdentity, CsDataSystemType::World3D);
    EXPECT_EQ(valuesOf(*set.data(0), "R"), (std::vector<float>{1, 2, 0}));
    EXPECT_EQ(valuesOf(*set.data(0), "Theta"), (std::vector<float>{float(M_PI / 2), 0, 0}));
    EXPECT_EQ(valuesOf(*set.data(0), "Zc"), (std::vector<float>{5, 5, 7}));
}

TEST(CylinderTransformation, MotionAcrossTheSeamIsASmallAngle) {
    // Both points sit just beside the -z direction and move across it.
    const double side = 0.01;
    TeskDataSet set;
    // Point 0 starts at Theta = pi - 0.01 and ends near -pi + 0.01. The raw difference -2 pi +
    // 0.02 wraps to +0.02, which is 2 atan(side). Point 1 ends at (0.01, 0, -0.75), so its step
    // crosses the seam the other way.
    set.addData(makeWorldAoi({{side, 0, -1}, {-side, 0, -1}}, {{-2 * side, 0.5, 0}, {2 * side, 0, 0.25}}).release());
    applyCylinderTransformation(set, kIdentity, CsDataSystemType::World3D);
    const auto dTheta = valuesOf(*set.data(0), "dTheta");
    EXPECT_NEAR(dTheta[0], 2 * std::atan(side), 1e-6);
    EXPECT_NEAR(dTheta[1], -(std::atan(side) + std::atan2(side, 0.75)), 1e-6);
    EXPECT_NEAR(valuesOf(*set.data(0), "dR")[1], std::hypot(side, 0.75) - std::hypot(side, 1.0), 1e-6);
    // dZ is the motion along the axis, so the y motions 0.5 and 0 come through unchanged.
    EXPECT_EQ(valuesOf(*set.data(0), "dZ"), (std::vector<float>{0.5, 0}));
    EXPECT_EQ(valuesOf(*set.data(0), "W")[1], 0.25f);
}

TEST(CylinderTransformation, SigmasPropagateWithoutChangingSign) {
    // A quarter turn about y swaps the x and z uncertainties; negative stored
    // values still give sizes.
    TeskDataSet set;
    // The stored sigmas (0.1, -0.2, 0.3) come out as 0.3, 0.2, 0.1: swapped by the quarter turn
    // and all positive.
    set.addData(makeWorldAoi({{1, 1, 1}}, {}, {{0.1, -0.2, 0.3}}).release());
    applyCylinderTransformation(set, {RigidTransform(Rotation(0, 90, 0, Rotation::Deg), {0, 0, 0})},
                                CsDataSystemType::World3D);
    EXPECT_NEAR(valuesOf(*set.data(0), "SIGMA_X")[0], 0.3, 1e-7);
    EXPECT_NEAR(valuesOf(*set.data(0), "SIGMA_Y")[0], 0.2, 1e-7);
    EXPECT_NEAR(valuesOf(*set.data(0), "SIGMA_Z")[0], 0.1, 1e-7);
}

TEST(CylinderTransformation, WhatAnAoiLacksDecidesWhatIsAdded) {
    TeskDataSet set;
    // The first AOI has X and Y but no Z, and the comparison with the copy shows it gets nothing
    // added.
    set.addData(test::makeAoi(1, 2, {{"X", "", T::GlobalCoordinate}, {"Y", "", T::GlobalCoordinate},
                                     {"sigma", "", T::Correlation}}, ""));
    auto partial = makeWorldAoi({{1, 2, 3}, {4, 5, 6}}, {{1, 1, 1}, {1, 1, 1}});
    partial->deleteVariable(partial->findVariable("W"));
    // The partial AOI has no W and a NaN-blanked second point; it gets R, Theta and Zc but no
    // motion outputs.
    test::blank(*partial, {1}, NAN);
    set.addData(partial.release());
    const TeskDataSet before(set);
    applyCylinderTransformation(set, {RigidTransform(Rotation(0, 0, 0, Rotation::Deg), {0, 10, 0})},
                                CsDataSystemType::Image2D);
    EXPECT_EQ(test::variableNames(*set.data(0)), test::variableNames(*before.data(0)));
    const TeskData& aoi = *set.data(1);
    EXPECT_EQ(test::variableNames(aoi), (std::vector<std::string>{"X", "Y", "Z", "U", "V", "sigma", "R", "Theta", "Zc"}));
    EXPECT_EQ(aoi.varType(aoi.findVariable("Theta")), T::CylinderCoordinate);
    // The shift of 10 along y lifts point 0's Y from 2 to 12; the blanked point keeps its 5.
    EXPECT_EQ(valuesOf(aoi, "Y"), (std::vector<float>{12, 5}));  // the NaN-blanked point keeps its values
    EXPECT_EQ(valuesOf(aoi, "R")[1], 0.0f);
    EXPECT_EQ(valuesOf(aoi, "U"), (std::vector<float>{1, 1}));

    // A second call transforms again and adds a second set under new names.
    applyCylinderTransformation(set, kIdentity, CsDataSystemType::World3D);
    EXPECT_GE(set.data(1)->findVariable("R_1"), 0);
    // With World3D the new angle is typed Angle; the Image2D run typed it CylinderCoordinate.
    EXPECT_EQ(set.data(1)->varType(set.data(1)->findVariable("Theta_1")), T::Angle);
}

}  // namespace
}  // namespace kelpa
