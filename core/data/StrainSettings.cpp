/*
 * Maps tensor types to their stored words and back by position in one table, and reads a strain
 * variable-id record by index.
 */
#include "data/StrainSettings.h"

#include <array>

namespace kelpa {

namespace {

const std::array<const char*, 6> kTensorTexts = {"lagrange", "hencky", "euler", "log_equler", "engineering", "biot"};

}  // namespace

std::string tensorTypeToString(const TensorType& type) {
    const int value = int(type);
    // A value outside 0 to 5, which a settings record may carry, gives empty text instead of
    // reading past the table.
    return value >= 0 && value < int(kTensorTexts.size()) ? kTensorTexts[size_t(value)] : "";
}

std::optional<TensorType> stringToTensorType(const std::string& text) {
    for (size_t i = 0; i < kTensorTexts.size(); ++i)
        if (text == kTensorTexts[i]) return TensorType(i);
    return std::nullopt;
}

int32_t StrainVariableIds::operator[](int i) const {
    const int32_t entries[kCount] = {exx, exy, eyy, fxx, fxy, fyx, fyy, e1, e2, gamma, tresca, vonMises};
    return i >= 0 && i < kCount ? entries[i] : -1;
}

}  // namespace kelpa
