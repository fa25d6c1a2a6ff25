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

// The names of an AOI's variables, in order.
inline std::vector<std::string> variableNames(const TeskData& aoi) {
    std::vector<std::string> out;
    for (const auto& v : aoi.variables()) out.push_back(v.name);
    return out;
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

// An AOI over a regular image grid: "x" = x0 + column * dx and "y" = y0 + row
// * dy (PixelCoordinate), then "sigma" (Correlation) 0 at every point, so every
// point is valid until a test blanks it.
inline std::unique_ptr<TeskData> makeImageGridAoi(int rows, int columns, float x0 = 0, float dx = 1,
                                                  float y0 = 0, float dy = 1) {
    auto aoi = std::make_unique<TeskData>(columns, rows, 0, "grid");
    float* x = aoi->allocateVariable(TeskDataVariableType::PixelCoordinate, "x", "x [px]");
    float* y = aoi->allocateVariable(TeskDataVariableType::PixelCoordinate, "y", "y [px]");
    aoi->allocateVariable(TeskDataVariableType::Correlation, "sigma", "Sigma");
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            x[r * columns + c] = x0 + float(c) * dx;
            y[r * columns + c] = y0 + float(r) * dy;
        }
    return aoi;
}

// Adds a variable whose value at every point is f(x, y) of that point's "x"
// and "y"; returns its index.
template <class F>
int addField(TeskData& aoi, TeskDataVariableType type, const std::string& name, F f) {
    const float* x = aoi.data(size_t(aoi.varIndex("x")));
    const float* y = aoi.data(size_t(aoi.varIndex("y")));
    const int k = aoi.addVariable(type, name, name + " description");
    float* values = aoi.data(size_t(k));
    for (int p = 0; p < aoi.matrixSize(); ++p) values[p] = float(f(x[p], y[p]));
    return k;
}

// Marks points invalid (sigma -1) or, with value NaN, gives them a NaN sigma.
inline void blank(TeskData& aoi, const std::vector<int>& points, float value = -1.0f) {
    float* sigma = aoi.data(size_t(aoi.varIndex("sigma")));
    for (int p : points) sigma[p] = value;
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

// A copy of aoi with data-type code `code` (0 to 2), which only a data file
// can set: the AOI block is written, its code word patched and read back.
inline std::unique_ptr<TeskData> withDataType(const TeskData& aoi, int code) {
    std::string bytes(aoi.diskSize(), '\0');
    EXPECT_TRUE(aoi.encode(bytes.data(), bytes.size()));
    const size_t at = bytes.find(u32(0xA0110002));
    EXPECT_NE(at, std::string::npos);
    bytes.replace(at, 4, u32(0xA0110000u + uint32_t(code)));
    auto copy = std::make_unique<TeskData>();
    EXPECT_EQ(copy->decode(bytes.data(), bytes.size()), int64_t(bytes.size()));
    return copy;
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
