#pragma once

// Data sets and raw file images for the data tests, built in code.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/TeskDataSet.h"

namespace kelpa::test {

// The file image of a set, or "" when encoding fails.
inline std::string encoded(const TeskDataSet& set) {
    size_t size = 0;
    std::unique_ptr<char[]> bytes(set.encode(size, false));
    return bytes ? std::string(bytes.get(), size) : std::string();
}

// Two sets are equal when they hold the same AOIs (data type included, which
// the file does not carry back), names and metadata: the file images of equal
// sets are byte for byte the same.
inline void expectSameSet(const TeskDataSet& a, const TeskDataSet& b) {
    ASSERT_EQ(a.numData(), b.numData());
    for (int i = 0; i < int(a.numData()); ++i) EXPECT_EQ(a.data(i)->dataType(), b.data(i)->dataType());
    const std::string bytesA = encoded(a);
    ASSERT_FALSE(bytesA.empty());
    EXPECT_EQ(bytesA, encoded(b));
}

// The set as a file gives it back: every AOI in canonical variable order.
inline TeskDataSet canonical(const TeskDataSet& set) {
    TeskDataSet copy(set);
    for (int i = 0; i < int(copy.numData()); ++i) copy.data(i)->shuffle();
    return copy;
}

// Decodes an image into a fresh set; ASSERTs success.
inline TeskDataSet decoded(const std::string& bytes) {
    TeskDataSet set;
    EXPECT_TRUE(set.decode(bytes, false));
    return set;
}

// An AOI of rows x columns whose variable k holds the values 100 k + point.
inline TeskData* makeAoi(int rows, int columns, const std::vector<TeskDataVarInfo>& variables,
                         const std::string& title) {
    auto* aoi = new TeskData(columns, rows, 0, title);
    for (const auto& info : variables) {
        const int k = aoi->addVariable(info.type, info.name, info.description);
        float* values = aoi->data(size_t(k));
        for (int p = 0; p < aoi->matrixSize(); ++p) values[p] = float(100 * k + p) + 0.25f;
    }
    return aoi;
}

// A set with three AOIs (3-D, 2-D with every variable type, one without
// points), non-ASCII names and full metadata.
inline TeskDataSet makeSampleSet() {
    using T = TeskDataVariableType;
    TeskDataSet set;
    set.setReference("ref_\xc3\xa9t\xc3\xa9.tif");  // accented letters
    set.setDeformed("def_\xf0\x9f\x98\x80.tif");     // outside the basic plane
    set.addData(makeAoi(3, 4,
                        {{"X", "X [mm]", T::GlobalCoordinate}, {"Y", "Y [mm]", T::GlobalCoordinate},
                         {"Z", "Z [mm]", T::GlobalCoordinate}, {"U", "U [mm]", T::GlobalDisplacement},
                         {"V", "V [mm]", T::GlobalDisplacement}, {"W", "W [mm]", T::GlobalDisplacement},
                         {"sigma", "Sigma [mm]", T::Correlation}},
                        "Fl\xc3\xa4" "che 1"));
    std::vector<TeskDataVarInfo> everyType;
    for (int t = 0; t < kNumVariableTypes; ++t)
        everyType.push_back({"v" + std::to_string(t), "type " + std::to_string(t), T(t)});
    set.addData(makeAoi(2, 5, everyType, ""));
    set.addData(makeAoi(0, 7, {{"x", "x [px]", T::PixelCoordinate}}, "empty grid"));

    set.setUserMetaData({0, 1, 2, 250, 255});
    set.setStepSizeForAoi(0, 7);
    set.setSubsetSizeForAoi(0, 29);
    set.setSubsetSizeForAoi(1, 21);
    StrainVariableIds ids;
    ids.exx = 0;
    ids.eyy = 1;
    StrainComputationSettings settings;
    settings.windowSize = 15;
    settings.tensorType = TensorType::LogarithmicEulerTensor;
    set.setStrainVariablesAdditionalInfo({StrainVariableIds{}, ids}, settings);
    set.addTransformation(RigidTransform(Rotation(10.0, -20.5, 33.3, Rotation::Deg), Vector3{1.5, -2, 1e-3}));
    set.addTransformation(RigidTransform::identity());
    return set;
}

// Big-endian u32 bytes.
inline std::string u32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A string field: length word and UTF-16BE units of ASCII text.
inline std::string asciiField(const std::string& text) {
    std::string out = u32(uint32_t(2 * text.size()));
    for (char c : text) out += std::string{'\0', c};
    return out;
}

inline std::string floats(const std::vector<float>& values) {
    std::string out(4 * values.size(), '\0');
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

}  // namespace kelpa::test
