#pragma once

// What a data set carries besides its AOIs: opaque user bytes, per-AOI step
// and subset sizes, per-variable records of how strain variables were made,
// the stereo calibration and rigid transformations. In the data file it
// travels as one JSON text.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/StrainSettings.h"
#include "calibration/Calibration3D.h"
#include "math/RigidTransform.h"

namespace kelpa {

// How one strain variable was made.
struct AdditionalVarInfo {
    std::optional<TensorType> tensorType;
    std::optional<int> filterSize;  // smoothing window of the strain computation

    bool isEmpty() const { return !tensorType && !filterSize; }
    // Null when neither field is set.
    nlohmann::json toJson() const;
    // Takes what it can read; a value that is not an object gives an empty record.
    static AdditionalVarInfo fromJson(const nlohmann::json& value);
};

struct AoiMetaData {
    std::optional<int> stepSize;
    std::optional<int> subsetSize;
    std::unordered_map<std::string, AdditionalVarInfo> vars;  // keyed by variable name
};

struct MetaData {
    std::vector<uint8_t> userMetaData;
    std::unordered_map<int, AoiMetaData> aoiMetaData;  // keyed by AOI index
    std::optional<Calibration3D> calibration;
    std::vector<RigidTransform> transformations;  // in the order added

    // The JSON text stored in the data file: "null" when there is nothing.
    // Compact, members in ascending key order, so one record gives one text.
    // Never throws.
    std::string toJson() const;

    // Fills the record from a JSON text. Text that does not parse, or whose
    // root is not an object, is ignored; members of the wrong kind or out of
    // range are skipped. Text nested too deeply to be worth a tree, or too
    // large to read, is ignored with a warning. Never throws.
    void fromJson(const std::string& text);
};

}  // namespace kelpa
