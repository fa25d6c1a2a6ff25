// The AOI block of the ".out" data file.
//
// Block as written: AoiStart; DataType 0xA0110002; VariableCount n; Rows r;
// Columns c; Title (only when not empty); then per variable: VariableStart,
// VariableType code, VariableName, VariableDescription, Values and a float
// block of r * c values. An AOI without variables ends with a lone
// VariableStart, which is where the reader expects the first variable.

#include <limits>

#include "data/DataFileFormat.h"
#include "data/MemStream.h"
#include "data/TeskData.h"
#include "data/TeskDataPrivate.h"
#include "math/Log.h"

namespace kelpa {

namespace {

// Fixed bytes of a variable block besides its two strings and its values:
// the tags VariableStart, VariableType, VariableName, VariableDescription and
// Values (the two string tags' length words are counted with the strings), the
// type code and the value count.
constexpr size_t kVariableFixedBytes = 28;
// The nine u32 of an AOI header.
constexpr size_t kAoiHeaderBytes = 36;
// A variable block without its optional fields: VariableStart, Values and the
// value count.
constexpr uint64_t kMinVariableBytes = 12;

uint32_t typeCode(TeskDataVariableType type) {
    const int value = int(type);
    return kVariableTypeBase + uint32_t(value >= 0 && value < kNumVariableTypes ? value : int(TeskDataVariableType::Unknown));
}

TeskDataVariableType typeFromCode(uint32_t code) {
    const uint32_t value = code - kVariableTypeBase;
    return code >= kVariableTypeBase && value < uint32_t(kNumVariableTypes) ? TeskDataVariableType(value)
                                                                          : TeskDataVariableType::Unknown;
}

// A u32 count that the record holds as a non-negative int.
bool readCount(ByteSource& stream, int32_t& count) {
    uint32_t value = 0;
    if (!stream.readU32(value) || value > uint32_t(std::numeric_limits<int32_t>::max())) return false;
    count = int32_t(value);
    return true;
}

bool encodeVariable(ByteSink& stream, const TeskData::Variable& v) {
    return stream.writeU32(tag::VariableStart) && stream.writeU32(tag::VariableType) &&
           stream.writeU32(typeCode(v.type)) && stream.writeU32(tag::VariableName) && encodeString(stream, v.name) &&
           stream.writeU32(tag::VariableDescription) && encodeString(stream, v.description) &&
           stream.writeU32(tag::Values) && stream.writeU32(uint32_t(v.count)) &&
           stream.write(v.values.get(), sizeof(float) * size_t(v.count));
}

// Reads one variable block of `points` values into v, whose values are
// there already; the stream stands after the block's VariableStart tag or at it.
bool decodeVariable(ByteSource& stream, int32_t points, TeskData::Variable& v) {
    uint32_t t = 0;
    for (;;) {
        if (!stream.readU32(t)) return false;
        if (t == tag::VariableStart) continue;
        if (t == tag::VariableType) {
            uint32_t code = 0;
            if (!stream.readU32(code)) return false;
            v.type = typeFromCode(code);
        } else if (t == tag::VariableName) {
            if (!decodeString(stream, v.name)) return false;
        } else if (t == tag::VariableDescription) {
            if (!decodeString(stream, v.description)) return false;
        } else {
            break;
        }
    }
    uint32_t count = 0;
    const size_t bytes = sizeof(float) * size_t(points);
    if (t != tag::Values || !stream.readU32(count) || count != uint32_t(points) || !stream.hasRoom(bytes))
        return false;
    // The format's floats are little-endian, as in memory: read straight into the values.
    return stream.read(v.values.get(), bytes);
}

}  // namespace

size_t TeskData::diskSize() const {
    size_t size = kAoiHeaderBytes;
    if (!d->title.empty()) size += 4 + encodedStringSize(d->title);
    if (d->variables.empty()) size += 4;
    for (const auto& v : d->variables)
        size += kVariableFixedBytes + encodedStringSize(v.name) + encodedStringSize(v.description) +
                sizeof(float) * size_t(v.count);
    return size;
}

bool TeskData::encode(char* buffer, size_t size) const {
    MemStream stream = MemStream::writer(buffer, size);
    return encode(stream);
}

bool TeskData::encode(ByteSink& stream) const {
    bool ok = stream.writeU32(tag::AoiStart) && stream.writeU32(tag::DataType) &&
              stream.writeU32(kDataTypeBase + kGridDataType) && stream.writeU32(tag::VariableCount) &&
              stream.writeU32(uint32_t(d->variables.size())) && stream.writeU32(tag::Rows) &&
              stream.writeU32(uint32_t(d->numRows)) && stream.writeU32(tag::Columns) &&
              stream.writeU32(uint32_t(d->numColumns));
    if (ok && !d->title.empty()) ok = stream.writeU32(tag::Title) && encodeString(stream, d->title);
    if (ok && d->variables.empty()) ok = stream.writeU32(tag::VariableStart);
    for (const auto& v : d->variables) {
        // Every variable holds one value per grid point; anything else cannot be read back.
        if (!ok || v.count != d->pointCount()) return false;
        ok = encodeVariable(stream, v);
    }
    return ok;
}

int64_t TeskData::decode(const char* buffer, size_t size) {
    MemStream stream = MemStream::reader(buffer, size);
    return decode(stream) ? int64_t(stream.position()) : -1;
}

bool TeskData::decode(ByteSource& stream) {
    clear();
    auto aoi = std::make_unique<Private>();
    int32_t count = 0;
    uint32_t t = 0;
    for (;;) {
        if (!stream.readU32(t)) return false;
        if (t == tag::AoiStart) continue;
        bool ok = true;
        if (t == tag::VariableCount) {
            ok = readCount(stream, count);
        } else if (t == tag::Rows) {
            ok = readCount(stream, aoi->numRows);
        } else if (t == tag::Columns) {
            ok = readCount(stream, aoi->numColumns);
        } else if (t == tag::DataType) {
            uint32_t value = 0;
            ok = stream.readU32(value);
            if (value - kDataTypeBase <= 2) aoi->dataType = int32_t(value - kDataTypeBase);
        } else if (t == tag::Title) {
            ok = decodeString(stream, aoi->title);
        } else {
            break;
        }
        if (!ok) return false;
    }
    if (t != tag::VariableStart) {
        LOG_ERROR << "Not on variable start tag after aoi header. Likely wrong version.";
        return false;
    }
    // A grid whose values could not fit one variable in a data file is
    // refused, even without variables: every later variable would not fit.
    const uint64_t points = uint64_t(aoi->numRows) * uint64_t(aoi->numColumns);
    if (points > (kMaxImageSize - kMinVariableBytes) / sizeof(float)) return false;
    // Older writers end an AOI without points right after this tag, whatever
    // its variable count: the next AOI or the metadata follows at once.
    uint32_t next = 0;
    if (points == 0 && stream.peekU32(next) && (next == tag::AoiStart || next == tag::MetaData)) count = 0;
    // Refuse counts the remaining bytes cannot hold before allocating anything.
    // The smallest variable block is its start tag, the values tag, the count
    // and the values; the first one is 4 bytes shorter as its start tag has
    // been read.
    const uint64_t perVariable = kMinVariableBytes + sizeof(float) * points;
    if (uint64_t(count) > (stream.remaining() + 4) / perVariable) return false;

    aoi->variables.resize(size_t(count));
    for (auto& v : aoi->variables) v.count = int32_t(points);
    allocateValues(aoi->variables);
    for (auto& v : aoi->variables)
        if (!decodeVariable(stream, int32_t(points), v)) return false;
    d = std::move(aoi);
    shuffle();
    return true;
}

}  // namespace kelpa
