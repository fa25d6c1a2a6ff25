// MATLAB level-4 export: one single-precision real matrix per exported
// variable, named after it, with no file header and no padding. A matrix is
// five little-endian int32 (type 10, rows, columns, imaginary flag 0, name
// length + 1), the NUL-terminated name and the values in column-major order.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "data/ExportSupport.h"
#include "data/FileIO.h"
#include "data/MemStream.h"
#include "data/TeskDataSet.h"
#include "math/Log.h"

namespace kelpa {

namespace {

constexpr int32_t kSingleFullMatrix = 10;  // little-endian, single precision, numeric, full
constexpr size_t kHeaderBytes = 5 * sizeof(int32_t);

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isNameCharacter(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// A name MATLAB accepts, [A-Za-z][A-Za-z0-9_]*: one '_' for each other
// character (a UTF-8 sequence counts once), and "x" before a name that does
// not start with a letter.
std::string matlabName(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if ((uint8_t(c) & 0xC0) == 0x80) continue;  // continues a character already replaced
        out += isNameCharacter(c) ? c : '_';
    }
    if (out.empty() || !isLetter(out[0])) out.insert(0, "x");
    return out;
}

// name, or the first of name_0, name_1, ... that is not used yet; marks it used.
std::string uniqueName(const std::string& name, std::unordered_set<std::string>& used) {
    std::string candidate = name;
    for (size_t k = 0; used.count(candidate) > 0; ++k) candidate = name + "_" + std::to_string(k);
    used.insert(candidate);
    return candidate;
}

void putInt32(unsigned char* out, int32_t value) {
    const auto u = uint32_t(value);
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(u >> (8 * i));
}

// Copies a rows x columns block of a row-major float grid, whose rows lie
// stride floats apart, into out in column-major order, a band of columns at a
// time so that the band's output columns stay in the caches, and four rows at
// a time so that each store moves 16 bytes. Floats are stored as the host
// holds them: the library runs on little-endian machines only, as the data
// file codec does.
void writeColumnMajor(const float* values, size_t rows, size_t columns, size_t stride, char* out) {
    constexpr size_t kBand = 16;
    for (size_t c0 = 0; c0 < columns; c0 += kBand) {
        const size_t nc = std::min(kBand, columns - c0);
        size_t r = 0;
        for (; r + 4 <= rows; r += 4) {
            const float* row = values + r * stride + c0;
            for (size_t c = 0; c < nc; ++c) {
                const float quad[4] = {row[c], row[stride + c], row[2 * stride + c], row[3 * stride + c]};
                std::memcpy(out + sizeof(float) * ((c0 + c) * rows + r), quad, sizeof quad);
            }
        }
        for (; r < rows; ++r)
            for (size_t c = 0; c < nc; ++c)
                std::memcpy(out + sizeof(float) * ((c0 + c) * rows + r), values + r * stride + c0 + c, sizeof(float));
    }
}

void writeHeader(unsigned char (&header)[kHeaderBytes], const std::string& name, const TeskData& aoi) {
    putInt32(header, kSingleFullMatrix);
    putInt32(header + 4, aoi.numRows());
    putInt32(header + 8, aoi.numColumns());
    putInt32(header + 12, 0);
    putInt32(header + 16, int32_t(name.size() + 1));
}

// Writes one matrix into out; false when a write fails. The values go out
// in blocks transposed in a buffer small enough to stay in the caches: bands
// of whole columns, or pieces of one column when a column alone does not fit.
bool writeMatrix(ByteSink& out, const std::string& name, const TeskData& aoi, int variable) {
    const size_t rows = size_t(aoi.numRows()), columns = size_t(aoi.numColumns());
    unsigned char header[kHeaderBytes];
    writeHeader(header, name, aoi);
    if (!out.write(header, kHeaderBytes) || !out.write(name.c_str(), name.size() + 1)) return false;
    if (rows == 0 || columns == 0) return true;
    constexpr size_t kFloats = size_t(1) << 14;  // 64 KiB
    const size_t rowStep = std::min(rows, kFloats);
    const size_t columnStep = rowStep == rows ? std::min(columns, kFloats / rows) : 1;
    std::vector<char> block(sizeof(float) * rowStep * columnStep);
    const float* values = aoi.data(size_t(variable));
    for (size_t c0 = 0; c0 < columns; c0 += columnStep)
        for (size_t r0 = 0; r0 < rows; r0 += rowStep) {
            const size_t nr = std::min(rowStep, rows - r0), nc = std::min(columnStep, columns - c0);
            writeColumnMajor(values + r0 * columns + c0, nr, nc, columns, block.data());
            if (!out.write(block.data(), sizeof(float) * nr * nc)) return false;
        }
    return true;
}

// Calls write(name, aoi, variable) for each exported matrix in file order
// and adds up the matrices' bytes; empty when a name is too long for the
// format or write fails.
template <class Write>
std::optional<size_t> forEachMatrix(const TeskDataSet& set, bool deformed, bool firstAoiOnly, CsDataSystemType cs,
                                    Write write) {
    std::unordered_set<std::string> used;
    size_t total = 0;
    for (size_t a = 0; a < exportedAoiCount(set, firstAoiOnly); ++a) {
        const ExportedAoi aoi(*set.data(int(a)), deformed, cs);
        const size_t points = size_t(aoi->matrixSize());
        for (int v = 0; v < aoi->numVariables(); ++v) {
            const std::string name = uniqueName(matlabName(aoi->varName(v)), used);
            if (name.size() >= size_t(std::numeric_limits<int32_t>::max())) {
                LOG_ERROR << "Variable name too long for a MATLAB file: " << name.size() << " bytes";
                return std::nullopt;
            }
            if (!write(name, *aoi, v)) return std::nullopt;
            total += kHeaderBytes + name.size() + 1 + sizeof(float) * points;
        }
    }
    return total;
}

}  // namespace

std::optional<size_t> TeskDataSet::encodeMatV4(MemStream* stream, bool deformed, bool firstAoiOnly,
                                               CsDataSystemType cs) const {
    return forEachMatrix(*this, deformed, firstAoiOnly, cs, [&](const std::string& name, const TeskData& aoi, int v) {
        if (!stream || writeMatrix(*stream, name, aoi, v)) return true;
        LOG_ERROR << "MATLAB image does not fit its buffer at matrix " << name;
        return false;
    });
}

// Streams the matrices into the file: no image of the whole file is built.
bool TeskDataSet::exportMatV4(const std::string& path, bool deformed, bool firstAoiOnly,
                              CsDataSystemType cs) const {
    return exportWithoutThrowing(path, [&] {
        return writeFileReplacing(path, [&](FileWriter& out) {
            const auto write = [&](const std::string& name, const TeskData& aoi, int v) {
                return writeMatrix(out, name, aoi, v);
            };
            // A failed write stops the walk; the flush reports it.
            return forEachMatrix(*this, deformed, firstAoiOnly, cs, write).has_value() || out.failed();
        });
    });
}

}  // namespace kelpa
