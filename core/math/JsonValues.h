#pragma once

// Lenient, never-throwing reads of JSON values shared by the file readers
// (metadata, calibrations): a value of the wrong kind is absent, not an error.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace kelpa {

// A JSON integer (signed or unsigned, not floating point) that fits an int.
inline std::optional<int> jsonInteger(const nlohmann::json& value) {
    constexpr int64_t kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        return v <= uint64_t(kMax) ? std::optional<int>(int(v)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<int64_t>();
        return v >= kMin && v <= kMax ? std::optional<int>(int(v)) : std::nullopt;
    }
    return std::nullopt;
}

// The member `key` of an object, or null when it is absent.
inline const nlohmann::json* jsonMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace kelpa
