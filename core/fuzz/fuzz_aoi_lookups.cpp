// Position queries of one AOI on small grids of any shape (none, one row, one
// column, ...) with arbitrary coordinates, blanking values and positions,
// NaN and infinities included. Besides crashes and undefined behaviour it
// checks that every reported point index lies in the grid, and that the
// global point search answers from the current grid after the AOI has been
// given another one.
//
// Input: rows, columns, two bytes of variables left out, the triangulation
// step, the number of queries, 4 bytes per query, then the values of the
// variables point by point. Missing bytes read as 0, so a short input is a
// regular grid of valid points (x = column, y = row).

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data/TeskDataSet.h"

using namespace kelpa;
using T = TeskDataVariableType;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    // Small steps around 0, or one of the values that break arithmetic.
    float value() {
        const uint8_t b = byte();
        if (b < 224) return float(int(b) - 112) / 16.0f;
        const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 1e20f,
                                 -1e20f,
                                 -0.0f,
                                 1e-7f};
        const size_t k = size_t(b - 224);
        if (k < sizeof(special) / sizeof(special[0])) return special[k];
        float raw = 0;  // any bit pattern
        for (int i = 0; i < 4; ++i) reinterpret_cast<uint8_t*>(&raw)[i] = byte();
        return raw;
    }

    // A position coordinate spread over a small grid and a little beyond.
    float coordinate() {
        const uint8_t b = byte();
        return b < 240 ? float(b) / 30.0f - 1.0f : value();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Variables of the queries, in this order; base value per point: column,
// row or 0.
struct Field {
    const char* name;
    T type;
    int base;  // 1: column, 2: row
};
const Field kFields[] = {
    {"x", T::PixelCoordinate, 1},      {"y", T::PixelCoordinate, 2},      {"sigma", T::Correlation, 0},
    {"X", T::GlobalCoordinate, 1},     {"Y", T::GlobalCoordinate, 2},     {"Z", T::GlobalCoordinate, 0},
    {"U", T::GlobalDisplacement, 0},   {"V", T::GlobalDisplacement, 0},   {"W", T::GlobalDisplacement, 0},
    {"u", T::PixelDisplacement, 0},    {"v", T::PixelDisplacement, 0},    {"x_c", T::GlobalCoordinate, 1},
    {"y_c", T::GlobalCoordinate, 2},
};
constexpr size_t kFieldCount = std::size(kFields);

float baseValue(const Field& field, int point, int columns) {
    return float(field.base == 1 ? point % columns : field.base == 2 ? point / columns : 0);
}

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void globalSearches(const TeskData& aoi, double x, double y) {
    for (bool deformed : {false, true})
        for (bool useTree : {false, true}) {
            const auto found = aoi.extractGlobalPoint(Vector2{{x, y}}, deformed, useTree);
            require(found.first >= -1 && found.first < aoi.matrixSize());
            require(found.first < 0 ? found.second.empty() : found.second.size() == size_t(aoi.numVariables()));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const int rows = in.byte() % 7, columns = in.byte() % 7;
    const unsigned absent = unsigned(in.byte()) | unsigned(in.byte()) << 8;
    const int step = int(int8_t(in.byte())) % 5;
    const int queries = in.byte() % 32;
    std::vector<uint8_t> queryBytes(size_t(queries) * 4);
    for (auto& b : queryBytes) b = in.byte();

    auto aoi = std::make_unique<TeskData>(columns, rows, 0, "fuzz");
    for (size_t k = 0; k < kFieldCount; ++k) {
        if (absent >> k & 1) continue;
        float* values = aoi->allocateVariable(kFields[k].type, kFields[k].name, "");
        for (int p = 0; p < aoi->matrixSize(); ++p) values[p] = baseValue(kFields[k], p, columns) + in.value();
    }

    Input q(queryBytes.data(), queryBytes.size());
    for (int i = 0; i < queries; ++i) {
        const float x = q.coordinate(), y = q.coordinate();
        const uint8_t pick = q.byte();
        float a, b, c;
        std::vector<float> values;
        aoi->lookupXYZ(x, y, a, b, c, CsDataSystemType::World3D);
        aoi->lookupXYZ(x, y, a, b, c, CsDataSystemType::Image2D);
        aoi->lookupUVW(x, y, a, b, c);
        aoi->lookupVar(x, y, int(int8_t(pick)) % 16, a);
        aoi->lookupVar(x, y, kFields[pick % kFieldCount].name, a);
        if (aoi->lookupVariables(x, y, {"U", "x", "nothing"}, values)) __builtin_trap();
        if (aoi->extractPoint(values, Vector2{{x, y}})) require(values.size() == size_t(aoi->numVariables()));
        aoi->deformedToReference(Vector2{{x, y}});
        Vector mean;
        aoi->lookupVariableAverage(x, y, float(q.byte()) / 64.0f, {"U", "sigma"}, mean);
        aoi->lookupVariableAverage(x, y, x + float(pick % 4), y + float(pick / 64), {"V"}, mean);
        globalSearches(*aoi, x, y);
    }

    int count = -1;
    const std::unique_ptr<int[]> triangles(aoi->triangulation(count, step));
    require(triangles ? count > 0 : count == 0);
    for (int k = 0; k < 3 * count; ++k) require(triangles[k] >= 0 && triangles[k] < aoi->matrixSize());
    std::vector<int> valid;
    aoi->extractAllValidIndexes(valid);

    // The set's queries over this AOI twice, then the AOI given a smaller
    // grid: the trees built above must not answer for it.
    {
        TeskDataSet set;
        set.addData(new TeskData(*aoi));
        set.addData(new TeskData(*aoi));
        set.range("U");
        set.sum_range("U", "V");
        for (int index : set.triangulation(step)) require(index >= 0 && index < 2 * aoi->matrixSize());
        std::vector<std::vector<int>> lists;
        set.allValidIndexes(lists);
    }
    TeskData smaller(3, 3, 0, "smaller");
    for (const Field& field : kFields) {
        float* values = smaller.allocateVariable(field.type, field.name, "");
        for (int p = 0; p < 9; ++p) values[p] = baseValue(field, p, 3);
    }
    *aoi = smaller;
    Input again(queryBytes.data(), queryBytes.size());
    for (int i = 0; i < queries; ++i) {
        const float x = again.coordinate(), y = again.coordinate();
        again.byte();
        globalSearches(*aoi, x, y);
    }
    return 0;
}
