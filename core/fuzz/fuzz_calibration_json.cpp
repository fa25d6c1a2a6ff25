// Feeds arbitrary text to the calibration JSON reader. Besides crashes, leaks
// and undefined behaviour it checks that the reader never throws, and that
// whatever it reads writes a text that reads back to the same text.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calibration/Calibration3D.h"

namespace {

// The written text of what the reader makes of `j`; "none" for no calibration.
std::string readAndWrite(const nlohmann::json& j) {
    try {
        const std::optional<kelpa::Calibration3D> c = kelpa::Calibration3D::fromJson(j);
        return c ? c->toJson().dump() : "none";
    } catch (...) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded()) return 0;
    const std::string text = readAndWrite(j);
    if (text == "none" || text == "null") return 0;
    if (readAndWrite(nlohmann::json::parse(text)) != text) __builtin_trap();
    return 0;
}
