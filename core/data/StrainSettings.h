#pragma once

// The settings of a strain computation, the variables it wrote, and the
// strain tensor kinds with their stored text form.

#include <cstdint>
#include <optional>
#include <string>

namespace kelpa {

// The strain measure. A settings record may carry any 32-bit value here; the
// numbers are shared with the Python enum.
enum class TensorType : int32_t {
    LagrangeStrainTensor = 0,
    HenckyStrainTensor = 1,
    EulerStrainTensor = 2,
    LogarithmicEulerTensor = 3,
    EngineeringStrain = 4,
    BiotStrainTensor = 5,
};

// The stored text of a tensor type ("lagrange", "hencky", "euler",
// "log_equler", "engineering", "biot"); empty for any other value. These
// words are in stored files and never change.
std::string tensorTypeToString(const TensorType& type);

// The type whose text equals `text` exactly; empty for any other text.
std::optional<TensorType> stringToTensorType(const std::string& text);

struct StrainComputationSettings {
    int32_t windowSize = 5;  // side of the square smoothing window, in grid points
    bool computePrincipalStrain = false;
    bool reuseVariables = false;
    TensorType tensorType = TensorType::LagrangeStrainTensor;
    bool computeTresca = false;
    bool computeVonMises = false;
    bool outputGradient = false;
    bool addSizeToDescription = false;
};

// Indexes of the variables one AOI's strain computation wrote; -1 for a
// variable it did not write.
struct StrainVariableIds {
    int32_t exx = -1;
    int32_t exy = -1;
    int32_t eyy = -1;
    int32_t fxx = -1;
    int32_t fxy = -1;
    int32_t fyx = -1;
    int32_t fyy = -1;
    int32_t e1 = -1;
    int32_t e2 = -1;
    int32_t gamma = -1;
    int32_t tresca = -1;
    int32_t vonMises = -1;

    static constexpr int kCount = 12;
    // The entries in the order above.
    int32_t operator[](int i) const;
};

}  // namespace kelpa
