#pragma once

// The small value types shared by the AOI record, its codec and its users.

#include <cstdint>
#include <string>

namespace kelpa {

// The kind of an AOI variable. The numbers are stored in data files (shifted)
// and mirrored by the Python enum, so they never change.
enum class TeskDataVariableType : int32_t {
    PixelCoordinate = 0,
    GlobalCoordinate = 1,
    PixelDisplacement = 2,
    GlobalDisplacement = 3,
    Strain = 4,
    Correlation = 5,
    Unknown = 6,
    Disparity = 7,
    CylinderCoordinate = 8,
    CylinderDisplacement = 9,
    PixelVelocity = 10,
    GlobalVelocity = 11,
    StrainRate = 12,
    Curvature = 13,
    Angle = 14,
    AngularVelocity = 15,
    GlobalAcceleration = 16,
    PixelAcceleration = 17,
    Stress = 18,
    AngularAcceleration = 19,
};

constexpr int kNumVariableTypes = 20;

// The data type of an AOI whose points form a grid of rows and columns: the
// only kind the analyses and the lookups by image position work on, and the
// one every AOI is written with.
constexpr int32_t kGridDataType = 2;

// Coordinate system of lookups, transformations and exports: 1 selects 3-D
// world data (X, Y, Z and U, V, W); every other value means 2-D data.
enum class CsDataSystemType : int32_t {
    Image2D = 0,
    World3D = 1,
};

// Name, display name and kind of one AOI variable.
struct TeskDataVarInfo {
    std::string name;
    std::string description;
    TeskDataVariableType type = TeskDataVariableType::Unknown;
};

}  // namespace kelpa
